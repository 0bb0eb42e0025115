/*
 * Turns the outcome of one status request into findings a technician can act on. A failed call is
 * settled first and returns at once, its error code and the write time-out choosing the wording.
 * After a successful call the flag bits are sorted into separate lists for faults, warnings and
 * plain state, and these are joined in that order at the end.
 */
#include "ctl_status.h"

#include "tarvik.h"

namespace tarvikctl {
namespace {

const uint32_t kTimeout = 1460;     // ERROR_TIMEOUT
const uint32_t kInvalidData = 13;   // ERROR_INVALID_DATA

}  // namespace

std::vector<StatusFinding> DescribePrinterStatus(const StatusAnswer& answer, bool flowControl) {
  if (answer.result != RESULT_OK) {
    // This test must come before the plain time-out below, which matches the same code 1460. Only
    // writeTimedOut tells a request that never left from one that went out and got no reply.
    if (answer.error == kTimeout && answer.writeTimedOut)
      return {{Severity::kFault,
               flowControl
                   ? "the printer holds the line and takes nothing: it is out of paper, its cover "
                     "is open, it is offline or switched off; see to it, then run check again"
                   : TARVIK_PRINTER_PORT
                     " takes nothing, though it has no flow control: the port or its adapter is "
                     "stuck; unplug the adapter and plug it in again"}};
    if (answer.error == kTimeout)
      return {{Severity::kWarning,
               "no status comes back: a one-way cable (only the printer's receive line wired) "
               "or a printer without real-time status; no fault by itself, but check cannot see "
               "its paper, cover or power"}};
    if (answer.error == kInvalidData)
      return {{Severity::kWarning,
               TARVIK_PRINTER_PORT
               " answers the status request with bytes that are no status byte: another device "
               "is on " TARVIK_PRINTER_PORT ", or the printer runs at another speed than " +
                   std::to_string(TARVIK_PRINTER_BAUD)}};
    // Any other code means the request itself failed, so nothing is known about the printer and
    // only the number is given.
    return {{Severity::kFault,
             "the status could not be asked (error " + std::to_string(answer.error) + ")"}};
  }

  const int f = answer.flags;
  std::vector<StatusFinding> faults, warnings, infos;
  const bool paperOut = (f & TARVIK_STATUS_PAPER_OUT) != 0;
  const bool nearEnd = (f & TARVIK_STATUS_PAPER_NEAR_END) != 0;
  const bool online = (f & TARVIK_STATUS_ONLINE) != 0;
  if (paperOut)
    faults.push_back(
        {Severity::kFault, "the printer is out of paper: put in a new roll and close the cover"});
  if (f & TARVIK_STATUS_COVER_OPEN)
    faults.push_back({Severity::kFault, "the printer's cover is open: close it until it clicks"});
  if (f & TARVIK_STATUS_ERROR)
    faults.push_back({Severity::kFault,
                      "the printer reports an error (the cutter stuck, a paper jam, or one it "
                      "cannot recover from): open the cover, clear the paper, close it; if it "
                      "stays, switch it off and on"});
  // Runs after the three tests above, because offline is reported as a fault of its own only when
  // none of them explains it. An open cover with the online bit clear gives one fault, the cover;
  // flags of 0 give this one.
  if (!online && faults.empty())
    faults.push_back({Severity::kFault,
                      "the printer is offline with no cause it reports: it is paused; press its "
                      "online (or feed) button, or switch it off and on"});
  // Paper out outranks near end: with both bits set only the fault is listed.
  if (nearEnd && !paperOut)
    warnings.push_back({Severity::kWarning, "the paper is near its end: put in a new roll soon"});
  // Added whatever the flags are, so a successful call never returns an empty list.
  infos.push_back({Severity::kInfo, std::string(online ? "online" : "offline") + ", drawer " +
                                        (f & TARVIK_STATUS_DRAWER_OPEN ? "open (pin 3 high)"
                                                                       : "shut (pin 3 low)")});
  if (!paperOut && !nearEnd) infos.push_back({Severity::kInfo, "paper: enough on the roll"});

  std::vector<StatusFinding> all = faults;
  all.insert(all.end(), warnings.begin(), warnings.end());
  all.insert(all.end(), infos.begin(), infos.end());
  return all;
}

}  // namespace tarvikctl
