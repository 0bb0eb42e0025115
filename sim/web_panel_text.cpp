// What the page reads and what it sends, as text: no server in here, so that
// the parts that take outside bytes can be fuzzed on their own.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "web_panel.h"

namespace tarvik::sim {

namespace {

// Writes the text as a quoted JSON string. Bytes of 0x80 and up pass through unchanged, so the
// result is valid JSON only when the text is UTF-8. The loop reads unsigned char because a signed
// one would make those bytes negative and send them to the control character branch.
void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string JsonString(const std::string& text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

const char* JsonBool(bool b) { return b ? "true" : "false"; }

// Grams as kilograms with three decimals, in integer arithmetic. The sign is written on its own
// because the division loses it below one kilogram: -250 / 1000 is 0, yet the text must be
// "-0.250".
std::string Kg(int grams) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%d.%03d", grams < 0 ? "-" : "", std::abs(grams) / 1000,
                std::abs(grams) % 1000);
  return text;
}

// The net is worked out here and may be negative: gross 0 with tare 500 gives net -500 and netKg
// "-0.500".
std::string BoardJson(const PanelBoard& b) {
  std::string out =
      "{\"gross\":" + std::to_string(b.gross) + ",\"tare\":" + std::to_string(b.tare) +
      ",\"net\":" + std::to_string(b.gross - b.tare) + ",\"grossKg\":" + JsonString(Kg(b.gross)) +
      ",\"tareKg\":" + JsonString(Kg(b.tare)) + ",\"netKg\":" + JsonString(Kg(b.gross - b.tare)) +
      ",\"stable\":" + JsonBool(b.stable) + ",\"unplugged\":" + JsonBool(b.unplugged) +
      ",\"paused\":" + JsonBool(b.paused) + ",\"commands\":" + std::to_string(b.commands) +
      ",\"lastCommand\":" + JsonString(b.lastCommand) + ",\"line\":" + JsonString(b.line) +
      ",\"faults\":{\"noise\":" + JsonBool(b.noise) + ",\"refusing\":" + JsonBool(b.refusing) +
      ",\"late\":" + JsonBool(b.late) + ",\"stall\":" + JsonBool(b.stall) +
      ",\"trickle\":" + JsonBool(b.trickle) + "}}";
  return out;
}

std::string PrinterJson(const PanelPrinter& p) {
  return "{\"receipts\":" + std::to_string(p.receipts) +
         ",\"openBytes\":" + std::to_string(p.openBytes) +
         ",\"openHeight\":" + std::to_string(p.openHeight) +
         ",\"drawerOpen\":" + JsonBool(p.drawerOpen) +
         ",\"drawerPulses\":" + std::to_string(p.drawerPulses) +
         ",\"paperOut\":" + JsonBool(p.paperOut) +
         ",\"bytesReceived\":" + std::to_string(p.bytesReceived) +
         ",\"nearEnd\":" + JsonBool(p.nearEnd) + ",\"coverOpen\":" + JsonBool(p.coverOpen) +
         ",\"offline\":" + JsonBool(p.offline) + ",\"noStatus\":" + JsonBool(p.noStatus) +
         ",\"error\":" + JsonBool(p.error) + ",\"drawerOpenLow\":" + JsonBool(p.drawerOpenLow) +
         ",\"flow\":" + JsonString(p.flow) + ",\"holding\":" + JsonBool(p.holding) +
         ",\"lostBytes\":" + std::to_string(p.lostBytes) +
         ",\"notReady\":" + JsonString(p.notReady) + "}";
}

}  // namespace

std::string ReceiptsJson(const std::vector<PanelReceipt>& receipts) {
  std::string out = "[";
  for (const PanelReceipt& r : receipts) {
    // The opening bracket is already in the string, so a length above 1 means a receipt came
    // before. An empty list gives "[]".
    if (out.size() > 1) out += ',';
    out += "{\"number\":" + std::to_string(r.number) +
           ",\"heightDots\":" + std::to_string(r.heightDots) +
           ",\"bytes\":" + std::to_string(r.bytes) + ",\"text\":[";
    for (size_t i = 0; i < r.text.size(); ++i) {
      if (i) out += ',';
      AppendJsonString(out, r.text[i]);
    }
    out += "]}";
  }
  return out + "]";
}

// Reads a weight typed with a point or a comma into grams, without floating point, so no rounding
// occurs: " 1,25 " gives whole 1, grams 25 and two decimals, hence 1250. No sign is accepted, so a
// result lies in 0 to 99999.
std::optional<int> ParseKilograms(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  int whole = 0, digits = 0, grams = 0, decimals = 0;
  size_t i = b;
  for (; i < e && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Counts digits, not value, so "007" is refused too. Stopping here also keeps a long run of
    // digits from overflowing whole.
    if (++digits > 2) return std::nullopt;  // 99.999 kg is the board's limit
    whole = whole * 10 + (text[i] - '0');
  }
  if (i < e && (text[i] == '.' || text[i] == ',')) {
    // Digits may be missing on one side of the separator: "5." gives 5000 and ".5" gives 500.
    for (++i; i < e && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      if (++decimals > 3) return std::nullopt;  // the board shows grams, no finer
      grams = grams * 10 + (text[i] - '0');
    }
  }
  // Text left over, as in "1.2kg", "-1" or "1.2.3", refuses the whole input. The digit count
  // catches empty or blank text and a lone separator.
  if (i != e || digits + decimals == 0) return std::nullopt;
  // Scales the decimals to grams by how many were typed, which keeps leading zeros right: "1.05"
  // has grams 5 and two decimals, so one round gives 50.
  for (int d = decimals; d < 3; ++d) grams *= 10;
  return whole * 1000 + grams;
}

namespace {

// What the host read from the devices, the card's lines.
std::string SawJson(const PanelSaleOutcome& s) {
  // Begins with a comma, so it must follow a member already written in an open object.
  return ",\"printerSaw\":" + JsonString(s.printerSaw) +
         ",\"printerWarning\":" + JsonBool(s.printerWarning) + ",\"lineSaw\":" + JsonString(s.lineSaw) +
         ",\"lineUnstable\":" + JsonBool(s.lineUnstable) + ",\"drawerSaw\":" + JsonString(s.drawerSaw);
}

}  // namespace

// An empty board or printer function gives null for that part. Without runSale the sale is null,
// and the ask part, nested inside it, goes as well.
std::string StateJson(const PanelDevices& devices, bool saleBusy, const PanelSaleOutcome* last,
                      int sales, bool askBusy, const PanelSaleOutcome* lastAsk, int asks) {
  std::string out = "{\"title\":" + JsonString(devices.title) + ",\"board\":";
  out += devices.board ? BoardJson(devices.board()) : "null";
  out += ",\"printer\":";
  out += devices.printer ? PrinterJson(devices.printer()) : "null";
  out += ",\"sale\":";
  if (devices.runSale) {
    // Stands in for a missing outcome, so the keys stay the same with empty strings and false.
    const PanelSaleOutcome none;
    const PanelSaleOutcome& s = last ? *last : none;
    out += "{\"label\":" + JsonString(devices.saleLabel) + ",\"steps\":[";
    for (size_t i = 0; i < devices.saleSteps.size(); ++i)
      out += (i ? "," : "") + JsonString(devices.saleSteps[i]);
    // The number is 0 while there is no last outcome, which tells an ok of false before any sale
    // from a failed one.
    out += std::string("],\"busy\":") + JsonBool(saleBusy) +
           ",\"number\":" + std::to_string(last ? sales : 0) + ",\"ok\":" + JsonBool(s.ok) +
           ",\"headline\":" + JsonString(s.headline) + ",\"call\":" + JsonString(s.call) +
           ",\"reason\":" + JsonString(s.reason) + ",\"undone\":" + JsonString(s.undone) +
           ",\"detail\":" + JsonString(s.detail) + SawJson(s);
    const PanelSaleOutcome& a = lastAsk ? *lastAsk : none;
    // Must come last in the sale: its two closing braces end both ask and sale.
    out += std::string(",\"ask\":{\"offered\":") + JsonBool(static_cast<bool>(devices.askDevices)) +
           ",\"busy\":" + JsonBool(askBusy) + ",\"number\":" + std::to_string(lastAsk ? asks : 0) +
           ",\"headline\":" + JsonString(a.headline) + SawJson(a) + "}}";
  } else {
    out += "null";
  }
  return out + "}";
}

}  // namespace tarvik::sim
