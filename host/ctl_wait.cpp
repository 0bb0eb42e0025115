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
// After the zeros a cut-off command still expects, its line feed and the
// ESC 2 that undoes a band's ESC 3 0.
const uint32_t kFillerTail = 3;

bool PrinterWait(Wait wait) {
  return wait == Wait::kPrinterWrite || wait == Wait::kPrinterJob || wait == Wait::kPrinterBitmap;
}

// The logo file's size: near the bytes its job sends (its rows again).
uint32_t LogoBytes(const Command& cmd) {
  WIN32_FILE_ATTRIBUTE_DATA file;
  const char* path = cmd.args.empty() ? nullptr : ArgText(cmd.args[0]);
  if (!path || !GetFileAttributesExA(path, GetFileExInfoStandard, &file)) return 0;
  return file.nFileSizeHigh ? kLargestLogoWrite
                            : std::min(kLargestLogoWrite, static_cast<uint32_t>(file.nFileSizeLow));
}

}  // namespace

double WaitEstimate::BoundSeconds(const KnownExport& known, const Command& cmd) const {
  uint32_t largest = kShortWrite;
  if (known.wait == Wait::kPrinterJob) {
    largest = std::max(largest, largestQueuedText_);
  } else if (known.wait == Wait::kPrinterBitmap) {
    largest = std::max(largest, LogoBytes(cmd));
  }
  // The first write carries what a cut-off command still owes.
  if (PrinterWait(known.wait)) largest += owedFiller_;
  return WaitBoundSeconds(known.wait, largest);
}

void WaitEstimate::Noted(const KnownExport& known, const Command& cmd, bool failed,
                         uint32_t lastError) {
  if (PrinterWait(known.wait)) {
    if (!failed) {
      owedFiller_ = 0;  // sent, with the call's first write
    } else if (lastError == ERROR_TIMEOUT) {
      // Stopped part-way: at most the rest of its largest write is owed (a
      // logo's band, a few bytes of a command), besides what was owed before
      // and did not go out.
      const uint32_t cut = known.wait == Wait::kPrinterBitmap ? LogoBytes(cmd) : kShortWrite;
      owedFiller_ = std::min(kLargestLogoWrite, owedFiller_ + cut) + kFillerTail;
    }
  }
  if (known.wait == Wait::kPrinterJob) {
    // A failed receipt may have kept its queue; a bound too long is harmless.
    if (!failed) largestQueuedText_ = 0;
  } else if (known.family == Family::kQueue && !failed && !cmd.args.empty()) {
    if (const char* text = ArgText(cmd.args[0]))
      largestQueuedText_ = std::max(largestQueuedText_, static_cast<uint32_t>(std::strlen(text)));
  }
}

}  // namespace tarvikctl
