// The two simulator tools as a person or a script drives them: option values
// they cannot take are refused, and commands on stdin change what the board
// streams and what the printer reports, with a status line on each change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

// A file that cannot be opened reads as an empty string, so WaitForOutput can start polling before
// the child has created out.txt.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A tool running with a pipe on its stdin and its stdout and stderr in files.
class Tool {
 public:
  Tool(const std::vector<std::string>& args, const std::string& dir)
      : out_(dir + "/out.txt"), err_(dir + "/err.txt") {
    int in[2];
    if (::pipe(in) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    stdin_ = in[1];
  }
  ~Tool() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void Say(const std::string& line) {
    ASSERT_EQ(::write(stdin_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The exit code, or -1 when it has not ended within ms.
  int Wait(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // True once stdout holds `text` (false after ms).
  // `from`: where in the output to start looking, so that a line the tool
  // printed before a change is not taken for the line the change prints.
  bool WaitForOutput(const std::string& text, int ms, size_t from = 0) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      if (out().find(text, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string out() const { return ReadFile(out_); }
  std::string err() const { return ReadFile(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool waited_ = false;
};

class SimToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvik-tools-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, and dir_ takes the name
    // only after it succeeds.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SimToolsTest, BoardRefusesValuesItCannotTake) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--weight", "abc"}, "--weight takes kilograms, 0 to 99.999"},
      {{"--weight", "100"}, "--weight takes kilograms, 0 to 99.999"},
      {{"--tare", "1.2345"}, "--tare takes kilograms, 0 to 99.999"},
      {{"--tare", "-1"}, "--tare takes kilograms, 0 to 99.999"},
      {{"--period", "x"}, "--period takes 10 to 60000 milliseconds"},
      {{"--period", "0"}, "--period takes 10 to 60000 milliseconds"},
      {{"--late", "5s"}, "--late takes 0 to 600000 milliseconds"},
      {{"--fault-rate", "2"}, "--fault-rate takes 0 to 1"},
      {{"--fault-seed", "x"}, "--fault-seed takes a whole number"},
      {{"--weight"}, "--weight needs a value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {BOARD_TOOL, "--link", dir_ + "/com6"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Tool board(args, dir_);
    EXPECT_EQ(board.Wait(5000), 2) << c.message;
    EXPECT_EQ(board.err().rfind("tarvik-scale-board-sim: " + c.message + "\n", 0), 0u)
        << board.err();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/com6"))) << "no port made";
  }
}

TEST_F(SimToolsTest, BoardFollowsStdinAndSaysSo) {
  Tool board({BOARD_TOOL, "--link", dir_ + "/com6", "--weight", "1.5", "--period", "20"}, dir_);
  ASSERT_TRUE(board.WaitForOutput("weight 1.500 kg, tare 0.000 kg, net 1.500 kg, stable\n", 5000))
      << board.out();
  const int port = ::open((dir_ + "/com6").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(port, 0);
  board.Say("weight 1.25\ntare 0.3\nunstable\nweight x\n");
  ASSERT_TRUE(board.WaitForOutput("weight 1.250 kg, tare 0.300 kg, net 0.950 kg, unstable\n", 5000))
      << board.out();
  EXPECT_NE(board.out().find("weight takes kilograms"), std::string::npos);
  // What it streams now.
  std::string got;
  for (const auto until = Clock::now() + std::chrono::seconds(3);
       got.find("W:U + 0.950T 0.300kg\r\n") == std::string::npos && Clock::now() < until;) {
    char buf[256];
    const ssize_t n = ::read(port, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(got.find("W:U + 0.950T 0.300kg\r\n"), std::string::npos) << got;
  // A command from the host is a change too (in motion the board zeroes nothing).
  // The same line stood in the output before "unstable": look past it.
  const size_t before = board.out().size();
  board.Say("stable\n");
  ASSERT_TRUE(
      board.WaitForOutput("weight 1.250 kg, tare 0.300 kg, net 0.950 kg, stable\n", 5000, before))
      << board.out();
  ASSERT_EQ(::write(port, "ZERO\r\n", 6), 6);
  EXPECT_TRUE(
      board.WaitForOutput("weight 0.000 kg, tare 0.300 kg, net -0.300 kg, stable\n", 5000))
      << board.out();
  board.Say("quit\n");
  EXPECT_EQ(board.Wait(5000), 0);
  const std::string out = board.out();
  EXPECT_NE(out.find("stopped after "), std::string::npos) << out;
  EXPECT_NE(out.find("1 command(s) (ZERO 1)"), std::string::npos) << out;
  ::close(port);
}

TEST_F(SimToolsTest, PrinterWritesAReceiptPerCutAndTakesDrawerCommands) {
  const std::string out = dir_ + "/paper";
  Tool printer({PRINTER_TOOL, "--link", dir_ + "/com2", "--out", out, "--quiet-ms", "50"}, dir_);
  ASSERT_TRUE(printer.WaitForOutput("printer on ", 5000)) << printer.err();
  const int port = ::open((dir_ + "/com2").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(port, 0);
  const std::string bytes =
      "one\n\x1bi\x1bp\x00\x19\xfa"
      "two\n\x1dV\x00"s;
  ASSERT_EQ(::write(port, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(printer.WaitForOutput("2 receipt(s) cut, 1 drawer pulse(s), drawer open", 5000))
      << printer.out();
  printer.Say("close\n");
  ASSERT_TRUE(printer.WaitForOutput("drawer closed", 5000)) << printer.out();
  printer.Say("quit\n");
  EXPECT_EQ(printer.Wait(5000), 0) << printer.err();
  for (const char* name :
       {"receipt-0001.png", "receipt-0002.png", "receipt.png", "received.bin", "printer.log"})
    EXPECT_TRUE(fs::exists(out + "/" + name)) << name;
  EXPECT_EQ(
      ReadFile(out + "/printed.txt"),
      "== receipt 1 (5 mm)\n  one\n-- drawer pulse\n-- cut\n== receipt 2 (5 mm)\n  two\n-- cut\n");
  EXPECT_EQ(ReadFile(out + "/received.bin"), bytes);
  ::close(port);

  // Rendered again from the saved bytes, the same receipts come out.
  Tool again({PRINTER_TOOL, "--render", out + "/received.bin", "--out", dir_ + "/again"}, dir_);
  EXPECT_EQ(again.Wait(5000), 0) << again.err();
  for (const char* name : {"printed.txt", "receipt-0001.png", "receipt-0002.png", "receipt.png"})
    EXPECT_EQ(ReadFile(dir_ + "/again/" + name), ReadFile(out + "/" + name)) << name;
}

// The printer's switches on stdin, and the line's flow control it was
// started with: what it says, and what a host on the line sees.
TEST_F(SimToolsTest, PrinterTakesItsConditionFromStdinAndHoldsAFlowControlledLine) {
  Tool printer(
      {PRINTER_TOOL, "--link", dir_ + "/com2", "--out", dir_ + "/paper", "--flow", "xonxoff"},
      dir_);
  ASSERT_TRUE(printer.WaitForOutput("flow control xonxoff", 5000))
      << printer.out() << printer.err();
  const int port = ::open((dir_ + "/com2").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(port, 0);
  printer.Say("near-end\n");
  ASSERT_TRUE(printer.WaitForOutput("paper near its end", 5000)) << printer.out();
  printer.Say("cover-open\n");
  ASSERT_TRUE(printer.WaitForOutput("cover open, flow control xonxoff, holding the line", 5000))
      << printer.out();
  EXPECT_EQ(::write(port, "x", 1), -1) << "a held line takes nothing";
  printer.Say("flow none\n");
  ASSERT_TRUE(printer.WaitForOutput("cover open, flow control none;", 5000)) << printer.out();
  ASSERT_EQ(::write(port, "lost\n", 5), 5);
  ASSERT_TRUE(printer.WaitForOutput("5 bytes lost", 5000)) << printer.out();
  printer.Say("frobnicate\n");
  ASSERT_TRUE(printer.WaitForOutput("unknown command 'frobnicate'", 5000)) << printer.out();
  printer.Say("quit\n");
  EXPECT_EQ(printer.Wait(5000), 0) << printer.err();
  EXPECT_EQ(ReadFile(dir_ + "/paper/printed.txt"),
            "== not cut yet\n  [lost: 5 bytes, cover open]\n");
  ::close(port);
}

// What rig-up's fault commands come down to: the board's answer to every
// ZERO from now on (refused, late, none, then RET:OK again), and each
// tool's link bent so the port will not open, then back.
TEST_F(SimToolsTest, BoardAnswersAsToldFromNowOnAndEachToolBendsItsLink) {
  Tool board({BOARD_TOOL, "--link", dir_ + "/com6", "--no-stream"}, dir_);
  ASSERT_TRUE(board.WaitForOutput("stable, not streaming\n", 5000)) << board.out();
  const int port = ::open((dir_ + "/com6").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(port, 0);
  // The answer to one ZERO and how long it took.
  auto zero = [&](int waitMs, long* tookMs) {
    ::tcflush(port, TCIFLUSH);
    const auto start = Clock::now();
    EXPECT_EQ(::write(port, "ZERO\r\n", 6), 6);
    std::string got;
    while (got.find('\n') == std::string::npos &&
           Clock::now() < start + std::chrono::milliseconds(waitMs)) {
      char buf[64];
      const ssize_t n = ::read(port, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *tookMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return got;
  };
  long took = 0;
  struct Step {
    const char* command;
    const char* status;  // the status line's end after it
    const char* answer;  // to the ZEROs after it ("" for none within the wait)
    long atLeastMs;
  } steps[] = {
      {"refuse", "not streaming, answers RET:ERR\\r\\n\n", "RET:ERR\r\n", 0},
      {"status", "answers RET:ERR\\r\\n\n", "RET:ERR\r\n", 0},  // from now on, not once
      {"late 400", "answers RET:ERR\\r\\n, answers 400 ms late\n", "RET:ERR\r\n", 380},
      {"answer", "stable, not streaming\n", "RET:OK\r\n", 0},
      {"silent", "not streaming, answers nothing\n", "", 0},
  };
  // What a command printed, after what came before it.
  auto told = [](Tool& tool, const std::string& command, const std::string& text) {
    const size_t from = tool.out().size();
    tool.Say(command + "\n");
    for (const auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
      if (tool.out().find(text, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  for (const Step& step : steps) {
    if (step.status)
      ASSERT_TRUE(told(board, step.command, step.status)) << step.command << "\n" << board.out();
    else
      board.Say(std::string(step.command) + "\n");
    EXPECT_EQ(zero(1000, &took), step.answer) << step.command;
    EXPECT_GE(took, step.atLeastMs) << step.command;
  }
  ASSERT_TRUE(told(board, "late x", "late takes 0 to 600000 milliseconds")) << board.out();

  fs::create_directory(dir_ + "/printer");  // its own out.txt and err.txt
  Tool printer({PRINTER_TOOL, "--link", dir_ + "/com2", "--out", dir_ + "/paper"},
               dir_ + "/printer");
  ASSERT_TRUE(printer.WaitForOutput("files in", 5000)) << printer.out();
  for (Tool* tool : {&board, &printer}) {
    const std::string link = dir_ + (tool == &board ? "/com6" : "/com2");
    const std::string pts = fs::read_symlink(link).string();
    ASSERT_TRUE(told(*tool, "port absent", "port absent: " + link + "\n")) << tool->out();
    EXPECT_TRUE(fs::is_directory(link)) << link << " -> " << fs::read_symlink(link);
    ASSERT_TRUE(told(*tool, "port present", "port present: " + link + "\n")) << tool->out();
    EXPECT_EQ(fs::read_symlink(link).string(), pts);
    tool->Say("quit\n");
    EXPECT_EQ(tool->Wait(5000), 0) << tool->err();
  }
  ::close(port);
}

}  // namespace
