// The simulated receipt printer: records every byte the library sends on its
// port, from a thread of its own, until it is destroyed, and turns what it
// printed into receipts, one per paper cut.
//
// Run-time API. Every call may come from any thread while the printer runs
// (a test, the tool's main loop, a web panel's server thread). What a watcher
// sees:
// - Receipts: the bytes between two cuts, rendered as paper of their own
//   (PNG, the lines of text, the event log). A receipt is finished by its
//   cut and the drawer pulses right after it (see CutReceipts); one cut last
//   is finished once the line has been quiet for Options::quietMs. The bytes
//   after the last finished receipt are the open receipt, still growing.
//   The printer's modes (size, alignment, code page...) carry on from one
//   receipt into the next, as they do on a printer.
// - The drawer: each pulse opens it; it stays open until CloseDrawer (the
//   cashier pushing it shut).
// - The paper: how much has been fed, and whether it has run out.
// - Its condition: paper out, paper near its end, cover open, offline (the
//   pause button), and whether it answers status requests at all (a printer
//   without them, or a one-way cable). It answers DLE EOT 1 to 4 (10 04 n)
//   from it as the bytes arrive, before anything is printed, as real-time
//   commands are answered, in bit-image data too.
// - Out of paper, with its cover open or offline it is not ready, and then
//   the line's flow control decides, as it does on a real port: with
//   hardware or XON/XOFF flow control the printer holds the line at once, so
//   the host's write waits and times out, and what it held prints once the
//   printer is ready again; with none the bytes are lost, and the paper says
//   so ("lost: N bytes, paper out"). The flow control is the line's own
//   setting (PtyDevice::flow), which a host's SetCommState may change.
// - Status().changes grows on every change a watcher could show (new bytes,
//   a new or grown receipt, the drawer, the paper); WaitForChange waits for
//   the next one, so a page can show receipts as they arrive.
//
// Receipts are made by a worker thread when the line has been quiet for
// Options::quietMs after new bytes (a host writes a receipt in bursts), or at
// once when asked for with Receipts()/OpenReceipt()/Summary(). Status() is
// cheap and never renders: its receipt counts are those made so far. The
// thread that reads the line never renders, so a host is never held up. With an output folder each
// finished receipt is also written there as receipt-NNNN.png and the roll's files are kept up to
// date (see WriteRoll).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "escpos_render.h"
#include "device_line.h"

namespace tarvik::sim {

class PtyDevice;  // pty_device.h: the simulator programs' transport

// One receipt: what the paper shows between two cuts.
struct Receipt {
  int number = 0;        // 1, 2, ... in the order printed; 0 for "none yet"
  bool cut = false;      // finished by a cut; false for the open receipt
  size_t firstByte = 0;  // its bytes: [firstByte, firstByte + bytes) of what reached the paper
  size_t bytes = 0;
  int heightDots = 0;             // paper fed, cut strip included
  std::vector<uint8_t> png;       // the paper with a grey border (::sim::EncodePng)
  std::string pngPath;            // where it was written; "" without an output folder
  std::vector<std::string> text;  // the lines printed, UTF-8; a picture shows as "[image W x H]"
  std::vector<std::string> log;   // the renderer's events, offsets within this receipt
  int drawerPulses = 0;
  int unknown = 0;
  std::vector<uint8_t> data;  // its bytes, as they reached the paper
};

// The receipts that `size` bytes make, one per cut, numbered from
// firstNumber, their byte ranges within the data; *modes goes from the modes
// before the first byte to those after the last cut. *consumed (if given)
// gets the bytes up to the last cut, *rest the paper of what follows it.
std::vector<Receipt> CutReceipts(const uint8_t* data, size_t size, ::sim::PrinterModes* modes,
                                 int firstNumber, size_t* consumed = nullptr,
                                 ::sim::RenderResult* rest = nullptr);
// A receipt ends after its cut and the drawer pulses and status requests
// that follow the cut: the pulse a host sends after cutting goes with the
// receipt it was cut for. `notes` (offsets within the data) go to the receipt
// whose bytes they fall among; one at a receipt's end to the receipt after it.
// `more`: bytes may still come (a line not yet quiet), so a receipt whose cut
// or pulses end the data is left open, for the pulse that may follow.
std::vector<Receipt> CutReceipts(const uint8_t* data, size_t size, ::sim::PrinterModes* modes,
                                 int firstNumber, size_t* consumed, ::sim::RenderResult* rest,
                                 const std::vector<::sim::PaperNote>& notes, bool more);
// A receipt of a rendered paper (PNG, text, events), not numbered.
Receipt MakeReceipt(const ::sim::RenderResult& paper, size_t firstByte, size_t bytes);
// The receipt's part of printed.txt.
std::string PrintedText(const Receipt& receipt);

enum class PaperState { Ok, Out };

// What the printer's sensors and its panel say.
struct PrinterCondition {
  bool paperOut = false;
  bool paperNearEnd = false;
  bool coverOpen = false;
  bool offline = false;       // switched off line (pause), no other cause
  bool drawerOpen = false;    // the drawer's switch, read on pin 3 of its connector
  // The drawer's wiring: true (the usual) when its switch gives pin 3 high
  // while the drawer is open, false for one that gives it low.
  bool drawerOpenHigh = true;
  bool error = false;         // an error stopped it (the cutter stuck)
  bool answersStatus = true;  // false: a printer without real-time status, a one-way cable
  // 0 to 255: the byte sent for every status answer instead (another device,
  // or a printer at another speed); -1: the answers themselves.
  int statusNoise = -1;
  bool ready() const { return !paperOut && !coverOpen && !offline && !error; }
  bool drawerPinHigh() const { return drawerOpen == drawerOpenHigh; }
};

// The byte a printer answers DLE EOT n with (n = 1 printer, 2 offline cause,
// 3 error cause, 4 roll paper sensor); -1 for another n. Bits 1 and 4 are
// always set and bits 0 and 7 never, so no answer is XON, XOFF or a text
// byte. 1: bit 2 the drawer's pin 3 high (open with the usual wiring, shut
// with the other), bit 3 offline (paper out, cover open, an error or
// offline). 2: bit 2 cover open, bit 5 stopped by the paper end, bit 6 an
// error. 3: bit 3 the cutter (the one error modelled). 4: bits 2 and 3 near
// the end, bits 5 and 6 out (an empty roll reads near its end too).
int RealTimeStatus(int n, const PrinterCondition& condition);
// The reason the printer is not ready, in words ("paper out", "cover open",
// "offline"), the first of them; "" when it is ready.
std::string NotReadyReason(const PrinterCondition& condition);

struct PrinterStatus {
  uint64_t changes = 0;        // grows by at least one on every change of the fields below
  uint64_t bytesReceived = 0;  // from the line, paper or not
  int receipts = 0;            // finished (cut) receipts so far
  size_t openBytes = 0;        // bytes of the open receipt (after the last cut)
  int drawerPulses = 0;
  bool drawerOpen = false;
  PaperState paper = PaperState::Ok;
  int64_t paperFedDots = 0;        // by the finished receipts (8 dots a millimetre)
  PrinterCondition condition;      // drawerOpen and paper above say the same
  LineFlow flow = LineFlow::None;  // the line's, as last looked at
  bool holding = false;            // not ready and holding the line
  uint64_t heldBytes = 0;          // taken while holding, printed once ready
  uint64_t lostBytes = 0;          // lost while not ready without flow control, in all
  uint64_t statusAnswers = 0;      // DLE EOT requests answered
};

class PrinterSim {
 public:
  struct Options {
    // Quiet time on the line before new bytes are made into receipts.
    int quietMs = 300;
    // Where receipt-NNNN.png files and the roll's files go; "" writes nothing.
    std::string outDir;
    // Finished receipts kept in memory (the oldest go first); numbers keep counting.
    size_t keepReceipts = 500;
    // Set on the line before a host can open it (the pty's, or the device's).
    LineFlow flow = LineFlow::None;
    // With an output folder: each finished receipt's bytes too, as receipt-NNNN.bin.
    bool receiptBytes = false;
  };

  // On any line: the printer owns it, and reads it from a thread of its own.
  PrinterSim(std::unique_ptr<DeviceLine> line, const Options& options);
  // A new pty whose slave linkPath points at (see PtyDevice). This and
  // OnDevice are the simulator programs' (printer_sim_pty.cpp).
  explicit PrinterSim(const std::string& linkPath);
  PrinterSim(const std::string& linkPath, const Options& options);
  // An existing line, opened and set raw at 38400 8N1 (OpenRawLine). Throws
  // std::runtime_error when it cannot be opened; *warning gets what
  // OpenRawLine warned about.
  static std::unique_ptr<PrinterSim> OnDevice(const std::string& path, const Options& options,
                                              std::string* warning = nullptr);
  ~PrinterSim();
  PrinterSim(const PrinterSim&) = delete;
  PrinterSim& operator=(const PrinterSim&) = delete;

  // The pty; only for a printer made on a link (not OnDevice).
  PtyDevice& pty() { return *pty_; }
  bool hasPty() const { return pty_ != nullptr; }

  // ---- The wire ----
  std::vector<uint8_t> Received();  // every byte so far
  // Forgets every byte, receipt, pulse and the paper fed (the drawer and the
  // paper state stay as they are).
  void Clear();
  // True once at least n bytes have arrived in all (false after timeoutMs).
  bool WaitForBytes(size_t n, int timeoutMs);
  // Waits until no byte has come for quietMs (at most maxMs), then returns Received().
  std::vector<uint8_t> WaitForQuiet(int quietMs = 300, int maxMs = 10000);

  // ---- Receipts, drawer, paper ----
  PrinterStatus Status();
  bool WaitForChange(uint64_t seen, int timeoutMs);
  // The finished receipts numbered above `after`, oldest first (of those kept).
  std::vector<Receipt> Receipts(int after = 0);
  // The bytes after the last cut, rendered; number 0 and no PNG when there are none.
  Receipt OpenReceipt();
  void CloseDrawer();
  void SetPaperOut(bool out);
  void SetPaperNearEnd(bool nearEnd);
  void SetCoverOpen(bool open);
  void SetOffline(bool offline);
  void SetAnswersStatus(bool answers);
  void SetError(bool error);
  // -1: answer status requests; 0 to 255: answer each with that byte.
  void SetStatusNoise(int byte);
  // true: the drawer gives pin 3 high when open (the usual); false: low.
  void SetDrawerWiring(bool openHigh);
  // The line's flow control (for a pty: what a host that opens it next sees).
  void SetFlow(LineFlow flow);

  // With an output folder: writes received.bin (every byte), receipt.png
  // (the roll: everything that reached the paper, up to the renderer's
  // length limit), printer.log (a summary line, then the roll's events) and
  // printed.txt (per receipt: its text lines, pictures, drawer pulses and
  // cut). Each file is written under a temporary name and renamed. False when
  // a file could not be written; true with no output folder.
  bool WriteRoll();
  // The summary line of printer.log: bytes, receipts, paper, pulses, unknown.
  std::string Summary();
  // True once a write of the reader thread's WriteRoll failed.
  bool writeFailed() const { return rollFailed_; }

 private:
  void Run();      // the reader thread
  void Work();     // the worker thread
  void Process();  // makes receipts of the bytes not yet seen; mutex_ not held
  void Changed();  // mutex held
  // Takes bytes read from the line: answers status requests, and prints,
  // holds or loses the rest by the printer's condition. mutex_ held; the
  // answers go into *answers.
  void TakeLocked(const uint8_t* data, size_t size, std::vector<uint8_t>* answers);
  // Holds or lets go of the line by the condition and the line's flow.
  void UpdateHold();
  template <typename Change>
  void ChangeCondition(Change change);
  std::vector<::sim::PaperNote> NotesFrom(size_t start) const;  // mutex held
  std::string SummaryLocked() const;

  Options options_;
  std::unique_ptr<DeviceLine> line_;
  PtyDevice* pty_ = nullptr;  // the line's pty, when it has one

  std::mutex writeMutex_;    // one WriteRoll at a time; taken before the others
  std::mutex processMutex_;  // one Process at a time; taken before mutex_
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<uint8_t> received_;
  std::vector<uint8_t> paper_;     // the bytes that reached the paper
  size_t processed_ = 0;           // paper_ bytes looked at by Process
  bool lastCutOpen_ = false;       // the open receipt has a cut, waiting for a quiet line
  size_t openStart_ = 0;           // paper_ offset of the open receipt
  ::sim::PrinterModes openModes_;  // the modes the open receipt starts with
  std::deque<Receipt> receipts_;
  int receiptCount_ = 0;
  int drawerPulses_ = 0;  // in finished receipts
  int unknown_ = 0;       // in finished receipts
  int openPulses_ = 0, openUnknown_ = 0,
      openHeight_ = 0;   // of the open receipt when last processed
  int seenPulses_ = 0;   // all pulses processed so far
  std::string printed_;  // printed.txt of the finished receipts
  PrinterCondition condition_;
  LineFlow flow_ = LineFlow::None;
  bool holding_ = false;
  std::mutex holdMutex_;       // one UpdateHold at a time; taken before mutex_
  std::vector<uint8_t> held_;  // taken while holding
  struct Loss {
    size_t at;  // paper_ offset where it happened
    uint64_t bytes;
    std::string why;
  };
  std::vector<Loss> losses_;
  uint64_t lostBytes_ = 0;
  uint64_t lossVersion_ = 0, lossProcessed_ = 0;  // Process runs again when a loss grows
  int realTime_ = 0;                              // bytes of a DLE EOT n seen so far (0 to 2)
  // A status request came after bytes not processed yet: a host asking
  // right after a drawer pulse finds the pulse run, quiet line or not.
  bool statusAsked_ = false;
  uint64_t statusAnswers_ = 0;
  int64_t paperFed_ = 0;
  uint64_t changes_ = 0;
  uint64_t generation_ = 0;  // grows with every Clear
  uint64_t bytesReceived_ = 0;
  std::chrono::steady_clock::time_point lastByte_;
  bool stop_ = false;
  std::atomic<bool> rollFailed_{false};
  std::thread reader_;
  std::thread worker_;
};

}  // namespace tarvik::sim
