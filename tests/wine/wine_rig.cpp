#include "wine_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tarvik_contract.h"

extern char** environ;

namespace tarvik::wine {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Long enough for the slowest call a Wine test makes (a tare against a board
// that misbehaves in time takes up to TARVIK_TARE_LONGEST_MS), short enough that a hung
// process fails its test well inside the CTest time-out. TARVIK_WINE_CALL_TIMEOUT_MS overrides it.
int CallTimeoutMs() {
  const char* v = std::getenv("TARVIK_WINE_CALL_TIMEOUT_MS");
  int ms = v ? std::atoi(v) : 0;
  return ms > 0 ? ms : 150000;
}
const char kDoneMark[] = "@@tarvikctl-call-done@@";

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

#ifndef TARVIK_WINE_TEMPLATE_DEFAULT
#define TARVIK_WINE_TEMPLATE_DEFAULT ""
#endif
#ifndef TARVIK_DLL_DIR_DEFAULT
#define TARVIK_DLL_DIR_DEFAULT ""
#endif
#ifndef TARVIK_WINE_RUNS_DEFAULT
#define TARVIK_WINE_RUNS_DEFAULT ""
#endif
#ifndef TARVIK_WINE64_TEMPLATE_DEFAULT
#define TARVIK_WINE64_TEMPLATE_DEFAULT ""
#endif
#ifndef TARVIK_DLL64_DIR_DEFAULT
#define TARVIK_DLL64_DIR_DEFAULT ""
#endif
#ifndef TARVIK_WINE64_RUNS_DEFAULT
#define TARVIK_WINE64_RUNS_DEFAULT ""
#endif

bool Is64() {
  const char* v = std::getenv("TARVIK_WINE_WIDTH");
  return v && std::string(v) == "64";
}

std::string RegQuote(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The template's registry maps COM2 and COM6 to the template's own folder;
// each copy must map them into its own, before its server first starts.
void RewritePorts(const std::string& systemReg, const std::string& dir, bool keep) {
  std::istringstream in(ReadText(systemReg));
  std::string out, line;
  bool inPorts = false;
  int rewritten = 0;
  const std::string printer = "\"" TARVIK_PRINTER_PORT "\"=", scale = "\"" TARVIK_SCALE_PORT "\"=";
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[')
      inPorts = line.rfind("[Software\\\\Wine\\\\Ports]", 0) == 0;
    if (inPorts && line.rfind(printer, 0) == 0) {
      line = printer + "\"" + RegQuote(dir + "/com2") + "\"";
      ++rewritten;
      if (!keep) continue;
    } else if (inPorts && line.rfind(scale, 0) == 0) {
      line = scale + "\"" + RegQuote(dir + "/com6") + "\"";
      ++rewritten;
      if (!keep) continue;
    }
    out += line + "\n";
  }
  if (rewritten != 2)
    throw std::runtime_error(
        "WineRig: the template's system.reg maps no COM2/COM6 in "
        "[Software\\Wine\\Ports]");
  std::ofstream(systemReg, std::ios::binary | std::ios::trunc) << out;
}

// A booted prefix is about 600 MB, nine tenths of it the DLLs under
// drive_c/windows/system32 and winsxs, which Wine only maps and reads (only a
// prefix update rewrites them, and the copy is of the same Wine). Those are
// hard-linked; everything else, the registry above all, is copied.
void CopyPrefix(const fs::path& from, const fs::path& to) {
  const fs::path shared[] = {from / "drive_c/windows/system32", from / "drive_c/windows/syswow64",
                             from / "drive_c/windows/winsxs"};
  fs::create_directory(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& src = it->path();
    fs::path dst = to / src.lexically_relative(from);  // relative() would follow links
    if (it->is_symlink()) {
      fs::copy_symlink(src, dst);
    } else if (it->is_directory()) {
      fs::create_directory(dst, src);
    } else {
      bool link = false;
      for (const fs::path& dir : shared) {
        auto rel = src.lexically_relative(dir);
        if (!rel.empty() && *rel.begin() != "..") link = true;
      }
      if (link)
        fs::create_hard_link(src, dst);
      else {
        fs::copy_file(src, dst);
        fs::last_write_time(dst, fs::last_write_time(src));
      }
    }
  }
}

struct Child {
  pid_t pid = -1;
  int in = -1;   // its stdin (ours to write), or -1
  int out = -1;  // its stdout (ours to read)
};

// Starts argv with the rig's Wine environment in cwd; stderr goes to errPath.
Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& cwd, const std::string& errPath, bool withStdin,
            bool captureStdout) {
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  if (withStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (captureStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Its own process group, so a time-out can kill Wine's whole launcher chain.
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(withStdin ? inPipe[0] : devnull, 0);
    ::dup2(captureStdout ? outPipe[1] : devnull, 1);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(err >= 0 ? err : devnull, 2);
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  ::setpgid(pid, pid);
  Child c;
  c.pid = pid;
  if (withStdin) {
    ::close(inPipe[0]);
    c.in = inPipe[1];
  }
  if (captureStdout) {
    ::close(outPipe[1]);
    c.out = outPipe[0];
  }
  return c;
}

// Waits for the child until the deadline; kills its group when it is late.
// Returns its exit code, or -1 when it had to be killed.
int Reap(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return -1;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reads what fd has until it closes or the deadline passes; false on time-out.
bool ReadAll(int fd, std::string* text, Clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

std::string StripCr(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

}  // namespace

int Width() { return Is64() ? 64 : 32; }
std::string WineArch() { return Is64() ? "win64" : "win32"; }
// `wine` is the 32-bit loader where both are installed. It hands a 64-bit
// program to the 64-bit loader through start.exe, which now and then, on a
// loaded machine, fails with "ShellExecuteEx failed" before the program runs;
// and the hand-over costs a second process start (about 70 ms idle). So a
// 64-bit program goes to the 64-bit loader itself where it is installed.
std::string WineLoader() {
  static const char kWine64[] = "/usr/lib/wine/wine64";
  return Is64() && ::access(kWine64, X_OK) == 0 ? kWine64 : "wine";
}
std::string DllDir() {
  return EnvOr("TARVIK_DLL_DIR", Is64() ? TARVIK_DLL64_DIR_DEFAULT : TARVIK_DLL_DIR_DEFAULT);
}
std::string OtherWidthDllDir() {
  return Is64() ? TARVIK_DLL_DIR_DEFAULT : TARVIK_DLL64_DIR_DEFAULT;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> PrefixProcesses(const std::string& prefix,
                                         const std::vector<std::string>& names) {
  std::vector<std::string> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string comm = ReadText("/proc/" + pid + "/comm");
    bool named = false;
    for (const std::string& name : names) named = named || comm.rfind(name, 0) == 0;
    if (!named) continue;
    const std::string env = ReadText("/proc/" + pid + "/environ");
    if (env.find("WINEPREFIX=" + prefix + '\0') == std::string::npos) continue;
    pids.push_back(pid);
  }
  return pids;
}

struct WineRig::State {
  std::string dir, prefix, dllDir, errLog;
  bool ports = true;  // COM2 and COM6 mapped
  std::vector<std::string> env;
  bool serverUp = false;
  std::vector<std::shared_ptr<void>> devices;  // given with Own()

  void Server(const char* flag) {
    Child c = Spawn({"wineserver", flag}, env, dir, "/dev/null", false, false);
    // -p detaches a server and returns; -k and -w return once it has gone.
    Reap(c.pid, Clock::now() + std::chrono::seconds(30));
  }

  // A server's first Wine program starts Wine's device services, which make
  // the COM links from the registry while that program already runs: a
  // tarvikctl that came first could find no COM6 (error 2). One program
  // first, then the links, so every test's first call finds its ports. The
  // program stays until the links are there: `set /p` waits for a line on
  // its stdin, which gets none, and closing it ends the program. It is cmd
  // through `wine` as it always was here: a 64-bit cmd from the 64-bit
  // loader that ended at once (`cmd /c exit`) left a server without its
  // links for 30 s now and then under load (three rigs in a day's runs).
  void StartServices() {
    Child c = Spawn({"wine", "cmd", "/c", "set /p line="}, env, dir, errLog, true, false);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string missing;
    for (std::string port : {TARVIK_PRINTER_PORT, TARVIK_SCALE_PORT}) {
      if (!ports) break;
      for (char& ch : port) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const std::string link = prefix + "/dosdevices/" + port;
      std::error_code ec;
      while (!fs::is_symlink(link, ec) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!fs::is_symlink(link, ec)) {
        missing = link;
        break;
      }
    }
    ::close(c.in);
    const int code = Reap(c.pid, Clock::now() + std::chrono::seconds(30));
    if (!missing.empty())
      throw std::runtime_error("WineRig: Wine made no " + missing +
                               " within 30 s (the first program, cmd, exited " +
                               std::to_string(code) + ")");
  }
};

struct CtlSession::Impl {
  Child child;
  std::string pending;  // read but not yet handed out
  bool dead = false;
  bool finished = false;
  int exitCode = -1;
  std::string errLog;
};

// ---------------------------------------------------------------------------

WineRig::WineRig(Ports ports) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.ports = ports == Ports::Mapped;
  // A tarvikctl that died must fail the call that writes to it, not kill
  // the test process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // The twin's environment holds only its width (CTest takes one variable
  // per test); its template is then the 64-bit one.
  std::string tmpl = Is64() ? EnvOr("TARVIK_WINE64_TEMPLATE", TARVIK_WINE64_TEMPLATE_DEFAULT)
                            : EnvOr("TARVIK_WINE_TEMPLATE", TARVIK_WINE_TEMPLATE_DEFAULT);
  s.dllDir = DllDir();
  if (tmpl.empty() || !fs::exists(tmpl + "/prefix/system.reg"))
    throw std::runtime_error("WineRig: no booted template prefix at '" + tmpl +
                             "' (TARVIK_WINE_TEMPLATE); run the tests through ctest, which "
                             "boots it first, or tests/wine/make-template.sh DIR");
  if (!fs::exists(s.dllDir + "/tarvik.dll") || !fs::exists(s.dllDir + "/tarvikctl.exe"))
    throw std::runtime_error("WineRig: no tarvik.dll and tarvikctl.exe in '" + s.dllDir +
                             "' (TARVIK_DLL_DIR); build them with make dll");

  std::string runs =
      EnvOr("TARVIK_WINE_RUNS", Is64() ? TARVIK_WINE64_RUNS_DEFAULT : TARVIK_WINE_RUNS_DEFAULT);
  if (runs.empty()) runs = fs::path(tmpl).parent_path().string() + "/runs";
  fs::create_directories(runs);
  std::string name = "rig";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
  std::string pattern = runs + "/" + name + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("WineRig: mkdtemp " + pattern);
  s.dir = fs::canonical(buf.data()).string();
  s.prefix = s.dir + "/prefix";
  s.errLog = s.dir + "/wine-stderr.log";
  fs::create_directories(dDrive());

  CopyPrefix(tmpl + "/prefix", s.prefix);
  RewritePorts(s.prefix + "/system.reg", s.dir, s.ports);
  // Old COM links would point into the template; the server re-creates them
  // from the registry at its start.
  for (const auto& entry : fs::directory_iterator(s.prefix + "/dosdevices")) {
    std::string leaf = entry.path().filename().string();
    if (leaf.rfind("com", 0) == 0 || leaf == "d:") fs::remove(entry.path());
  }
  fs::create_directory_symlink(dDrive(), s.prefix + "/dosdevices/d:");

  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("WINE", 0) == 0 || kv.rfind("DISPLAY=", 0) == 0) continue;
    s.env.push_back(kv);
  }
  s.env.push_back("WINEARCH=" + WineArch());
  s.env.push_back("WINEPREFIX=" + s.prefix);
  s.env.push_back("WINEDEBUG=-all");
  s.env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  // The server outlives each tarvikctl, so later starts are fast; its stderr
  // is discarded because it takes the first pty it opens as its terminal and
  // floods stderr on SIGHUP. The limit ends the server of a test that was
  // killed before its destructor could (the cleanup fixture also stops it).
  s.Server("-p900");
  s.serverUp = true;
  s.StartServices();
}

WineRig::~WineRig() {
  State& s = *state_;
  // Wine goes first: a simulator that closes its pty while the server still
  // holds it sends the server a SIGHUP.
  if (s.serverUp) {
    s.Server("-k");
    s.Server("-w");  // returns at once when no server is left
  }
  while (!s.devices.empty()) s.devices.pop_back();
  if (std::getenv("TARVIK_WINE_KEEP") == nullptr) {
    std::error_code ec;
    fs::remove_all(s.dir, ec);
  }
}

void WineRig::Keep(std::shared_ptr<void> device) { state_->devices.push_back(std::move(device)); }

const std::string& WineRig::dir() const { return state_->dir; }
std::string WineRig::com2Link() const { return state_->dir + "/com2"; }
std::string WineRig::com6Link() const { return state_->dir + "/com6"; }
std::string WineRig::dDrive() const { return state_->dir + "/ddrive"; }

std::string WineRig::tracePath() const {
  // The library's path is on D:, which the rig maps to dDrive().
  const std::string path = TARVIK_SCALE_TRACE_PATH;
  if (path.size() < 3 || (path[0] != 'd' && path[0] != 'D') || path.compare(1, 2, ":\\") != 0)
    throw std::logic_error("WineRig: the trace path " + path + " is not on D:");
  return dDrive() + "/" + path.substr(3);
}
std::string WineRig::dllDir() const { return state_->dllDir; }

std::string WineRig::Stage(const std::string& name, const Bytes& content, bool onD) {
  std::string path = (onD ? dDrive() : dir()) + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("WineRig: cannot write " + path);
  // What a call passes for it: tarvikctl runs in dir(), so a bare name finds it.
  return onD ? "d:\\" + name : name;
}

int WineRig::RunCtl(const std::vector<std::string>& calls, std::string* out) {
  return Run("tarvikctl.exe", calls, out);
}

int WineRig::Run(const std::string& program, const std::vector<std::string>& args,
                 std::string* out) {
  std::vector<std::string> argv = {state_->dllDir + "/" + program};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, out);
}

// Wine's own words when it could not start the program at all (seen now and
// then in a 64-bit prefix on a loaded machine, where the 32-bit loader hands
// the exe to the 64-bit one: see WineLoader): nothing of the program ran, so
// it is started once more.
static bool WineDidNotStart(int code, const std::string& text) {
  return code != 0 && text.find("Application could not be started") != std::string::npos &&
         text.find("ShellExecuteEx failed") != std::string::npos;
}

int WineRig::RunProgram(const std::vector<std::string>& program, std::string* out) {
  std::string text;
  int code = RunProgramOnce(program, &text);
  if (WineDidNotStart(code, text)) code = RunProgramOnce(program, &text);
  if (out) *out = text;
  return code;
}

int WineRig::RunProgramOnce(const std::vector<std::string>& program, std::string* out) {
  std::vector<std::string> argv = {WineLoader()};
  argv.insert(argv.end(), program.begin(), program.end());
  Child c = Spawn(argv, state_->env, state_->dir, state_->errLog, false, true);
  const int timeoutMs = CallTimeoutMs();
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string text;
  bool complete = ReadAll(c.out, &text, deadline);
  ::close(c.out);
  int code = Reap(c.pid, complete ? deadline : Clock::now());
  if (!complete) {
    ADD_FAILURE() << program[0] << " did not finish within " << timeoutMs
                  << " ms and was killed; its output so far:\n"
                  << StripCr(text);
    code = -1;
  }
  *out = StripCr(text);
  return code;
}

std::unique_ptr<CtlSession> WineRig::StartCtl() { return StartCtl({}); }

void WineRig::SetEnv(const std::string& name, const std::string& value) {
  std::vector<std::string>& env = state_->env;
  env.erase(std::remove_if(env.begin(), env.end(),
                           [&](const std::string& kv) { return kv.rfind(name + "=", 0) == 0; }),
            env.end());
  env.push_back(name + "=" + value);
}

std::string WineRig::WineErrors() const { return StripCr(ReadText(state_->errLog)); }

std::unique_ptr<CtlSession> WineRig::StartCtl(const std::vector<std::string>& options) {
  auto impl = std::make_unique<CtlSession::Impl>();
  impl->errLog = state_->errLog;
  std::vector<std::string> argv = {WineLoader(), state_->dllDir + "/tarvikctl.exe"};
  argv.insert(argv.end(), options.begin(), options.end());
  impl->child = Spawn(argv, state_->env, state_->dir, state_->errLog, true, true);
  auto session = std::make_unique<CtlSession>(std::move(impl));
  // Wine's start of the process and the DLL's load come before its first
  // answer (half a second idle, seconds on busy cores): taken here, with no
  // export called, so that a call a test times is the library's own time.
  session->Call("echo ready");
  return session;
}

CallResult WineRig::Parse(const std::string& line, const std::string& raw) {
  CallResult r;
  r.line = line;
  r.raw = raw;
  std::istringstream in(raw);
  std::string l;
  bool sawResult = false, imbalance = false;
  while (std::getline(in, l)) {
    if (l.find("STACK IMBALANCE") != std::string::npos) imbalance = true;
    if (l.rfind("  arg", 0) == 0) {
      // "  argN [size] = XX XX ... |text|"
      size_t open = l.find('['), eq = l.find("] = ");
      if (open == std::string::npos || eq == std::string::npos) continue;
      size_t size = std::strtoul(l.c_str() + open + 1, nullptr, 10);
      Bytes bytes;
      const char* p = l.c_str() + eq + 4;
      for (size_t i = 0; i < size; ++i) {
        char* end = nullptr;
        unsigned long v = std::strtoul(p, &end, 16);
        if (end == p) break;
        bytes.push_back(static_cast<uint8_t>(v));
        p = end;
      }
      r.buffers.push_back(bytes);
      continue;
    }
    if (sawResult || l.empty() || l[0] == ' ') continue;
    if (l.find(": not exported") != std::string::npos) continue;
    if (l.rfind("error:", 0) == 0) continue;
    size_t eq = l.rfind(" = ");
    if (eq == std::string::npos) continue;
    // Results are decimal; addr prints 0x-hex; both fit 32 bits.
    r.result = static_cast<int32_t>(std::strtoll(l.c_str() + eq + 3, nullptr, 0));
    sawResult = true;
  }
  r.bound = sawResult;
  r.stackBalanced = sawResult && !imbalance;
  return r;
}

// ---------------------------------------------------------------------------

CtlSession::CtlSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CtlSession::~CtlSession() {
  if (!impl_->finished) Finish();
}

CallResult CtlSession::Call(const std::string& line) {
  Impl& s = *impl_;
  if (s.dead || s.finished) {
    ADD_FAILURE() << "tarvikctl is no longer running; not sent: " << line;
    return WineRig::Parse(line, "");
  }
  // The echo after the call marks where the call's answer ends.
  std::string send = line + "\necho " + kDoneMark + "\n";
  const char* p = send.data();
  size_t left = send.size();
  while (left > 0) {
    ssize_t n = ::write(s.child.in, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s.dead = true;
      ADD_FAILURE() << "tarvikctl's stdin closed; not sent: " << line;
      return WineRig::Parse(line, "");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }

  auto deadline = Clock::now() + std::chrono::milliseconds(CallTimeoutMs());
  std::string mark = std::string(kDoneMark) + "\n";
  for (;;) {
    std::string clean = StripCr(s.pending);
    size_t at = clean.find(mark);
    if (at != std::string::npos && (at == 0 || clean[at - 1] == '\n')) {
      std::string raw = clean.substr(0, at);
      s.pending = clean.substr(at + mark.size());
      return WineRig::Parse(line, raw);
    }
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd pfd{s.child.out, POLLIN, 0};
    int ready = ms > 0 ? ::poll(&pfd, 1, ms) : 0;
    if (ready < 0 && errno == EINTR) continue;
    char buf[4096];
    ssize_t n = ready > 0 ? ::read(s.child.out, buf, sizeof buf) : 0;
    if (n > 0) {
      s.pending.append(buf, static_cast<size_t>(n));
      continue;
    }
    s.dead = true;
    std::string why = ready > 0 ? "tarvikctl ended" : "no answer within the time-out; killed";
    ::kill(-s.child.pid, SIGKILL);
    ADD_FAILURE() << why << " during: " << line << "\nits output:\n"
                  << StripCr(s.pending) << "\n(Wine's stderr: " << s.errLog
                  << ", kept with TARVIK_WINE_KEEP=1)";
    return WineRig::Parse(line, StripCr(s.pending));
  }
}

int CtlSession::Finish() {
  Impl& s = *impl_;
  if (s.finished) return s.exitCode;
  s.finished = true;
  if (s.child.in >= 0) ::close(s.child.in);
  s.child.in = -1;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  std::string rest;
  bool complete = !s.dead && ReadAll(s.child.out, &rest, deadline);
  ::close(s.child.out);
  s.child.out = -1;
  s.exitCode = Reap(s.child.pid, complete ? deadline : Clock::now());
  if (!complete && !s.dead) ADD_FAILURE() << "tarvikctl did not end after its stdin closed; killed";
  return s.exitCode;
}

}  // namespace tarvik::wine
