#include "ctl_wait.h"

#include <windows.h>

#include "tarvik_contract.h"

#include <algorithm>
#include <cstring>

namespace tarvikctl {
namespace {

// The library refuses a logo whose output would pass this; its one write is
// no larger.
const uint32_t kLargestLogoWrite = TARVIK_BITMAP_MAX_BYTES;
// A double-size line adds its mode, centring and line end as writes of their
// own, each shorter than a line of text; a drawer pulse or a cut is 5 bytes.
const uint32_t kShortWrite = 8;

}  // namespace

double WaitEstimate::BoundSeconds(const KnownExport& known, const Command& cmd) const {
  uint32_t largest = kShortWrite;
  if (known.wait == Wait::kPrinterJob) {
    largest = std::max(largest, largestQueuedText_);
  } else if (known.wait == Wait::kPrinterBitmap) {
    // The output is the image's rows again, so the file's size is near it.
    WIN32_FILE_ATTRIBUTE_DATA file;
    const char* path = cmd.args.empty() ? nullptr : ArgText(cmd.args[0]);
    if (path && GetFileAttributesExA(path, GetFileExInfoStandard, &file))
      largest = file.nFileSizeHigh
                    ? kLargestLogoWrite
                    : std::min(kLargestLogoWrite, std::max<uint32_t>(largest, file.nFileSizeLow));
  }
  return WaitBoundSeconds(known.wait, largest);
}

void WaitEstimate::Noted(const KnownExport& known, const Command& cmd, bool failed) {
  if (known.wait == Wait::kPrinterJob) {
    // A failed receipt may have kept its queue; a bound too long is harmless.
    if (!failed) largestQueuedText_ = 0;
  } else if (known.family == Family::kQueue && !failed && !cmd.args.empty()) {
    if (const char* text = ArgText(cmd.args[0]))
      largestQueuedText_ = std::max(largestQueuedText_, static_cast<uint32_t>(std::strlen(text)));
  }
}

}  // namespace tarvikctl
