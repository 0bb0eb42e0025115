// A web page for the simulated devices: the printer's roll as receipts
// arrive, the drawer and the paper, and the weighing board's weight with
// controls that change what the board streams. One page serves whatever the
// process simulates: the demo driver holds both devices and shows both; each
// simulator tool shows its own. The page is plain HTML and script embedded in
// the program (no files to install) and stays live through server-sent
// events, so new receipts appear without reloading.
//
// The panel knows the devices only through the callbacks of PanelDevices, so
// it can be tested without a pty and wired to any simulator.
//
// HTTP interface (all answers are no-store):
//   GET  /                    the page
//   GET  /api/state           the state as JSON (see StateJson) with a
//                             "version" that grows whenever it changes
//   GET  /api/events          text/event-stream: one "state" event at once,
//                             then one whenever the state changes; 503 past
//                             four streams at once (the page then polls)
//   GET  /api/receipts?after=N  the finished receipts numbered above N, JSON
//   GET  /receipt/N.png       finished receipt N; /receipt/open.png the open one
//   POST /api/board           form fields, any of: weight, tare (kg, 0 to
//                             99.999), stable, unplugged (0 or 1)
//   GET  /receipt/N.bin       its bytes as received; /receipt/N.txt the same
//                             listed command by command (both as downloads)
//   POST /api/board           also the board's faults, each 0 or 1: noise,
//                             refusing (RET:ERR), late (answers 3 s late),
//                             stall (weight lines stop mid-line), trickle
//   POST /api/printer         any of: paperOut, nearEnd, coverOpen, offline,
//                             error, noStatus, drawerOpenLow (the drawer's
//                             wiring: pin 3 low while open) (0 or 1),
//                             flow (none|rtscts|xonxoff)
//   POST /api/printer/clear   forgets the roll (receipts, bytes, losses)
//   POST /api/drawer/close, /api/paper (out=0|1), /api/sale (line, qr, codepage),
//        /api/ask (the host asks the devices how they are; 409 while a sale runs)
// A POST must carry the header "X-Tarvik-Panel: 1": a page of another site in
// the same browser cannot send it without the panel's consent (a CORS
// preflight the panel never grants), so it cannot drive the devices. Requests
// whose Host is not the panel's own loopback address are refused, which stops
// a hostile name from being pointed at 127.0.0.1 (DNS rebinding).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web_panel_sale.h"

namespace tarvik::sim {

struct PanelBoard {
  int gross = 0;  // grams
  int tare = 0;
  bool stable = true;
  bool unplugged = false;
  bool paused = false;      // by the host, between PAUSE and RESUME
  std::string line;         // the weight line it streams now
  std::string lastCommand;  // what the host last told it ("" before anything)
  uint64_t commands = 0;
  // Faults the page switched on.
  bool noise = false, refusing = false, late = false, stall = false, trickle = false;
};

// A change asked for from the page; fields left empty stay as they are.
struct PanelBoardChange {
  std::optional<int> gross;
  std::optional<int> tare;
  std::optional<bool> stable;
  std::optional<bool> unplugged;
  std::optional<bool> noise, refusing, late, stall, trickle;
};

struct PanelPrinter {
  int receipts = 0;      // finished receipts so far (numbered 1..receipts)
  size_t openBytes = 0;  // bytes after the last cut
  int openHeight = 0;    // dots of paper they fed (0: nothing to show yet, a drawer pulse say)
  bool drawerOpen = false;
  int drawerPulses = 0;
  bool paperOut = false;
  uint64_t bytesReceived = 0;
  bool nearEnd = false, coverOpen = false, offline = false, noStatus = false;
  bool error = false;          // the cutter stuck: not ready
  bool drawerOpenLow = false;  // the drawer's wiring: pin 3 low while open (the usual: high)
  std::string flow = "none";  // the line's flow control: none, rtscts, xonxoff
  bool holding = false;       // not ready, holding the line: the host's writes wait
  uint64_t lostBytes = 0;     // lost while not ready, no flow control
  std::string notReady;       // "paper out", "cover open", "offline"; "" when ready
};

// A change of the printer asked for from the page; empty fields stay.
struct PanelPrinterChange {
  std::optional<bool> paperOut, nearEnd, coverOpen, offline, noStatus, error, drawerOpenLow;
  std::optional<std::string> flow;  // checked by the panel: none, rtscts or xonxoff
};

struct PanelReceipt {
  int number = 0;  // 0: the open receipt
  int heightDots = 0;
  size_t bytes = 0;
  std::vector<std::string> text;  // the lines printed, UTF-8
  std::vector<uint8_t> png;
  std::vector<uint8_t> data;  // its bytes
};

// What a person typed for the sale: a receipt line, a QR code's data (both
// may be empty: nothing is printed for them) and the printer table the line
// is printed in, by its Windows code page. Checked by the panel
// (panel_typed_text.h) before the sale runs.
struct PanelSaleRequest {
  std::string line;
  std::string qr;
  int codePage = 858;
};

// What the page may read and do. A device whose state callback is empty is
// not shown; an action whose callback is empty is not offered.
struct PanelDevices {
  std::function<PanelBoard()> board;
  std::function<void(const PanelBoardChange&)> changeBoard;

  std::function<PanelPrinter()> printer;
  // The finished receipts numbered above `after`, oldest first.
  std::function<std::vector<PanelReceipt>(int after)> receipts;
  std::function<PanelReceipt()> openReceipt;
  std::function<void()> closeDrawer;
  std::function<void(bool out)> setPaperOut;
  std::function<void(const PanelPrinterChange&)> changePrinter;
  std::function<void()> clearRoll;

  // A sale through the host, run on the request's thread: what happened, in
  // words (web_panel_sale.h). The panel runs one at a time.
  std::function<PanelSaleOutcome(const PanelSaleRequest&)> runSale;
  // The host asks the devices how they are, between sales: one host run of
  // GetPrinterStatus, GetDrawerState and read_weight_line, bounded in time;
  // the answer's headline and what the host read (the *Saw fields) are
  // shown. Run one at a time with the sale.
  std::function<PanelSaleOutcome()> askDevices;
  std::string saleLabel = "Run a sale";
  std::vector<std::string> saleSteps;  // what the sale does, one step a line, for the page
  std::string title = "tarvik terminal";
};

// The kilograms a person typed ("1.25", "0,5", " 2 ") as grams, or nothing
// when it is not a weight of 0 to 99.999 kg with at most three decimals.
std::optional<int> ParseKilograms(const std::string& text);

// The state the page shows, as JSON: {"board":{...}|null,"printer":{...}|null,
// "sale":{"label":...,"steps":[...],"busy":...,"number":...,"ok":...,"headline":...,"call":...,
// "reason":...,"undone":...,"detail":...,"printerSaw":...,"printerWarning":...,"lineSaw":...,
// "lineUnstable":...,"drawerSaw":...,"ask":{"offered":...,"busy":...,"number":...,"headline":...,
// "printerSaw":...,"printerWarning":...,"lineSaw":...,"lineUnstable":...,"drawerSaw":...}}|null};
// "number" counts the sales run (the asks), the last one's outcome following it (null: none yet).
std::string StateJson(const PanelDevices& devices, bool saleBusy, const PanelSaleOutcome* lastSale,
                      int sales = 0, bool askBusy = false, const PanelSaleOutcome* lastAsk = nullptr,
                      int asks = 0);

// A receipt's bytes as /receipt/N.txt lists them: a heading, then one line
// per command (DecodeEscPos).
std::string ReceiptListing(const PanelReceipt& receipt);

// The receipts as /api/receipts lists them (no pictures): [{"number":...,
// "heightDots":...,"bytes":...,"text":[...]},...].
std::string ReceiptsJson(const std::vector<PanelReceipt>& receipts);

class WebPanel {
 public:
  // Serves the page on host:port (port 0: any free port) from threads of its
  // own. Throws std::runtime_error when it cannot listen there.
  WebPanel(PanelDevices devices, const std::string& host = "127.0.0.1", int port = 0);
  ~WebPanel();  // ends the event streams and stops serving
  WebPanel(const WebPanel&) = delete;
  WebPanel& operator=(const WebPanel&) = delete;

  int port() const;
  std::string url() const;  // http://host:port/

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::sim
