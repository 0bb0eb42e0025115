// The panel's sale told in plain words: which call failed, the library's
// reason, and what the sale left undone. The panel is a host like any other,
// so what it shows is what a host should show its cashier: no script line,
// no escapes, and never a drawer opened for a sale that did not happen.
//
// The sale itself runs elsewhere (through tarvikctl, under Wine); this file
// only reads what tarvikctl printed, so it holds no server and no Wine and
// its readers of outside text can be fuzzed alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::sim {

// One call of a sale as it went, in tarvikctl's syntax.
struct SaleCall {
  std::string line;      // as sent: `PrintBitmapFile "d:\\logo.bmp" 1 => 240`
  int32_t result = 0;
  bool failed = false;   // the call the sale stopped at
  std::string printed;   // everything tarvikctl printed for it
};

// What the page shows of the last sale.
struct PanelSaleOutcome {
  bool ok = false;
  std::string headline;  // "Sold 1.250 kg net", "Not sold: send_zero failed"
  std::string call;      // the failed call as a host writes it, with its answer
  std::string reason;    // the library's words and code for why
  std::string undone;    // "No receipt printed, drawer not opened."
  std::string detail;    // anything else a person should know ("gross 1.750 kg, tare 0.500 kg")
  // What the host read from the devices on the way, as it read it; "" for
  // what it did not ask (the sale stopped before).
  std::string printerSaw;       // GetPrinterStatus: the flags in words, or "no status ..."
  bool printerWarning = false;  // the printer needs a person soon (near its end), or is at fault
  std::string lineSaw;          // read_weight_line: the board's line as it came, and its mark
  bool lineUnstable = false;    // the board marked that line in motion
  std::string drawerSaw;        // GetDrawerState: the drawer as the host reads it
};

// A host's own look at one answer beyond its result: the flags
// GetPrinterStatus filled, the board's line read_weight_line copied, the
// drawer GetDrawerState read. It decides what a host following the "before
// the sale" pattern does next; a call it does not look at is left as the
// script wrote it.
struct HostLook {
  enum class Then {
    kAsWritten,  // the call's result decides, as the script's line says
    kGoOn,       // the sale goes on, whatever the result (a printer without status)
    kStop,       // the sale stops here, though the call succeeded (paper out, a moving weight)
  };
  Then then = Then::kAsWritten;
  // The card's lines this answer gives (PanelSaleOutcome's fields of the same names).
  std::string printerSaw;
  bool printerWarning = false;
  std::string lineSaw;
  bool lineUnstable = false;
  std::string drawerSaw;
  // With kStop: the card's headline, the call with what it answered, why, and what was left undone.
  std::string headline, call, reason, undone;
};

// Looks at one call of the sale: `line` as sent, its result, its first
// buffer after the call (the status int, the line's buffer) and what
// tarvikctl printed for it. `pricing`: the weight read is the one the sale
// would price (after the tare), so a weight under zero is not sold either;
// a read before the zero only has to be stable.
HostLook LookAtAnswer(const std::string& line, int32_t result, const std::vector<uint8_t>& buffer,
                      const std::string& printed, bool pricing);

// Folds what a look saw into the card (the later look of a kind wins).
void AddLook(const HostLook& look, PanelSaleOutcome* card);

// A tarvikctl call line as C writes the call: `PrintBitmapFile("d:\logo.bmp", 1)`,
// `read_standard(buffer[16])`. The expected result ("=> 240") is dropped and
// quoted text is shown unescaped.
std::string PlainCall(const std::string& line);

// The library's reason for a failed call in what tarvikctl printed for it:
// "the board answered, but not RET:OK ... (last error 31, ERROR_GEN_FAILURE)".
// "" when it printed none.
std::string ReasonOf(const std::string& printed);

// What a sale that stopped left undone, by the calls that ran: a receipt is
// printed by a BeginPrint that succeeded, the drawer opened by an
// OpenCashDrawerEx that did. "" when nothing was left undone.
std::string UndoneBy(const std::vector<SaleCall>& calls);

// The failed sale in words; calls holds the calls that ran, the failed one
// last. `error` is the driver's own text when no call failed (tarvikctl died).
PanelSaleOutcome FailedSale(const std::vector<SaleCall>& calls, const std::string& error);

}  // namespace tarvik::sim
