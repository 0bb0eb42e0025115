/*
 * Adapts a ScaleBoard and a PrinterSim to the callbacks through which the page reads and drives
 * its devices. PanelFor builds closures over the raw device pointers: the reading ones translate a
 * status or a receipt into the page's own types, and the changing ones turn each field that is
 * present into a call on the device. Two pieces of state live beside the devices, shared by every
 * copy of the result and guarded by mutexes of their own: the board's fault switches and the
 * cached height of the open receipt. A tool parses its port with ParsePanelPort, gets the
 * callbacks from PanelFor, then hands both to StartToolPanel. The callbacks for a sale and for
 * asking the devices are left empty here.
 */
#include "web_panel_devices.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

namespace tarvik::sim {
namespace {

// The host's command as text for the page: its value bytes can be anything.
std::string Printable(const std::string& text) {
  std::string out;
  // The bytes are read as unsigned char so that 0x80 and above stay positive: a negative char
  // would be widened to int and print as FFFFFF80 instead of 80.
  for (unsigned char c : text) {
    // Space to tilde pass unchanged and all else becomes an escape, DEL (0x7F) included. "OK\r"
    // comes out as OK\x0D, so a line ending shows on the page instead of vanishing.
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // An escape takes four characters and the terminator, five of these eight bytes.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Takes the receipt by rvalue because its text, picture and bytes are moved out rather than
// copied; the caller must not use them afterwards. A finished receipt and the open one both pass
// through here, so a field added to PanelReceipt needs filling in this one place.
PanelReceipt ForPage(Receipt&& r) {
  PanelReceipt out;
  out.number = r.number;
  out.heightDots = r.heightDots;
  out.bytes = r.bytes;
  out.text = std::move(r.text);
  out.png = std::move(r.png);
  out.data = std::move(r.data);
  return out;
}

// The board's faults as the page set them: the board keeps them as answers
// and timings, not as flags to read back.
struct BoardFaults {
  // Guards the four flags below, and is also held while they are passed on to the board, so that
  // two requests at once cannot leave the board doing one thing and the page showing another.
  std::mutex mutex;
  bool refusing = false, late = false, stall = false, trickle = false;
};

// How late "late" is: past the library's two-second wait for an answer.
constexpr int kLateMs = 3000;
// Given to the board while the stall switch is on; switching it off passes 0 instead. The same
// goes for kTrickleMs.
constexpr int kStallMs = 3000;
constexpr int kTrickleMs = 20;

}  // namespace

// A device that is null gets no callbacks, which is how the page knows not to show it. The
// closures keep the raw pointers they are given, and the panel calls them from its own threads, so
// a device must stay alive until the last panel using the result is gone.
PanelDevices PanelFor(ScaleBoard* board, PrinterSim* printer) {
  PanelDevices d;
  d.title = board && printer ? "tarvik terminal"
            : board          ? "tarvik weighing board"
                             : "tarvik receipt printer";
  if (board) {
    // Held by shared_ptr because both board closures use it and PanelDevices is copied freely:
    // each copy of the result then reads and writes the same switches, which live as long as the
    // last closure does.
    auto faults = std::make_shared<BoardFaults>();
    d.board = [board, faults] {
      // One snapshot serves all the fields copied below, so that they belong to the same moment; a
      // Status() call for each field could mix two states of the board.
      const BoardStatus s = board->Status();
      PanelBoard b;
      b.gross = s.gross;
      b.tare = s.tare;
      b.stable = s.stable;
      // The page's "unplugged" is the board's "silent": SetSilent sets it below and it is read
      // back here.
      b.unplugged = s.silent;
      b.paused = s.paused;
      b.line = s.line;
      b.lastCommand = Printable(s.lastCommand);
      b.commands = s.commands;
      b.noise = s.noise;
      // From here on the values come from the page's switches, not from the board's status. The
      // lock is taken only after Status() has returned, and all four are read under it, so a
      // change in progress is seen whole or not at all.
      std::lock_guard<std::mutex> lock(faults->mutex);
      b.refusing = faults->refusing;
      b.late = faults->late;
      b.stall = faults->stall;
      b.trickle = faults->trickle;
      return b;
    };
    d.changeBoard = [board, faults](const PanelBoardChange& c) {
      // Gross, tare, stable, silent and noise can be read back from the board's status, so they go
      // straight to it and need neither a copy in the faults nor their lock. A field that is empty
      // makes no call: a request with only a tare leaves the weight alone.
      if (c.gross) board->SetGross(*c.gross);
      if (c.tare) board->SetTare(*c.tare);
      if (c.stable) board->SetStable(*c.stable);
      if (c.unplugged) board->SetSilent(*c.unplugged);
      if (c.noise) board->SetNoise(*c.noise);
      std::lock_guard<std::mutex> lock(faults->mutex);
      // Refusing and late share one BoardReply, so a change of either rebuilds the whole reply
      // from both flags. With refusing already on, a request with only late=1 sends RET:ERR after
      // 3000 ms; building the reply from the request alone would drop the refusal.
      if (c.refusing || c.late) {
        if (c.refusing) faults->refusing = *c.refusing;
        if (c.late) faults->late = *c.late;
        // Starts from the default reply, so with both switches off SetReply gets the default back,
        // which is what ends the fault.
        BoardReply reply;
        if (faults->refusing) reply.text = "RET:ERR\r\n";
        if (faults->late) reply.delayMs = kLateMs;
        board->SetReply(reply);
      }
      if (c.stall) {
        faults->stall = *c.stall;
        // Both arguments follow the flag: switching the stall off passes 0 for each rather than
        // leaving the last values in place.
        board->SetMidLineStall(faults->stall ? 9 : 0, faults->stall ? kStallMs : 0);
      }
      if (c.trickle) {
        faults->trickle = *c.trickle;
        // As with the stall, off is an explicit 0, so the board is told of both edges of the
        // switch.
        board->SetTrickle(faults->trickle ? kTrickleMs : 0);
      }
    };
  }
  if (printer) {
    // The open receipt is rendered only when its bytes change: the page asks
    // for the state ten times a second.
    struct OpenCache {
      std::mutex mutex;
      uint64_t bytesReceived = 0;
      int height = 0;
    };
    // Shared by every copy of the printer callback, so several open pages profit from one
    // rendering instead of each keeping a height of its own.
    auto cache = std::make_shared<OpenCache>();
    d.printer = [printer, cache] {
      PrinterStatus s = printer->Status();
      // Held across the rendering below as well: when two threads ask at once after new bytes, the
      // second waits and then finds the height in the cache instead of rendering the same receipt
      // again.
      std::lock_guard<std::mutex> lock(cache->mutex);
      // Bytes lost after the last cut show on the open receipt too.
      const bool open = s.openBytes > 0 || s.lostBytes > 0;
      // The received byte count is the key of the cache. If 500 bytes were rendered, each further
      // call at 500 reuses the height, and a call that sees 512 renders again. With nothing open
      // the cache is left as it is.
      if (open && cache->bytesReceived != s.bytesReceived) {
        cache->height = printer->OpenReceipt().heightDots;
        // Stores the count read before the rendering, and so must come before s is read again. If
        // 12 bytes arrive while a receipt of 500 is rendered, the cache says 500 and the next
        // call, seeing 512, renders once more; storing the later count would mark those 12 as
        // rendered though the height may lack them.
        cache->bytesReceived = s.bytesReceived;
        // Rendering the open receipt makes receipts of new bytes and sees
        // their pulses: the counts and the drawer read before it are stale.
        s = printer->Status();
      }
      PanelPrinter p;
      p.receipts = s.receipts;
      p.openBytes = s.openBytes;
      // With nothing open the height keeps its default of 0, which makes the page hide the open
      // receipt; the cached height may still be that of a receipt since cut.
      if (open) p.openHeight = cache->height;
      p.drawerOpen = s.drawerOpen;
      p.drawerPulses = s.drawerPulses;
      // The page has a single flag for the paper: each state other than Out counts as not out, and
      // a low roll is reported apart from it as nearEnd.
      p.paperOut = s.paper == PaperState::Out;
      p.bytesReceived = s.bytesReceived;
      p.nearEnd = s.condition.paperNearEnd;
      p.coverOpen = s.condition.coverOpen;
      p.offline = s.condition.offline;
      // Inverted, because the page's switch names the fault while the printer keeps the ability: a
      // printer that answers gives noStatus false. The drawer's wiring below is turned round the
      // same way, and changePrinter inverts both again on the way in.
      p.noStatus = !s.condition.answersStatus;
      p.error = s.condition.error;
      p.drawerOpenLow = !s.condition.drawerOpenHigh;
      // Goes out as the name that ParseFlow must accept on the way back in: the page puts it in
      // its select box and posts the chosen option's value.
      p.flow = FlowName(s.flow);
      p.holding = s.holding;
      p.lostBytes = s.lostBytes;
      p.notReady = NotReadyReason(s.condition);
      return p;
    };
    d.receipts = [printer](int after) {
      std::vector<PanelReceipt> out;
      // The loop keeps the returned vector alive until it ends, so each receipt can be moved out
      // of it. The order in which the printer gives them is kept, which the page relies on: it
      // takes the number of the last one as the highest it has shown.
      for (Receipt& r : printer->Receipts(after)) out.push_back(ForPage(std::move(r)));
      return out;
    };
    // Unlike the printer callback, this does not use the cached height: the receipt is asked of
    // the printer anew at each call, as the picture is needed and not only its size.
    d.openReceipt = [printer] { return ForPage(printer->OpenReceipt()); };
    d.closeDrawer = [printer] { printer->CloseDrawer(); };
    d.setPaperOut = [printer](bool out) { printer->SetPaperOut(out); };
    d.changePrinter = [printer](const PanelPrinterChange& c) {
      // Each field present is one call on the printer, and an empty one makes none, so ticking one
      // box on the page cannot undo another set elsewhere. An optional holding false is still
      // present: nearEnd=0 does call SetPaperNearEnd(false).
      if (c.paperOut) printer->SetPaperOut(*c.paperOut);
      if (c.nearEnd) printer->SetPaperNearEnd(*c.nearEnd);
      if (c.coverOpen) printer->SetCoverOpen(*c.coverOpen);
      if (c.offline) printer->SetOffline(*c.offline);
      // Turned round to match the reading side: noStatus=1 calls SetAnswersStatus(false), which is
      // then read back as noStatus true. Inverting in only one of the two places would make the
      // box on the page flip back.
      if (c.noStatus) printer->SetAnswersStatus(!*c.noStatus);
      if (c.error) printer->SetError(*c.error);
      if (c.drawerOpenLow) printer->SetDrawerWiring(!*c.drawerOpenLow);
      LineFlow flow;
      // The variable has no value until ParseFlow fills it, so it may be used only after ParseFlow
      // has returned true; the && keeps that order. A name that ParseFlow does not accept leaves
      // the printer's flow control as it was.
      if (c.flow && ParseFlow(*c.flow, &flow)) printer->SetFlow(flow);
    };
    d.clearRoll = [printer] { printer->Clear(); };
  }
  return d;
}

// Gives -1 for whatever is not a whole decimal number from 0 to 65535. "8080" gives 8080 and "0"
// gives 0, a valid request for a free port, so callers must test for a negative result and not for
// zero.
int ParsePanelPort(const std::string& text) {
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  // The empty text needs its own test: strtol reads nothing and leaves end on the terminator,
  // which would pass for port 0. "80a" and "0x50" fail because end stops at the letter, and a
  // number too large for a long comes back as the largest or smallest long, which the range test
  // refuses.
  if (text.empty() || *end != '\0' || port < 0 || port > 65535) return -1;
  return static_cast<int>(port);
}

// Turns the exception that WebPanel throws when it cannot listen into a message and a null result,
// so a tool has to check the pointer. The panel returned owns its threads and serves until it is
// destroyed, so the caller must keep it for as long as the page is wanted.
std::unique_ptr<WebPanel> StartToolPanel(const char* tool, const PanelDevices& devices,
                                         const std::string& host, int port) {
  try {
    auto panel = std::make_unique<WebPanel>(devices, host, port);
    // The address is asked of the running panel rather than put together from the arguments, since
    // the port given may be 0. It is printed only once the constructor has returned, so the line
    // also tells a waiting script that the page can be opened.
    std::printf("panel on %s\n", panel->url().c_str());
    // Standard output is usually buffered in full when it goes to a pipe or a file; without the
    // flush, a program waiting for the address might not see it while the tool runs.
    std::fflush(stdout);
    return panel;
  } catch (const std::exception& e) {
    // The tool's name leads the message, as is usual on a command line; it goes to stderr so that
    // whoever reads stdout for the address does not take it for one.
    std::fprintf(stderr, "%s: %s\n", tool, e.what());
    return nullptr;
  }
}

}  // namespace tarvik::sim
