// The 16-byte record read_standard makes from one of the board's weight
// lines, for the unit tests and the Wine tests alike. Depends on the
// standard library only, so any test world can use it.
#pragma once

#include <string>

namespace weight {

// The gross field with its sign, "0P", the tare field, then "0".
inline std::string RecordOf(const std::string& line) {
  return line.substr(4, 7) + "0P" + line.substr(12, 6) + "0";
}

}  // namespace weight
