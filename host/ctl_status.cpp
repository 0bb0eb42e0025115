#include "ctl_status.h"

#include <cstdio>

#include "tarvik_contract.h"

namespace tarvikctl {
namespace {

const uint8_t kXon = 0x11;
const uint8_t kXoff = 0x13;

bool Bit(const StatusReply& r, int bit) {
  return r.kind == StatusReply::kStatus && (r.byte >> bit & 1) != 0;
}

std::string Hex(uint8_t b) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", b);
  return s;
}

}  // namespace

StatusReply ReadStatusReply(const uint8_t* bytes, size_t count) {
  StatusReply reply;
  if (!bytes) return reply;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (b == kXon || b == kXoff) continue;
    if ((b & kStatusFixedMask) == kStatusFixedBits) {
      reply.kind = StatusReply::kStatus;
      reply.byte = b;
      return reply;
    }
    if (reply.kind == StatusReply::kNone) {
      reply.kind = StatusReply::kNotStatus;
      reply.byte = b;
    }
  }
  return reply;
}

std::vector<StatusFinding> DescribePrinterStatus(const StatusReply (&replies)[kStatusRequests]) {
  const StatusReply& printer = replies[0];
  const StatusReply& offline = replies[1];
  const StatusReply& error = replies[2];
  const StatusReply& paper = replies[3];
  std::vector<StatusFinding> faults, warnings, infos;

  bool anyStatus = false, anyOther = false;
  for (const StatusReply& r : replies) {
    anyStatus = anyStatus || r.kind == StatusReply::kStatus;
    anyOther = anyOther || r.kind == StatusReply::kNotStatus;
  }
  if (!anyStatus) {
    if (anyOther) {
      uint8_t first = 0;
      for (int n = kStatusRequests - 1; n >= 0; --n)
        if (replies[n].kind == StatusReply::kNotStatus) first = replies[n].byte;
      warnings.push_back({Severity::kWarning,
                          TARVIK_PRINTER_PORT " answers the status request with " + Hex(first) +
                              ", which is no status byte: another device is on " TARVIK_PRINTER_PORT
                              ", or the printer runs at another speed than " +
                              std::to_string(TARVIK_PRINTER_BAUD)});
    } else {
      warnings.push_back({Severity::kWarning,
                          "no status comes back: a one-way cable (only the printer's receive "
                          "line wired) or a printer without real-time status; no fault by "
                          "itself, but check cannot see its paper, cover or power"});
    }
    return warnings;
  }

  // The causes, from the offline and error replies and the paper sensor.
  const bool coverOpen = Bit(offline, 2);
  const bool paperOut = Bit(offline, 5) || Bit(paper, 5) || Bit(paper, 6);
  const bool nearEnd = Bit(paper, 2) || Bit(paper, 3);
  const bool cutterError = Bit(error, 3);
  const bool mechanicalError = Bit(error, 2);
  const bool unrecoverable = Bit(error, 5);
  const bool autoRecoverable = Bit(error, 6);
  const bool anError =
      Bit(offline, 6) || cutterError || mechanicalError || unrecoverable || autoRecoverable;
  const bool isOffline = Bit(printer, 3);

  if (paperOut)
    faults.push_back(
        {Severity::kFault, "the printer is out of paper: put in a new roll and close the cover"});
  if (coverOpen)
    faults.push_back({Severity::kFault, "the printer's cover is open: close it until it clicks"});
  if (cutterError)
    faults.push_back({Severity::kFault,
                      "the cutter is stuck: open the cover, clear the paper from the cutter, "
                      "close it"});
  if (mechanicalError)
    faults.push_back({Severity::kFault,
                      "the printer reports a mechanical error (a paper jam, or the head not in "
                      "place): open the cover, clear the paper, close it"});
  if (unrecoverable)
    faults.push_back({Severity::kFault,
                      "the printer reports an error it cannot recover from: switch it off and "
                      "on; if it stays, it needs service"});
  if (autoRecoverable)
    faults.push_back({Severity::kFault,
                      "the printer waits for an error to clear by itself (its head is too hot): "
                      "give it a minute"});
  if (anError && !cutterError && !mechanicalError && !unrecoverable && !autoRecoverable)
    faults.push_back({Severity::kFault, "the printer reports an error" +
                                            std::string(error.kind == StatusReply::kStatus
                                                            ? " of no known kind"
                                                            : " and does not say which") +
                                            ": switch it off and on"});
  if (isOffline && faults.empty())
    faults.push_back({Severity::kFault,
                      "the printer is offline with no cause it reports: it is paused; press its "
                      "online (or feed) button, or switch it off and on"});
  if (nearEnd && !paperOut)
    warnings.push_back({Severity::kWarning, "the paper is near its end: put in a new roll soon"});
  for (int n = 0; n < kStatusRequests; ++n)
    if (replies[n].kind == StatusReply::kNotStatus)
      warnings.push_back({Severity::kWarning, "DLE EOT " + std::to_string(n + 1) +
                                                  " was answered with " + Hex(replies[n].byte) +
                                                  ", which is no status byte: noise on the line"});

  if (printer.kind == StatusReply::kStatus) {
    infos.push_back(
        {Severity::kInfo, std::string(isOffline ? "offline" : "online") + ", drawer " +
                              (Bit(printer, 2) ? "open (pin 3 high)" : "shut (pin 3 low)") +
                              (Bit(printer, 6) ? ", feed button held down" : "")});
  }
  if (paper.kind == StatusReply::kStatus && !paperOut && !nearEnd)
    infos.push_back({Severity::kInfo, "paper: enough on the roll"});

  std::vector<StatusFinding> all = faults;
  all.insert(all.end(), warnings.begin(), warnings.end());
  all.insert(all.end(), infos.begin(), infos.end());
  // A printer may answer some requests and not others.
  if (all.empty()) all.push_back({Severity::kInfo, "no fault reported"});
  return all;
}

}  // namespace tarvikctl
