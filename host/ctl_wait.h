// How long a call may wait on its device, for the notice tarvikctl shows
// while it waits: the library's bound for the call's kind, with a printer
// operation's largest write estimated from what this run queued or the
// logo file's size.
#pragma once

#include <cstdint>

#include "ctl_exports.h"
#include "ctl_parse.h"

namespace tarvikctl {

class WaitEstimate {
 public:
  // The bound in seconds for `cmd` to `known` (0 when it waits on nothing).
  double BoundSeconds(const KnownExport& known, const Command& cmd) const;
  // Follows the text queue (a queued text, or a receipt that emptied it)
  // and what a printer call that stopped part-way leaves owed: the library
  // sends the rest of a cut-off command before the next printer call's own
  // bytes, in its first write.
  void Noted(const KnownExport& known, const Command& cmd, bool failed, uint32_t lastError);

 private:
  uint32_t largestQueuedText_ = 0;
  uint32_t owedFiller_ = 0;
};

}  // namespace tarvikctl
