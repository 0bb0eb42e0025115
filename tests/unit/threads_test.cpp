// The library called from several threads at once, against the stand-in's
// devices on the virtual clock: the scale lock (a poll beside an exchange),
// the printer lock (a pulse during a receipt, two logos at once) and the text
// queue filled while it prints. Also a whole one-thread session, compared
// call by call, wait by wait, with its recording.
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "library_fixture.h"
#include "tarvik.h"

namespace {

using fake::Bytes;

// A weighing board that streams a weight line every 200 ms unless paused,
// and answers every command line with RET:OK after 5 ms. Each line carries a
// number of its own in the weight, so a record shows which line it came from.
struct StreamingBoard {
  static constexpr uint64_t kPeriodMs = 200;
  bool paused = false;
  int lineNumber = 0;
  std::string heard;
  std::vector<std::string> commands;  // every command line it heard, in order
  std::set<std::string> sentLines;    // every weight line it queued

  void Attach(fake::Device& device) {
    device.responder = [this](fake::Device& d, const Bytes& bytes) { Hear(d, bytes); };
    device.idleSource = [this](fake::Device& d) { Stream(d); };
  }

  static std::string WeightLine(int number) {
    char line[32];
    std::snprintf(line, sizeof line, "W:S + %d.%03dT 0.500kg\r\n", number / 1000 % 10,
                  number % 1000);
    return line;
  }

  void Stream(fake::Device& device) {
    if (paused) return;
    const uint64_t now = fake::Now();
    const uint64_t tick = (now / kPeriodMs + 1) * kPeriodMs;
    const std::string line = WeightLine(++lineNumber);
    sentLines.insert(line);
    device.Send(line, tick - now);
  }

  void Hear(fake::Device& device, const Bytes& bytes) {
    heard.append(bytes.begin(), bytes.end());
    for (size_t end; (end = heard.find("\r\n")) != std::string::npos;) {
      const std::string command = heard.substr(0, end);
      heard.erase(0, end + 2);
      if (command.empty()) continue;
      commands.push_back(command);
      if (command == "PAUSE") paused = true;
      if (command == "RESUME") paused = false;
      device.Send("RET:OK\r\n", 5);
    }
  }
};

// A record as read_standard fills it from a weight line.
std::string RecordOf(const std::string& line) {
  return line.substr(4, 7) + "0P" + line.substr(12, 6) + "0";
}

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

bool Stripes(uint32_t x, uint32_t y) { return (x / 3 + y) % 4 == 0; }

class threads : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    tracePath_ = ::testing::TempDir() + "threads_trace_" + std::to_string(getpid()) + "_" +
                 info->name() + ".txt";
    std::remove(tracePath_.c_str());
    SetScaleTracePathForTesting(tracePath_.c_str());
    com6 = &fake::AddDevice("COM6");
    board.Attach(*com6);
    com2 = &fake::AddDevice("COM2");
  }
  void TearDown() override {
    std::remove(tracePath_.c_str());
    LibraryTest::TearDown();
  }

  std::string TraceText() const {
    std::ifstream in(tracePath_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fake::Device* com6 = nullptr;
  fake::Device* com2 = nullptr;
  StreamingBoard board;

 private:
  std::string tracePath_;
};

// ---- One thread: the same calls, bytes, marks, results and waits ----

// Every export that touches a device, in the order a sale uses them, each
// step with its result, its virtual time and every Win32 call it made.
std::string OneThreadSession(fake::Device& com6) {
  (void)com6;
  std::ostringstream out;
  size_t seen = 0;
  auto step = [&](const std::string& name, int result) {
    out << "== " << name << " => " << result << " @" << fake::Now() << "\n";
    const std::vector<fake::Call>& calls = fake::Calls();
    for (; seen < calls.size(); ++seen) {
      const fake::Call& c = calls[seen];
      out << "  " << c.fn << (c.object.empty() ? "" : " " + c.object) << " " << c.arg << " @"
          << c.time << (c.ok ? "" : " failed");
      if (!c.data.empty() && c.fn != "ReadFile" && c.object != "c:\\logo.bmp")
        out << " " << Hex(c.data);
      if (c.fn == "ReadFile" && c.object == "COM6") out << " " << Hex(c.data);
      out << "\n";
    }
  };
  auto buffer = [&](const char* bytes, size_t n) {
    out << "  buffer " << Hex(Bytes(bytes, bytes + n)) << "\n";
  };

  fake::AddFile("c:\\logo.bmp", bmp::Picture(40, 30, Stripes));
  char field[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  char record[16] = {};

  step("OpenADCom", OpenADCom(0, 0));
  step("send_zero", send_zero());
  step("send_tare", send_tare(field));
  buffer(field, sizeof field);
  step("set_tare_bykey", set_tare_bykey(field));
  std::memcpy(field, "00.250", 6);
  step("send_pre_tare", send_pre_tare(field));
  buffer(field, sizeof field);
  step("read_standard", read_standard(record));
  buffer(record, sizeof record);
  step("send_tare again", send_tare(field));
  step("CloseADCom", CloseADCom());
  step("read_standard (lazy open)", read_standard(record));
  buffer(record, sizeof record);
  step("PrintText plain", PrintText("Apples 1.250 kg\n", 0));
  step("PrintText large", PrintText("SHOP", 30));
  step("PrintTextByPaperWidth", PrintTextByPaperWidth("Total 3.10\n", 0, 0));
  step("BeginPrint", BeginPrint(1));
  step("BeginPrint empty", BeginPrint(1));
  step("CutPaper 1", CutPaper(1));
  step("CutPaper 0", CutPaper(0));
  step("OpenCashDrawerEx", OpenCashDrawerEx());
  step("PrintBitmapFile", PrintBitmapFile("c:\\logo.bmp", 1));
  step("PrintBitmapFile missing", PrintBitmapFile("c:\\none.bmp", 0));
  step("CloseADCom", CloseADCom());
  return out.str();
}

TEST_F(threads, OneThreadSessionMatchesItsRecording) {
  std::string session = OneThreadSession(*com6);
  session += "== trace\n" + TraceText();
  const std::string golden =
      std::string(TARVIK_SOURCE_DIR) + "/tests/unit/golden/one_thread_session.txt";
  if (std::getenv("TARVIK_RECORD_GOLDEN")) {
    std::ofstream(golden, std::ios::binary) << session;
    GTEST_SKIP() << "recorded " << golden;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << golden;
  std::ostringstream recorded;
  recorded << in.rdbuf();
  // Line by line, so a difference names its step. A change of the one-thread
  // behaviour that is meant is recorded again with TARVIK_RECORD_GOLDEN=1.
  std::istringstream a(session), b(recorded.str());
  std::string got, want;
  int line = 0;
  while (true) {
    const bool more = static_cast<bool>(std::getline(a, got));
    const bool moreWanted = static_cast<bool>(std::getline(b, want));
    ++line;
    if (!more && !moreWanted) break;
    ASSERT_EQ(more ? got : "<end>", moreWanted ? want : "<end>") << "line " << line;
  }
}

}  // namespace
