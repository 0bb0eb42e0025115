// The virtual-terminal DLL (virtual/) under Wine, in prefixes with no COM2 or
// COM6 at all: a host's calls get the same answers, last errors, words, waits,
// trace marks and paper from it as from the real DLL on the rig's simulated
// devices; a second host beside the first works without a panel and says why;
// a host that unloads the DLL while a page follows the panel ends cleanly.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "escpos_render.h"
#include "printer_sim.h"
#include "pty_device.h"
#include "scale_board.h"
#include "wine_rig.h"

namespace {

namespace fs = std::filesystem;
using tarvik::wine::CallResult;
using tarvik::wine::WineRig;
using Clock = std::chrono::steady_clock;

std::string VirtualDll() {
  return std::string(tarvik::wine::Width() == 64 ? TARVIK_VIRTUAL_DLL64_DIR : TARVIK_VIRTUAL_DLL_DIR) +
         "/tarvik.dll";
}

std::string WinPath(const std::string& path) { return "Z:" + path; }

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A port nobody listens on now (the kernel's pick).
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(s);
  return ntohs(addr.sin_port);
}

// A rig as a developer's desk has it: no COM2 or COM6, the virtual DLL's
// folder in the rig's own, its panel on `panel` ("off", a port).
std::unique_ptr<WineRig> VirtualRig(const std::string& panel) {
  auto rig = std::make_unique<WineRig>(WineRig::Ports::None);
  rig->SetEnv("TARVIK_VIRTUAL_DIR", WinPath(rig->dir() + "/vt"));
  rig->SetEnv("TARVIK_VIRTUAL_PANEL", panel);
  return rig;
}

// The panel's address, from the file the DLL leaves in its folder.
std::string PanelUrl(const WineRig& rig) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::string text = tarvik::wine::ReadText(rig.dir() + "/vt/panel.url");
    const size_t at = text.find("URL=");
    if (at != std::string::npos) return text.substr(at + 4, text.find('\r', at) - at - 4);
    if (Clock::now() > until) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// What a person does on the page: a POST as the page sends it.
void PanelPost(const std::string& url, const std::string& path, const httplib::Params& form) {
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  httplib::Client client(url.substr(0, url.size() - 1));  // without the last '/'
  auto res = client.Post(path.c_str(), {{"X-Tarvik-Panel", "1"}}, form);
  ASSERT_TRUE(res) << "no answer from the panel at " << url << path;
  EXPECT_EQ(res->status, 200) << path << ": " << res->body;
}

// One step of a host's session: a call, or a change of the devices between two calls.
struct Step {
  std::string call;       // "" for a change
  const char* change = nullptr;  // "unplug", "paper out, RTS/CTS"
};

const std::vector<Step> kScript = {
    {"OpenADCom 0 0"},
    {"read_standard buf:16"},
    {"send_zero"},
    {"send_tare buf:6"},
    {"read_standard buf:16"},
    {"PrintBitmapFile \"logo.bmp\" 1"},
    {"PrintText \"FRESH MARKET\" 30"},
    {"PrintText \"Apples, net 0.000 kg\\nThank you!\\n\" 0"},
    // The calls a host asks the devices with, and the shop's letters and codes.
    {"GetPrinterStatus buf:4"},
    {"read_weight_line buf:33 33"},
    {"SetPrinterCodePage 858"},
    {"PrintTextUtf8 \"Gr\\xC3\\xBC\\xC3\\x9Fe, 2,40 \\xE2\\x82\\xAC\\n\" 0"},
    {"PrintBarcode 67 \"400638133393\" 80 1"},
    {"BeginPrint 0"},
    {"OpenCashDrawerEx"},
    // Nobody shuts the drawer: 255 with 1460 after the wait's second.
    {"WaitDrawerClosed 1000"},
    {"", "unplug"},
    {"send_zero"},  // the board's silence: a 2 s read, a time-out
    {"", "paper out, RTS/CTS"},
    {"PrintBitmapFile \"logo.bmp\" 1"},  // held: more than the line holds, then the write time-out
    {"CloseADCom"},
};

struct ScriptRun {
  std::vector<CallResult> calls;
  std::vector<double> seconds;
  std::string trace;                    // d:\log.txt
  std::vector<sim::GrayImage> receipts;  // the paper of each cut
};

ScriptRun RunScript(WineRig& rig, const std::vector<std::string>& options,
              const std::function<void(const char*)>& change) {
  rig.Stage("logo.bmp", ReadBytes(TARVIK_SOURCE_DIR "/demo/logo.bmp"));
  ScriptRun run;
  auto ctl = rig.StartCtl(options);
  for (const Step& step : kScript) {
    if (!step.call.empty()) {
      const auto start = Clock::now();
      run.calls.push_back(ctl->Call(step.call));
      run.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    } else {
      change(step.change);
    }
  }
  EXPECT_EQ(ctl->Finish(), 0);
  run.trace = tarvik::wine::ReadText(rig.tracePath());
  return run;
}

sim::GrayImage Png(const std::string& path) {
  sim::GrayImage image;
  EXPECT_TRUE(sim::ReadPng(path, &image)) << path;
  return image;
}

TEST(VirtualTerminalWine, AScriptGetsTheRigsAnswersWaitsMarksAndPaper) {
  // The real DLL on the rig's simulated devices.
  ScriptRun real;
  {
    WineRig rig;
    auto& board = rig.Own(std::make_unique<tarvik::sim::ScaleBoard>(rig.com6Link()));
    auto& printer = rig.Own(std::make_unique<tarvik::sim::PrinterSim>(rig.com2Link()));
    real = RunScript(rig, {}, [&](const char* change) {
      if (std::string(change) == "unplug") {
        board.SetSilent(true);
      } else {
        printer.SetFlow(tarvik::sim::LineFlow::RtsCts);
        printer.SetPaperOut(true);
      }
    });
    for (const auto& r : printer.Receipts()) real.receipts.push_back(Png([&] {
      const std::string path = rig.dir() + "/real-" + std::to_string(r.number) + ".png";
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(r.png.data()),
                                                  static_cast<std::streamsize>(r.png.size()));
      return path;
    }()));
  }
  // The virtual DLL, its devices driven from its panel.
  ScriptRun virt;
  {
    auto rig = VirtualRig("0");
    for (const char* port : {"com2", "com6"})
      ASSERT_FALSE(fs::exists(fs::symlink_status(rig->dir() + "/prefix/dosdevices/" + port)))
          << "the prefix must have no " << port;
    std::string url;
    virt = RunScript(*rig, {"--dll", WinPath(VirtualDll())}, [&](const char* change) {
      if (url.empty()) url = PanelUrl(*rig);
      if (std::string(change) == "unplug")
        PanelPost(url, "/api/board", {{"unplugged", "1"}});
      else
        PanelPost(url, "/api/printer", {{"flow", "rtscts"}, {"paperOut", "1"}});
    });
    for (int n = 1; fs::exists(rig->dir() + "/vt/receipts/receipt-000" + std::to_string(n) + ".png");
         ++n) {
      const std::string base = rig->dir() + "/vt/receipts/receipt-000" + std::to_string(n);
      virt.receipts.push_back(Png(base + ".png"));
      EXPECT_FALSE(ReadBytes(base + ".bin").empty()) << "receipt " << n << "'s bytes beside it";
    }
  }

  ASSERT_EQ(virt.calls.size(), real.calls.size());
  for (size_t i = 0; i < real.calls.size(); ++i) {
    const CallResult& r = real.calls[i];
    const CallResult& v = virt.calls[i];
    EXPECT_EQ(v.result, r.result) << r.line;
    EXPECT_EQ(v.buffers, r.buffers) << r.line;
    // The answer with its last error and the library's words.
    EXPECT_EQ(v.raw, r.raw) << r.line;
    // A wait of the library's own (a silent board's read, a held line's
    // write time-out) lasts as long; quick calls are left to the machine.
    if (real.seconds[i] > 1.0 || virt.seconds[i] > 1.0)
      EXPECT_NEAR(virt.seconds[i], real.seconds[i], 0.8) << r.line;
  }
  EXPECT_FALSE(real.trace.empty());
  EXPECT_EQ(virt.trace, real.trace) << "the same marks on D:";
  ASSERT_EQ(virt.receipts.size(), real.receipts.size());
  ASSERT_FALSE(real.receipts.empty());
  for (size_t i = 0; i < real.receipts.size(); ++i) {
    EXPECT_EQ(virt.receipts[i].width, real.receipts[i].width) << "receipt " << i + 1;
    EXPECT_EQ(virt.receipts[i].height, real.receipts[i].height) << "receipt " << i + 1;
    EXPECT_TRUE(virt.receipts[i].gray == real.receipts[i].gray)
        << "receipt " << i + 1 << ": the same paper, dot for dot";
  }
}

TEST(VirtualTerminalWine, ItSaysItIsTheVirtualBuildAndCheckRefusesIt) {
  auto rig = VirtualRig("off");
  std::string out;
  EXPECT_EQ(rig->RunCtl({"--dll", WinPath(VirtualDll()), "--version"}, &out), 0) << out;
  EXPECT_NE(out.find("the VIRTUAL-TERMINAL build (simulated devices)"), std::string::npos) << out;
  EXPECT_EQ(rig->RunCtl({"--dll", WinPath(VirtualDll()), "check"}, &out), 2) << out;
  EXPECT_NE(out.find("verdict: tarvik.dll FAULT: the virtual-terminal build is loaded, not the "
                     "real one"),
            std::string::npos)
      << out;
  // The real DLL says nothing of the kind.
  EXPECT_EQ(rig->RunCtl({"--version"}, &out), 0) << out;
  EXPECT_EQ(out.find("VIRTUAL"), std::string::npos) << out;
}

TEST(VirtualTerminalWine, ASecondHostWorksWithoutAPanelAndSaysWhy) {
  const int port = FreePort();
  auto rig = VirtualRig(std::to_string(port));
  rig->SetEnv("WINEDEBUG", "-all,+debugstr");  // OutputDebugString on Wine's stderr
  auto first = rig->StartCtl({"--dll", WinPath(VirtualDll())});
  ASSERT_EQ(first->Call("OpenADCom 0 0").result, 1);
  const std::string url = PanelUrl(*rig);
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/");
  {
    httplib::Client page("127.0.0.1", port);
    auto res = page.Get("/api/state");
    ASSERT_TRUE(res) << "the first host's panel answers";
    EXPECT_EQ(res->status, 200);
  }

  std::string out;
  EXPECT_EQ(rig->RunCtl({"--dll", WinPath(VirtualDll()), "OpenADCom 0 0 => 1",
                         "read_standard buf:16 => 240", "CloseADCom => 1"},
                        &out),
            0)
      << "the second host's devices work without a panel:\n"
      << out;
  const std::string errors = rig->WineErrors();
  EXPECT_NE(errors.find("no panel: web panel: cannot listen on 127.0.0.1:" + std::to_string(port) +
                        ": the port is in use"),
            std::string::npos)
      << errors;
  EXPECT_EQ(PanelUrl(*rig), url) << "the file still names the first host's page";
  EXPECT_EQ(first->Call("CloseADCom").result, 1);
  EXPECT_EQ(first->Finish(), 0);
}

TEST(VirtualTerminalWine, AHostUnloadsTheDllWithThePageOpenAndEnds) {
  const int port = FreePort();
  auto rig = VirtualRig(std::to_string(port));
  const std::string program = tarvik::wine::DllDir() + "/unload_host.exe";
  ASSERT_TRUE(fs::exists(program)) << program;
  // The host in the background, told when to let go by a file it waits for.
  const std::string go = rig->dir() + "/go";
  std::string out;
  int code = -1;
  std::thread host([&] {
    code = rig->RunProgram({program, WinPath(VirtualDll()), WinPath(go)}, &out);
  });
  const std::string url = PanelUrl(*rig);
  ASSERT_FALSE(url.empty()) << "no panel came up";
  // The page follows the event stream until the host ends.
  std::atomic<bool> streamed{false}, ended{false};
  std::thread page([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    client.Get("/api/events", [&](const char*, size_t) {
      streamed = true;
      return true;
    });
    ended = true;
  });
  for (int i = 0; i < 200 && !streamed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(streamed) << "the page got the first state";
  std::ofstream(go) << "go\n";
  host.join();
  page.join();
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("unloaded\n"), std::string::npos) << out;
  EXPECT_NE(out.find("done\n"), std::string::npos) << "the host ran on after FreeLibrary:\n" << out;
  EXPECT_TRUE(ended) << "the page's stream ended with the host";
}

}  // namespace
