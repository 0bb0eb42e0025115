// tarvik-demo: the demo sale under Wine against the simulated devices.
//
//   tarvik-demo --dll-dir DIR [--script demo/sale.ctl] [--logo demo/logo.bmp]
//               [--out out] [--work build/demo] [--panel PORT [--open] ...]
//
// Boots a 32-bit Wine prefix in the work folder once (later runs reuse it),
// runs the sale and leaves the receipt and the raw data in the out folder.
// With --panel the devices get a web page first and keep running after the
// sale, for a person to drive, until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "demo_sale.h"
#include "panel_typed_text.h"
#include "web_panel_devices.h"

namespace fs = std::filesystem;

namespace {

void Usage(FILE* to) {
  std::fprintf(
      to,
      "usage: tarvik-demo --dll-dir DIR [--script FILE] [--logo FILE] [--out DIR] "
      "[--work DIR]\n"
      "                   [--panel PORT [--panel-host HOST] [--panel-script FILE] [--open]]\n"
      "  --dll-dir DIR  folder with tarvik.dll and tarvikctl.exe (make dll: build/dll)\n"
      "  --script FILE  the sale's calls (default %s/demo/sale.ctl)\n"
      "  --logo FILE    1-bit BMP staged as d:\\logo.bmp (default %s/demo/logo.bmp)\n"
      "  --out DIR      where the receipt and the raw data go (default out)\n"
      "  --work DIR     the Wine prefix and scratch folders (default build/demo)\n"
      "  --panel PORT   serve a web page of the board and the printer on\n"
      "                 HOST:PORT (0: any free port), run the sale, then keep\n"
      "                 the devices running for a person to drive until Ctrl-C\n"
      "  --panel-host HOST  where the page listens (default 127.0.0.1)\n"
      "  --panel-script FILE  the sale the page's button runs; it weighs what the\n"
      "                 page put on the platter (default %s/demo/panel-sale.ctl)\n"
      "  --open         open the page in the desktop's browser, when there is one\n",
      TARVIK_SOURCE_DIR, TARVIK_SOURCE_DIR, TARVIK_SOURCE_DIR);
}

// Written by the signal handler and polled by the wait loop in RunWithPanel. volatile sig_atomic_t
// is the type a handler may store to; anything that locks or allocates must stay out of OnStop.
volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// A desktop browser, when there is a desktop; never fatal.
void OpenInBrowser(const std::string& url) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::printf("(no display here: open the address above in a browser)\n");
    return;
  }
  // The child's stdout and stderr go to /dev/null, so whatever xdg-open or the browser prints does
  // not mix with the demo's own output.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns an error number, 0 on success, and does not wait for the child to end, so
  // the sale can begin while the browser is still loading.
  if (posix_spawnp(&pid, "xdg-open", &quiet, nullptr, argv, environ) != 0)
    std::printf("(could not start a browser: open the address above)\n");
  posix_spawn_file_actions_destroy(&quiet);
}

std::string Kg(int grams) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%d.%03d", grams < 0 ? "-" : "", std::abs(grams) / 1000,
                std::abs(grams) % 1000);
  return text;
}

// The page's sale button: the panel sale on the same terminal. The script's
// "@platter {container}" and "@platter {goods}" are the person's hands: the
// tare and the gross weight the page set, put on the platter after the
// zero and after the tare.
tarvik::sim::PanelSaleOutcome PanelSale(tarvik::demo::DemoTerminal& terminal,
                                        const std::vector<std::string>& script,
                                        const tarvik::sim::PanelSaleRequest& typed) {
  const tarvik::sim::BoardStatus board = terminal.board().Status();
  std::vector<std::string> lines;
  for (std::string line : script) {
    // What the person typed: a call whose text was left empty is not made;
    // the text goes in quoted, one argument whatever it holds.
    bool empty = false;
    for (const auto& [name, text] :
         {std::pair<std::string, std::string>{"{line}", typed.line}, {"{qr}", typed.qr},
          {"{codepage}", std::to_string(typed.codePage)}}) {
      if (line.find(name) == std::string::npos) continue;
      if (text.empty()) empty = true;
      const std::string quoted = name == "{codepage}" ? text : tarvik::sim::QuotedForScript(text);
      for (size_t at = 0; (at = line.find(name, at)) != std::string::npos; at += quoted.size())
        line.replace(at, name.size(), quoted);
    }
    if (empty) continue;
    if (!line.empty() && line[0] == '@') {
      for (const auto& [name, grams] :
           {std::pair<std::string, int>{"{container}", board.tare}, {"{goods}", board.gross}})
        for (size_t at; (at = line.find(name)) != std::string::npos;)
          line.replace(at, name.size(), std::to_string(grams));
    }
    lines.push_back(line);
  }
  const uint64_t lostBefore = terminal.printer().Status().lostBytes;
  // The host's own look at what the status calls and the board's whole line
  // answered: it stops for a printer that cannot print and for a weight it
  // may not price, and goes on past a printer that answers no status.
  tarvik::sim::PanelSaleOutcome seen;
  tarvik::sim::HostLook stoppedBy;
  bool tared = false;
  const tarvik::demo::Judge judge = [&](const tarvik::demo::SaleStep& step) {
    if (step.line.rfind("send_tare", 0) == 0 && step.call.result == 240) tared = true;
    static const std::vector<uint8_t> kNone;
    const tarvik::sim::HostLook look = tarvik::sim::LookAtAnswer(
        step.line, step.call.result, step.call.buffers.empty() ? kNone : step.call.buffers[0],
        step.call.raw, tared);
    tarvik::sim::AddLook(look, &seen);
    switch (look.then) {
      case tarvik::sim::HostLook::Then::kGoOn: return tarvik::demo::Look::kGoOn;
      case tarvik::sim::HostLook::Then::kStop:
        stoppedBy = look;
        return tarvik::demo::Look::kStop;
      default: return tarvik::demo::Look::kAsWritten;
    }
  };
  const tarvik::demo::SaleOutcome sale = terminal.Sale(lines, judge);
  terminal.printer().WaitForQuiet(100, 2000);
  const tarvik::sim::PrinterStatus printer = terminal.printer().Status();
  const uint64_t lost = printer.lostBytes - lostBefore;

  tarvik::sim::PanelSaleOutcome out;
  const std::string weighed = "gross " + Kg(board.gross) + " kg, tare " + Kg(board.tare) + " kg";
  if (!sale.ok) {
    std::vector<tarvik::sim::SaleCall> calls;
    for (size_t i = 0; i < sale.steps.size(); ++i) {
      const tarvik::demo::SaleStep& step = sale.steps[i];
      if (step.line.rfind("echo", 0) == 0 || step.line.rfind("sleep", 0) == 0) continue;
      calls.push_back({step.line, step.call.result, static_cast<int>(i) == sale.failedStep,
                       step.call.raw});
    }
    out = tarvik::sim::FailedSale(calls, sale.error);
    if (stoppedBy.then == tarvik::sim::HostLook::Then::kStop) {
      out.headline = stoppedBy.headline;
      out.call = stoppedBy.call;
      out.reason = stoppedBy.reason;
      if (!stoppedBy.undone.empty()) out.undone = stoppedBy.undone;
    }
    // The person puts the goods back where the sale stopped with them off.
    if (terminal.board().Status().gross != board.gross) terminal.board().SetGross(board.gross);
  } else if (lost > 0) {
    // Every call answered 240: without flow control the DLL cannot know.
    out.headline = "Sold " + sale.weight + " kg net, but the receipt was lost";
    out.reason = "the printer lost " + std::to_string(lost) + " bytes (" +
                 (printer.condition.ready() ? std::string("it was not ready")
                                            : tarvik::sim::NotReadyReason(printer.condition)) +
                 ") on a line without flow control; every call answered 240, as the library "
                 "cannot know";
    out.undone = "No receipt printed; the drawer opened.";
    out.detail = weighed;
  } else {
    out.ok = true;
    out.headline = "Sold " + sale.weight + " kg net of apples";
    out.detail = weighed + "; receipt printed, drawer opened";
  }
  out.printerSaw = seen.printerSaw;
  out.printerWarning = seen.printerWarning;
  out.lineSaw = seen.lineSaw;
  out.lineUnstable = seen.lineUnstable;
  out.drawerSaw = seen.drawerSaw;
  std::printf("%s%s%s%s\n", out.headline.c_str(), out.call.empty() ? "" : (": " + out.call).c_str(),
              out.reason.empty() ? "" : (": " + out.reason).c_str(),
              out.undone.empty() ? "" : (" " + out.undone).c_str());
  std::fflush(stdout);
  return out;
}

// The card's "Ask the devices": the host asks how the printer, the drawer
// and the board are, between sales, in one tarvikctl run (each call bounded:
// the status within a second, the weight line within the library's read).
// It waits for no drawer: a WaitDrawerClosed would hold the host until a
// person shuts it.
tarvik::sim::PanelSaleOutcome AskDevices(tarvik::demo::DemoTerminal& terminal) {
  tarvik::sim::PanelSaleOutcome out;
  const tarvik::demo::Judge look = [&](const tarvik::demo::SaleStep& step) {
    static const std::vector<uint8_t> kNone;
    tarvik::sim::AddLook(
        tarvik::sim::LookAtAnswer(step.line, step.call.result,
                                  step.call.buffers.empty() ? kNone : step.call.buffers[0],
                                  step.call.raw, true),
        &out);
    return tarvik::demo::Look::kGoOn;  // each question is asked whatever the one before answered
  };
  const tarvik::demo::SaleOutcome asked = terminal.Sale(
      {"GetPrinterStatus buf:4", "GetDrawerState buf:4", "read_weight_line buf:33 33"}, look);
  out.ok = asked.ok;
  out.headline = asked.ok ? "The host asked the devices"
                          : "The host could not ask the devices: " + asked.error;
  return out;
}

int RunWithPanel(const std::string& scriptPath, const std::string& logoPath,
                 const std::string& panelScriptPath, const std::string& host, int port, bool open,
                 const std::string& out) {
  std::vector<std::string> script, panelScript;
  std::vector<uint8_t> logo, unused;
  std::string error;
  if (!tarvik::demo::LoadDemo(scriptPath, logoPath, &script, &logo, &error) ||
      !tarvik::demo::LoadDemo(panelScriptPath, logoPath, &panelScript, &unused, &error)) {
    std::fprintf(stderr, "tarvik-demo: %s\n", error.c_str());
    return 1;
  }
  // A port in use is refused before the terminal starts Wine and runs a
  // sale nobody would see.
  if (port != 0) {
    try {
      tarvik::sim::WebPanel probe(tarvik::sim::PanelDevices{}, host, port);
    } catch (const std::exception& e) {
      std::fprintf(stderr,
                   "tarvik-demo: %s\n"
                   "  another port: make demo PANEL=1 PANEL_PORT=%d (PANEL_PORT=0: any free "
                   "port), or tarvik-demo --panel %d\n",
                   e.what(), port == 65535 ? port - 1 : port + 1, port == 65535 ? port - 1 : port + 1);
      return 1;
    }
  }
  bool saleOk = false;
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  try {
    tarvik::demo::DemoTerminal terminal(logo);
    tarvik::sim::PanelDevices devices =
        tarvik::sim::PanelFor(&terminal.board(), &terminal.printer());
    devices.title = "tarvik demo terminal";
    devices.saleLabel = "Sell what is on the platter";
    devices.saleSteps = {
        "the printer asked first: GetPrinterStatus (paper out, cover open, an error or "
        "offline: no sale; no status: it goes on)",
        "the platter emptied: read_weight_line (stable?), then send_zero",
        "the container put on: send_tare (the tare set above)",
        "the goods put in: read_weight_line (stable, not under zero?), then read_standard, "
        "their net weight",
        "the receipt printed, then OpenCashDrawerEx, then GetDrawerState",
        "it stops at the first call that fails: no receipt, no drawer",
    };
    devices.runSale = [&](const tarvik::sim::PanelSaleRequest& typed) {
      return PanelSale(terminal, panelScript, typed);
    };
    devices.askDevices = [&] { return AskDevices(terminal); };
    tarvik::sim::WebPanel panel(devices, host, port);
    std::printf("Panel: %s\n", panel.url().c_str());
    std::fflush(stdout);
    if (open) OpenInBrowser(panel.url());

    const tarvik::demo::DemoResult demo = tarvik::demo::RunDemoOn(terminal, script);
    saleOk = demo.sale.ok;
    if (!tarvik::demo::SaveDemo(demo, out, &error))
      std::fprintf(stderr, "tarvik-demo: %s\n", error.c_str());
    std::fputs(tarvik::demo::Summary(demo, fs::absolute(out).string()).c_str(), stdout);
    std::printf(
        "\nThe board and the printer keep running. On %s: set the weight, tare,\n"
        "stable and unplugged, push the drawer shut, and sell what is on the platter\n"
        "through the DLL. Or call the DLL yourself, from %s:\n"
        "  WINEARCH=win32 WINEPREFIX=%s/prefix WINEDEBUG=-all wine %s/tarvikctl.exe\n"
        "Ctrl-C stops.\n",
        panel.url().c_str(), terminal.rig().dir().c_str(), terminal.rig().dir().c_str(),
        terminal.rig().dllDir().c_str());
    std::fflush(stdout);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("Stopping.\n");
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvik-demo: %s\n", e.what());
    return 1;
  }
  return saleOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dllDir, out = "out", work = "build/demo", panelHost = "127.0.0.1";
  std::string panelScript = std::string(TARVIK_SOURCE_DIR) + "/demo/panel-sale.ctl";
  int panelPort = -1;
  bool open = false;
  std::string script = std::string(TARVIK_SOURCE_DIR) + "/demo/sale.ctl";
  std::string logo = std::string(TARVIK_SOURCE_DIR) + "/demo/logo.bmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    if (a == "--open") {
      open = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tarvik-demo: %s needs a value\n", a.c_str());
      Usage(stderr);
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--dll-dir")
      dllDir = v;
    else if (a == "--script")
      script = v;
    else if (a == "--logo")
      logo = v;
    else if (a == "--out")
      out = v;
    else if (a == "--work")
      work = v;
    else if (a == "--panel-host")
      panelHost = v;
    else if (a == "--panel-script")
      panelScript = v;
    else if (a == "--panel") {
      panelPort = tarvik::sim::ParsePanelPort(v);
      if (panelPort < 0) {
        std::fprintf(stderr, "tarvik-demo: --panel takes a port, 0 to 65535\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "tarvik-demo: unknown option %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (dllDir.empty()) {
    Usage(stderr);
    return 2;
  }
  std::error_code ec;
  fs::create_directories(work, ec);
  work = fs::absolute(work).string();
  const std::string tmpl = work + "/template";
  if (!fs::exists(tmpl + "/prefix/system.reg")) {
    std::printf("Booting a 32-bit Wine prefix in %s (once)...\n", tmpl.c_str());
    std::fflush(stdout);
    std::string cmd =
        "bash '" + std::string(TARVIK_SOURCE_DIR) + "/tests/wine/make-template.sh' '" + tmpl + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "tarvik-demo: could not boot the Wine prefix\n");
      return 1;
    }
  }
  setenv("TARVIK_WINE_TEMPLATE", tmpl.c_str(), 1);
  setenv("TARVIK_WINE_RUNS", (work + "/runs").c_str(), 1);
  setenv("TARVIK_DLL_DIR", fs::absolute(dllDir).string().c_str(), 1);

  if (panelPort >= 0)
    return RunWithPanel(script, logo, panelScript, panelHost, panelPort, open, out);

  tarvik::demo::DemoResult demo;
  try {
    demo = tarvik::demo::RunDemo(script, logo);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvik-demo: %s\n", e.what());
    return 1;
  }
  std::string error;
  if (!tarvik::demo::SaveDemo(demo, out, &error)) {
    std::fprintf(stderr, "tarvik-demo: %s\n", error.c_str());
    return 1;
  }
  std::fputs(tarvik::demo::Summary(demo, fs::absolute(out).string()).c_str(), stdout);
  return demo.sale.ok ? 0 : 1;
}
