// The demo sale: a call script run line by line through one tarvikctl.exe
// session against the simulated board and printer, with the weight the board
// reported filled into the receipt's lines.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "escpos_render.h"
#include "printer_sim.h"
#include "scale_board.h"
#include "wine_rig.h"

namespace tarvik::demo {

struct SaleStep {
  std::string line;       // as sent, placeholders filled in
  wine::CallResult call;  // what tarvikctl answered (echo/sleep lines too)
};

struct SaleOutcome {
  bool ok = true;      // every call answered and met its expectation
  std::string error;   // what went wrong first, when !ok
  std::string weight;  // the weight field of the last read_standard, trimmed ("1.250")
  std::vector<SaleStep> steps;
  int failedStep = -1;  // the index in steps of the call that failed first; -1: none did
};

// Reads a call script (tarvikctl syntax; ';' comments) from a file.
std::vector<std::string> LoadScript(const std::string& path, std::string* error);

// Fills {weight}, {amount:PRICE} (weight × PRICE, two decimals) and
// {total:PRICE:EXTRA} (weight × PRICE + EXTRA) in one script line.
std::string FillPlaceholders(const std::string& line, const std::string& weight);

// Lines starting with '@' are not calls but stage directions for the
// simulated devices ("@platter 350": 350 g now lie on the platter); the
// handler carries them out between two calls. false: a direction it does not know.
using Direction = std::function<bool(const std::string& line)>;

// A host's own look at a call's answer beyond what its line expects: the
// panel's sale reads the printer's flags and the board's whole line as a
// host does. kGoOn lets a failed result pass (a printer without status),
// kStop ends the sale at a call that succeeded (paper out, a weight in
// motion), as a failed call ends it; kAsWritten leaves it to the line.
enum class Look { kAsWritten, kGoOn, kStop };
using Judge = std::function<Look(const SaleStep& step)>;

// Runs the script in one tarvikctl session of `rig`, one call at a time, so
// that later lines can use the weight an earlier read_standard returned.
// After a "stop-on-failure" line, the first call that fails (an expectation
// not met, or 255 where none is written, or one `judge` stops at) is the
// last one sent; the error then carries tarvikctl's reason.
SaleOutcome RunSale(wine::WineRig& rig, const std::vector<std::string>& script,
                    const Direction& direction, const Judge& judge = nullptr);

// The demo's terminal: a rig (the environment names the booted template
// prefix and the DLL, as for the Wine tests) with the board and the printer
// simulators on its COM6 and COM2 and the logo staged on D:. It lives as long
// as a person drives it from the panel; its sales run one at a time, from any
// thread.
class DemoTerminal {
 public:
  explicit DemoTerminal(const std::vector<uint8_t>& logo);
  ~DemoTerminal();  // Wine stops before the devices it holds open
  DemoTerminal(const DemoTerminal&) = delete;
  DemoTerminal& operator=(const DemoTerminal&) = delete;

  wine::WineRig& rig() { return *rig_; }
  sim::ScaleBoard& board() { return *board_; }
  sim::PrinterSim& printer() { return *printer_; }

  // One tarvikctl session running the script; "@platter G" lines put G grams
  // on the board's platter.
  SaleOutcome Sale(const std::vector<std::string>& script, const Judge& judge = nullptr);

 private:
  std::unique_ptr<wine::WineRig> rig_;
  sim::PrinterSim* printer_ = nullptr;  // owned by the rig
  sim::ScaleBoard* board_ = nullptr;
  std::mutex saleMutex_;
};

// The whole demo: the terminal, the sale, and what it left behind.
struct DemoResult {
  SaleOutcome sale;
  std::vector<uint8_t> printed;  // every byte COM2 received
  std::string trace;             // the trace file d:\log.txt, as on disk
  ::sim::RenderResult paper;
  std::vector<std::string> boardCommands;  // what the board was told, in order
};
// Reads the script and the logo; false with *error set when either is missing or empty.
bool LoadDemo(const std::string& scriptPath, const std::string& logoPath,
              std::vector<std::string>* script, std::vector<uint8_t>* logo, std::string* error);
DemoResult RunDemo(const std::string& scriptPath, const std::string& logoPath);
// The same sale on a terminal that stays: what it left behind, with `printed`
// holding every byte COM2 has received so far.
DemoResult RunDemoOn(DemoTerminal& terminal, const std::vector<std::string>& script);

// Writes receipt.png, received.bin, log.txt, printer-log.txt and session.txt
// into outDir. false when a file cannot be written.
bool SaveDemo(const DemoResult& demo, const std::string& outDir, std::string* error);

// A few lines for a person: results, weight, where the files are.
std::string Summary(const DemoResult& demo, const std::string& outDir);

}  // namespace tarvik::demo
