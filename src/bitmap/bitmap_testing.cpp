/*
 * Resets the bitmap job's globals and scripts allocation failures through two counters that
 * AllocateBuffer counts down, granted ones first.
 */
#include <cstring>

#include "bitmap/bitmap.h"

extern int g_bitmapBufferFailures;
extern int g_bitmapBuffersGranted;

void ResetBitmapForTesting() {
  std::memset(g_bitmapOutput, 0, sizeof g_bitmapOutput);
  g_bitmapOutputLength = 0;
  g_bitmapBufferFailures = 0;
  g_bitmapBuffersGranted = 0;
}

void FailBitmapBuffersForTesting(int n, int granted) {
  g_bitmapBufferFailures = n;
  g_bitmapBuffersGranted = granted;
}
