// The bytes a host sent the printer, listed command by command for a person
// to read: offset, the bytes in hex, and what each does. For the receipts a
// page offers to download; it reads any byte sequence without going past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// One line per command or run of text ("0012  1B 61 01  ESC a 1: centre"),
// text runs shown as they read; a long image's data is summed up, not
// listed. At most `maxLines` lines (a last one says how many bytes were left).
std::string DecodeEscPos(const uint8_t* data, size_t size, size_t maxLines = 20000);

}  // namespace sim
