#include "library_reset.h"
#include "scale/scale_link.h"

void ResetScaleForTesting(const char* tracePath) {
  // A fresh link forgets the handle without closing it: the stand-in is
  // reset on its own.
  g_scaleLink = ScaleLink(tracePath);
}
