#include <cstring>

#include "bitmap/bitmap.h"

extern int g_bitmapBufferFailures;

void ResetBitmapForTesting() {
  std::memset(g_bitmapOutput, 0, sizeof g_bitmapOutput);
  g_bitmapOutputLength = 0;
  g_bitmapBufferFailures = 0;
}

void FailBitmapBuffersForTesting(int n) { g_bitmapBufferFailures = n; }
