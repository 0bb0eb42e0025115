// The end-to-end rig: the real tarvik.dll, driven by tarvikctl.exe under a
// Wine prefix whose COM2, COM6 and D: point into this test's own folder.
//
// A CTest fixture boots one template prefix per run (TARVIK_WINE_TEMPLATE in
// the environment names it); each WineRig copies it, so tests run in parallel,
// each with its own wineserver.
//
// Every test runs twice: against the 32-bit DLL in a 32-bit prefix, and as
// its ".wine64" twin (TARVIK_WINE_WIDTH=64) against the 64-bit DLL, its
// 64-bit tarvikctl and programs, in a 64-bit prefix. Width() tells a test
// which one it is in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tarvik.h"

namespace tarvik::wine {

using Bytes = std::vector<uint8_t>;

// The library's two answers, as tarvikctl prints them.
constexpr int kOk = RESULT_OK;
constexpr int kFail = RESULT_FAIL;

// 32 or 64: the width of the DLL and the programs this run tests.
int Width();
// "win32" or "win64": the WINEARCH of this width's prefixes.
std::string WineArch();
// The Wine loader that runs this width's programs without a hand-over.
std::string WineLoader();
// The folder of this width's tarvik.dll, tarvikctl.exe and test programs
// (TARVIK_DLL_DIR overrides it).
std::string DllDir();
// The folder of the other width's build, for the tests that cross them.
std::string OtherWidthDllDir();

// The whole of a file, "" when it cannot be read.
std::string ReadText(const std::string& path);
// The pids of this user's Wine processes of one prefix (their environment
// names it) whose command name starts with one of `names`.
std::vector<std::string> PrefixProcesses(const std::string& prefix,
                                         const std::vector<std::string>& names);

// One call's answer as tarvikctl printed it.
struct CallResult {
  std::string line;            // the call as sent
  bool bound = false;          // the export was found
  bool stackBalanced = false;  // the callee removed what its convention says
  int32_t result = 0;
  std::vector<Bytes> buffers;  // each buf:/hex: argument after the call, in argument order
  std::string raw;             // everything tarvikctl printed for this call
};

// A tarvikctl.exe process fed one call at a time on its standard input, so a
// test can change a device between two calls of one host process.
class CtlSession {
 public:
  ~CtlSession();  // closes stdin and waits for the process
  CallResult Call(
      const std::string& line);  // e.g. "send_tare buf:6", "#63 1", "PrintText \"abc\\n\" 0"
  int Finish();                  // closes stdin, returns the exit code
  struct Impl;
  explicit CtlSession(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class WineRig {
 public:
  // Mapped: COM2 and COM6 lead to the links of com2Link()/com6Link(). None:
  // the prefix has no COM2 or COM6 at all (neither in its registry nor as
  // links), as a developer's desk without the devices: the virtual terminal's.
  enum class Ports { Mapped, None };
  // Copies the template prefix, maps the ports and D:, starts a persistent wineserver.
  explicit WineRig(Ports ports = Ports::Mapped);
  ~WineRig();  // wineserver -k first, then the folder goes (devices must outlive Wine: destroy the
               // rig first)

  const std::string& dir() const;  // this test's folder
  std::string com2Link() const;    // <dir>/com2: where a PrinterSim must put its link
  std::string com6Link() const;    // <dir>/com6: where the scale board must put its link
  std::string dDrive() const;      // <dir>/ddrive: Wine's drive D:
  std::string tracePath() const;   // the scale's trace file (d:\log.txt) in dDrive()
  std::string dllDir() const;      // the folder holding tarvik.dll and tarvikctl.exe

  // Copies a file into this test's folder (reachable from Wine as a relative path
  // or as the same name on D: when put in dDrive()).
  std::string Stage(const std::string& name, const Bytes& content, bool onD = false);

  // Runs tarvikctl.exe once with the given lines as command-line calls
  // (one argument each); returns its exit code, all its output in *out.
  int RunCtl(const std::vector<std::string>& calls, std::string* out = nullptr);
  // The same for another program in dllDir() (e.g. "port_cases.exe").
  int Run(const std::string& program, const std::vector<std::string>& args,
          std::string* out = nullptr);
  std::unique_ptr<CtlSession> StartCtl();  // interactive: calls on stdin
  // The same with tarvikctl's options first (e.g. {"--dll", "Z:/.../tarvik.dll"}).
  std::unique_ptr<CtlSession> StartCtl(const std::vector<std::string>& options);
  // Sets a variable of the Windows programs started from now on.
  void SetEnv(const std::string& name, const std::string& value);
  // Wine's standard error of every program so far (its debug channels among it).
  std::string WineErrors() const;
  // Runs another Windows program (a path on this machine) in dir() under the
  // rig's Wine, with the same time limit; returns its exit code.
  int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);
  static CallResult Parse(const std::string& line, const std::string& raw);

  // Hands a device to the rig, which destroys it (last given, first gone)
  // after Wine has stopped: auto& printer = rig.Own(std::make_unique<PrinterSim>(rig.com2Link()));
  template <class Device>
  Device& Own(std::unique_ptr<Device> device) {
    Device& kept = *device;
    Keep(std::shared_ptr<void>(std::move(device)));
    return kept;
  }

 private:
  // One start of the program under Wine; *out gets what it printed.
  int RunProgramOnce(const std::vector<std::string>& argv, std::string* out);
  void Keep(std::shared_ptr<void> device);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarvik::wine
