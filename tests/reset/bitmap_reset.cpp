/*
 * Empties the bitmap output between tests.
 */
#include <cstring>

#include "bitmap/bitmap.h"
#include "library_reset.h"

void ResetBitmapForTesting() {
  // sizeof must see an array, not a pointer.
  std::memset(g_bitmapOutput, 0, sizeof g_bitmapOutput);
  g_bitmapOutputLength = 0;
}
