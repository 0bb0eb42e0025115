#include "printer/printer_status.h"

#include "tarvik.h"

namespace {

const uint8_t kXon = 0x11;
const uint8_t kXoff = 0x13;

bool Bit(uint8_t b, int bit) { return (b >> bit & 1) != 0; }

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

bool DrawerPinHigh(uint8_t printerStatus) { return Bit(printerStatus, 2); }

int StatusFlags(const uint8_t (&replies)[kStatusRequests]) {
  const uint8_t printer = replies[0], offline = replies[1], paper = replies[2];
  int flags = 0;
  if (!Bit(printer, 3)) flags |= TARVIK_STATUS_ONLINE;
  if (DrawerPinHigh(printer)) flags |= TARVIK_STATUS_DRAWER_OPEN;
  if (Bit(offline, 2)) flags |= TARVIK_STATUS_COVER_OPEN;
  // The paper end stopped it, or the roll's end sensor sees no paper.
  if (Bit(offline, 5) || Bit(paper, 5) || Bit(paper, 6)) flags |= TARVIK_STATUS_PAPER_OUT;
  // The near-end sensor; an empty roll reads near its end too.
  if (Bit(paper, 2) || Bit(paper, 3)) flags |= TARVIK_STATUS_PAPER_NEAR_END;
  // An error: the cutter, a mechanical or an unrecoverable one.
  if (Bit(offline, 6)) flags |= TARVIK_STATUS_ERROR;
  return flags;
}
