// The receipt printer's real-time status, as an ESC/POS printer answers
// DLE EOT n (10 04 n), one byte each: n = 1 the printer (drawer, online),
// 2 why it is offline (cover, paper end, error), 4 the roll's paper
// sensors. The bytes come from a device that may be anything (a printer
// without status, another device, noise at the wrong speed), so nothing
// here trusts them. No Win32 calls here, so the native build can fuzz it.
// GetPrinterStatus, GetDrawerState and WaitDrawerClosed read through it, and
// tarvikctl asks through those exports.
#pragma once

#include <cstddef>
#include <cstdint>

// Every status byte has bits 1 and 4 set and bits 0 and 7 clear, so that it
// can be neither XON (0x11), XOFF (0x13) nor a text byte.
const uint8_t kStatusFixedMask = 0x93;
const uint8_t kStatusFixedBits = 0x12;

// The requests the status asks, in order: DLE EOT 1, 2 and 4.
const int kStatusRequests = 3;
const uint8_t kStatusRequestOf[kStatusRequests] = {1, 2, 4};

struct StatusReply {
  enum Kind : uint8_t {
    kNone,       // nothing came back
    kStatus,     // a status byte
    kNotStatus,  // bytes came, none of them a status byte
  } kind = kNone;
  uint8_t byte = 0;  // kStatus: the status byte; kNotStatus: the first byte that came
};

// The answer among the bytes read after one request. XON and XOFF are the
// printer's flow control, not an answer, and are passed over; the first
// byte with the fixed bits is the answer. A null `bytes` is no byte.
StatusReply ReadStatusReply(const uint8_t* bytes, size_t count);

// The TARVIK_STATUS_* flags (include/tarvik.h) of three status bytes, each
// of which has the fixed bits: replies[i] answers DLE EOT kStatusRequestOf[i].
int StatusFlags(const uint8_t (&replies)[kStatusRequests]);

// The drawer's bit in DLE EOT 1's answer: pin 3 of the drawer connector
// high. The drawers this library is set up for give that when open.
bool DrawerPinHigh(uint8_t printerStatus);
