/*
 * Adapts a simulated board and printer to the callbacks the web panel reads and acts through, and
 * starts that panel for a command-line tool. Each callback captures a plain pointer to its
 * simulator, asks it for a status or passes on a change, and copies the result into the panel's
 * own structs. The panel calls them from its server's threads, several possibly at once, so the
 * one piece of state kept here, the cached height of the open receipt, has its own mutex. Port
 * parsing and panel start report failure by return value, not by exception.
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
  // The unsigned type matters: a byte of 0x80 or more held in a signed char would be negative and
  // print as more than two hex digits.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      // Four characters and the terminator fit in hex; a carriage return, for example, comes out
      // as the four characters \x0D.
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Takes the receipt by rvalue and moves its text and picture out, so the PNG bytes are not copied;
// the source must not be read for them afterwards.
PanelReceipt ForPage(Receipt&& r) {
  PanelReceipt out;
  out.number = r.number;
  out.heightDots = r.heightDots;
  out.bytes = r.bytes;
  out.text = std::move(r.text);
  out.png = std::move(r.png);
  return out;
}

}  // namespace

// Fills in callbacks only for the devices given. Those of a null device stay empty, which the
// panel answers with 404 and leaves off the page. runSale is left empty here too, so a caller that
// can run sales sets it on the result.
PanelDevices PanelFor(ScaleBoard* board, PrinterSim* printer) {
  PanelDevices d;
  d.title = board && printer ? "tarvik terminal" : board ? "tarvik weighing board" : "tarvik receipt printer";
  if (board) {
    // One Status call feeds all the fields, so they describe the same reading of the board.
    d.board = [board] {
      const BoardStatus s = board->Status();
      PanelBoard b;
      b.gross = s.gross;
      b.tare = s.tare;
      b.stable = s.stable;
      b.unplugged = s.silent;
      b.paused = s.paused;
      b.line = s.line;
      // Only the command needs escaping here, because its bytes come from the host.
      b.lastCommand = Printable(s.lastCommand);
      b.commands = s.commands;
      return b;
    };
    // Tests whether each optional holds a value, not the value itself, so a weight of 0 or a false
    // flag is still applied.
    d.changeBoard = [board](const PanelBoardChange& c) {
      if (c.gross) board->SetGross(*c.gross);
      if (c.tare) board->SetTare(*c.tare);
      if (c.stable) board->SetStable(*c.stable);
      if (c.unplugged) board->SetSilent(*c.unplugged);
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
    // Shared ownership lets the cache outlive this function and keeps it common to every copy of
    // the callback, since copying PanelDevices copies the std::function and with it this pointer.
    auto cache = std::make_shared<OpenCache>();
    d.printer = [printer, cache] {
      PrinterStatus s = printer->Status();
      // Held through the rendering, so that two requests arriving together do not both render the
      // same bytes: the second finds the height cached, if its status shows the same total.
      std::lock_guard<std::mutex> lock(cache->mutex);
      // The key is the total received, not the open size, because two receipts can both stand at
      // 40 open bytes. With 120 received and 40 open the first call renders; later calls at 120
      // reuse the height, and one at 130 renders again.
      if (s.openBytes > 0 && cache->bytesReceived != s.bytesReceived) {
        cache->height = printer->OpenReceipt().heightDots;
        // Stores the total read before rendering. If more bytes arrive meanwhile, the next status
        // shows a different total and the height is worked out again.
        cache->bytesReceived = s.bytesReceived;
        // Rendering the open receipt makes receipts of new bytes and sees
        // their pulses: the counts and the drawer read before it are stale.
        s = printer->Status();
      }
      PanelPrinter p;
      p.receipts = s.receipts;
      p.openBytes = s.openBytes;
      // With nothing open the height stays 0; the cached one may belong to a receipt that has
      // since been cut.
      if (s.openBytes > 0) p.openHeight = cache->height;
      p.drawerOpen = s.drawerOpen;
      p.drawerPulses = s.drawerPulses;
      p.paperOut = s.paper == PaperState::Out;
      p.bytesReceived = s.bytesReceived;
      return p;
    };
    d.receipts = [printer](int after) {
      std::vector<PanelReceipt> out;
      // The returned list is a temporary that lives until the loop ends, so its receipts can be
      // moved from one by one, in the order the printer gave them.
      for (Receipt& r : printer->Receipts(after)) out.push_back(ForPage(std::move(r)));
      return out;
    };
    d.openReceipt = [printer] { return ForPage(printer->OpenReceipt()); };
    d.closeDrawer = [printer] { printer->CloseDrawer(); };
    d.setPaperOut = [printer](bool out) { printer->SetPaperOut(out); };
  }
  return d;
}

int ParsePanelPort(const std::string& text) {
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  // The empty text needs its own test: strtol gives 0 for it and stops at the terminator, which
  // would pass as port 0. "8080x" fails because end stops at the x, and a number too large for
  // long is clamped to a limit outside the range.
  if (text.empty() || *end != '\0' || port < 0 || port > 65535) return -1;
  return static_cast<int>(port);
}

std::unique_ptr<WebPanel> StartToolPanel(const char* tool, const PanelDevices& devices, const std::string& host,
                                         int port) {
  // The WebPanel constructor throws when it cannot bind. Turning that into null lets the tool
  // decide whether to go on without a panel.
  try {
    auto panel = std::make_unique<WebPanel>(devices, host, port);
    // The address comes from the panel, not from the port argument, so a request for port 0 prints
    // the port really bound.
    std::printf("panel on %s\n", panel->url().c_str());
    // Output to a pipe or file is buffered in blocks; without the flush a script waiting for this
    // line might not see it while the tool runs.
    std::fflush(stdout);
    return panel;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", tool, e.what());
    return nullptr;
  }
}

}  // namespace tarvik::sim
