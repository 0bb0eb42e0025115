/*
 * Checks typed text for length and control characters, and separately escapes what the call script
 * could read as syntax; neither function calls the other, so quoting applies no length limit.
 */
#include "panel_typed_text.h"

#include <cstdio>

namespace tarvik::sim {

std::string TypedTextProblem(const std::string& text, size_t max) {
  if (text.size() > max)
    return "at most " + std::to_string(max) + " bytes (" + std::to_string(text.size()) + " given)";
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return "no control characters (a line end, a tab)";
  return "";
}

std::string QuotedForScript(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '{' && c != '}') {
      out += static_cast<char>(c);
    } else {
      // Room for four characters and the terminating null: a double quote becomes \x22.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace tarvik::sim
