// Text a person types on the web panel for its sale (a receipt line, a QR
// code's data), checked and quoted for the sale's call script. The script is
// tarvikctl's syntax: whatever was typed must stay one quoted argument of
// the call it was typed for, never end the quote or start another call.
#pragma once

#include <cstddef>
#include <string>

namespace tarvik::sim {

// Longest receipt line and QR data the panel takes, in bytes of UTF-8.
constexpr size_t kPanelLineMax = 120;
constexpr size_t kPanelQrMax = 300;

// "" when `text` may go into the sale: at most `max` bytes, no control
// characters (a line end is the script's own). Else why not, for the page.
// Its UTF-8 is not judged here: the library refuses text that is no UTF-8,
// and the panel shows that refusal as any host would.
std::string TypedTextProblem(const std::string& text, size_t max);

// `text` as the inside of a tarvikctl "..." argument: printable ASCII as it
// is, every other byte, '"', '\', '{' and '}' as \xHH (the braces so that
// typed text never holds a placeholder of the script that is filled after it).
std::string QuotedForScript(const std::string& text);

}  // namespace tarvik::sim
