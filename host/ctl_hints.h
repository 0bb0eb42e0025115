// After a device call that failed, one line on stderr pointing the
// technician to what tells more: the file's own reason for a logo that would
// not open, or the part of `tarvikctl check` that looks at that device.
#pragma once

#include <cstdint>

#include "ctl_exports.h"
#include "ctl_parse.h"

namespace tarvikctl {

void HintFailure(const KnownExport& known, const Command& cmd);

}  // namespace tarvikctl
