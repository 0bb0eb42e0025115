// Fuzzes what the web panel makes of outside bytes: a weight typed on the
// page, and the board's and the printer's text (the host's last command, the
// lines a receipt printed, what tarvikctl printed for a failed call, the
// board's whole line and the status a host read) that it puts into its JSON. Whatever the bytes, a
// weight it accepts is one the board can hold and reads back as typed, and
// the JSON stays one well-formed document with every byte inside its strings.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_require.h"
#include "panel_typed_text.h"
#include "web_panel.h"

namespace {

// A strict JSON reader that only says whether `text` is one value and nothing else.
class JsonCheck {
 public:
  explicit JsonCheck(const std::string& text) : s_(text) {}
  bool Whole() { return Value(0) && (Space(), i_ == s_.size()); }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
      ++i_;
  }
  bool Eat(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool String() {
    if (!Eat('"')) return false;
    while (i_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i_)
          if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
      } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
        return false;
      }
    }
    return false;
  }
  bool Number() {
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    return i_ > start && std::isdigit(static_cast<unsigned char>(s_[i_ - 1]));
  }
  bool Value(int depth) {
    if (depth > 16) return false;
    Space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') return String();
    if (c == '{' || c == '[') {
      ++i_;
      const char close = c == '{' ? '}' : ']';
      if (Eat(close)) return true;
      do {
        if (c == '{' && !(String() && Eat(':'))) return false;
        if (!Value(depth + 1)) return false;
      } while (Eat(','));
      return Eat(close);
    }
    if (c == 't') return Word("true");
    if (c == 'f') return Word("false");
    if (c == 'n') return Word("null");
    return Number();
  }
  const std::string& s_;
  size_t i_ = 0;
};

std::vector<std::string> Split(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 4)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  parts.resize(4);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvik::sim;
  const std::vector<std::string> parts = Split(data, size);

  // Text typed for the sale: quoted for the script, it is printable ASCII
  // with no quote or backslash of its own, so it stays one argument.
  if (TypedTextProblem(parts[3], kPanelQrMax).empty()) {
    const std::string quoted = QuotedForScript(parts[3]);
    for (size_t i = 0; i < quoted.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(quoted[i]);
      FUZZ_REQUIRE(c >= 0x20 && c < 0x7F && c != '"', "byte 0x%02X in the quoted text", c);
      if (c == '\\') {
        FUZZ_REQUIRE(i + 3 < quoted.size() && quoted[i + 1] == 'x', "a lone backslash");
        i += 3;
      }
    }
  }

  if (const std::optional<int> grams = ParseKilograms(parts[0])) {
    FUZZ_REQUIRE(*grams >= 0 && *grams <= 99999, "'%s' read as %d g", parts[0].c_str(), *grams);
    char again[16];
    std::snprintf(again, sizeof again, "%d.%03d", *grams / 1000, *grams % 1000);
    FUZZ_REQUIRE(ParseKilograms(again) == grams, "'%s' is %d g, but %s is not", parts[0].c_str(),
                 *grams, again);
  }

  PanelDevices devices;
  const int grams = static_cast<int>(parts[0].size() * 997 % 100000);
  devices.board = [&] {
    PanelBoard b;
    b.gross = grams;
    b.tare = 99999 - grams;  // a negative net too
    b.lastCommand = parts[1];
    b.line = parts[2];
    return b;
  };
  devices.printer = [] { return PanelPrinter{}; };
  devices.runSale = [](const PanelSaleRequest&) { return PanelSaleOutcome{}; };
  devices.saleLabel = parts[3];
  devices.saleSteps = {parts[0], parts[2]};
  devices.title = parts[1];
  // tarvikctl's words for a failed call come from a device's answers too.
  SaleCall call;
  call.line = parts[2];
  call.printed = parts[3];
  call.failed = true;
  PanelSaleOutcome failed = FailedSale({call}, parts[1]);
  // The host's look at a status call's or a weight line's answer: the board's
  // line and tarvikctl's text are a device's bytes; whatever they hold, the
  // look reads within the buffer, and what it says of the line is printable.
  const std::vector<uint8_t> buffer(parts[2].begin(), parts[2].end());
  static const char* const kLooked[] = {"GetPrinterStatus buf:4", "read_weight_line buf:33 33",
                                        "GetDrawerState buf:4"};
  for (const char* line : kLooked) {
    const int32_t result = parts[0].empty() ? 255 : static_cast<int32_t>(parts[0].size() * 31 % 300);
    const HostLook look = LookAtAnswer(line, result, buffer, parts[3], parts[1].size() % 2 == 1);
    if (look.lineSaw.rfind("\"", 0) == 0)  // a line read, not tarvikctl's reason for none
      for (unsigned char c : look.lineSaw)
        FUZZ_REQUIRE(c >= 0x20 && c < 0x7F, "byte 0x%02X in the card's weight line", c);
    AddLook(look, &failed);
  }
  const std::string state = StateJson(devices, true, &failed);
  FUZZ_REQUIRE(JsonCheck(state).Whole(), "state is not one JSON document: %s", state.c_str());

  PanelReceipt receipt;
  receipt.number = 1;
  receipt.text = {parts[1], parts[2], parts[3]};
  const std::string list = ReceiptsJson({receipt, receipt});
  FUZZ_REQUIRE(JsonCheck(list).Whole(), "receipts are not one JSON document: %s", list.c_str());
  return 0;
}
