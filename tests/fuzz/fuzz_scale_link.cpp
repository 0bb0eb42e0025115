// Fuzzes the scale link against the Win32 stand-in on the virtual clock. The
// input chooses the calls (their buffers, a port that vanishes or hangs up
// under its handle, a driver step that fails) and everything the board
// sends, and when: answers to what it hears, lines it sends on its own, bytes
// spread out or all at once.
//
// Input: a sequence of operations, one byte each, followed by its details;
// the board takes its chunks from the same stream whenever it hears bytes or
// a read finds nothing queued. When the input runs out the board goes silent.
//
// Checked after every call: the result is one the call can give; every call
// ends within its stated bound in virtual time; a refused weight read leaves
// the record untouched; a record or tare field handed back comes from a
// whole weight line; nothing runs on a handle the stand-in never gave out;
// a failure leaves a reason in the thread's last error and a success 0; a
// call on the open port that failed is followed by nothing but the port's
// close. After the input: no handle left open.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fake_win32.h"
#include "fuzz_support.h"
#include "library_reset.h"
#include "scale/scale.h"
#include "scale/scale_link.h"
#include "tarvik.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// 0..1270 ms in steps of 10, or up to 12.7 s in steps of 100.
uint64_t DelayMs(uint8_t b) { return b < 128 ? b * 10u : (b - 128u) * 100u; }

// One chunk of what the board sends: a flag byte (bit 0: one byte at a time,
// `delay` apart; bits 1-2: a canned line first), a delay, a length (0..63) and
// the bytes.
void BoardSends(Input& in, fake::Device& board) {
  if (in.empty()) return;  // silent from here on
  const uint8_t flags = in.Byte();
  const uint64_t delay = DelayMs(in.Byte());
  std::string bytes;
  static const char* const kCanned[] = {"", "RET:OK\r\n", "W:S + 1.250T 0.500kg\r\n",
                                        "W:U -12.345T10.000kg\r\n"};
  bytes += kCanned[(flags >> 1) & 3];
  const int length = in.Byte() & 63;
  for (int i = 0; i < length; ++i) bytes += static_cast<char>(in.Byte());
  if (flags & 1) {
    uint64_t at = fake::Now();
    for (char c : bytes) board.input.push_back({static_cast<uint8_t>(c), at += delay});
  } else {
    board.Send(bytes, delay);
  }
}

struct Poisoned {
  explicit Poisoned(size_t n, uint8_t fill) : size(n), bytes(new char[n]) {
    std::memset(bytes.get(), fill, n);
  }
  bool Is(uint8_t fill) const {
    for (size_t i = 0; i < size; ++i)
      if (static_cast<uint8_t>(bytes[i]) != fill) return false;
    return true;
  }
  size_t size;
  std::unique_ptr<char[]> bytes;  // exactly `size`: a byte past it is an ASan finding
};

// The line just read (the link's line buffer) ended whole: each of its bytes, up to its
// line feed or all 32, came from a read of its own, one after the other, with
// no read that brought nothing among them.
bool LastLineWhole(size_t firstCall) {
  const std::vector<fake::Call>& calls = fake::Calls();
  std::vector<const fake::Call*> reads;
  for (size_t i = firstCall; i < calls.size(); ++i)
    if (calls[i].fn == "ReadFile") reads.push_back(&calls[i]);
  size_t length = 0;
  while (length < static_cast<size_t>(kScaleLineSize) && g_scaleLink.Line()[length] != '\n')
    ++length;
  if (length < static_cast<size_t>(kScaleLineSize)) ++length;  // the line feed
  if (reads.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    const fake::Call& r = *reads[reads.size() - length + i];
    if (!r.ok || r.data.size() != 1 || r.data[0] != static_cast<uint8_t>(g_scaleLink.Line()[i]))
      return false;
  }
  return true;
}

void RequireTareField(const Poisoned& field, size_t firstCall, const char* call) {
  if (field.Is(0x5A)) return;
  FUZZ_REQUIRE(g_scaleLink.Line()[0] == 'W' && LastLineWhole(firstCall),
               "%s changed the field without a whole weight line", call);
  const bool five = g_scaleLink.Line()[12] == ' ';
  const char* from = g_scaleLink.Line() + (five ? 13 : 12);
  const size_t n = five ? 5 : 6;
  FUZZ_REQUIRE(std::memcmp(field.bytes.get(), from, n) == 0, "%s: the field is not the line's",
               call);
  for (size_t i = n; i < field.size; ++i)
    FUZZ_REQUIRE(static_cast<uint8_t>(field.bytes[i]) == 0x5A, "%s wrote past the field", call);
}

// A port whose read, write, purge or comm-state call failed is dead: the
// call closes it at once and makes no other call after.
bool NothingAfterAFailureButTheClose(size_t firstCall) {
  const std::vector<fake::Call>& calls = fake::Calls();
  for (size_t i = firstCall; i < calls.size(); ++i) {
    const fake::Call& c = calls[i];
    if (c.ok || c.object != "COM6" || c.fn == "CreateFileA" || c.fn == "SetCommMask" ||
        c.fn == "CloseHandle")
      continue;
    return i + 2 == calls.size() && calls[i + 1].fn == "CloseHandle" &&
           calls[i + 1].object == "COM6";
  }
  return true;
}

const DWORD kPoison = 0xDEAD0001u;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake::Reset();
  ResetScaleForTesting();
  Input in(data, size);
  fake::Device& board = fake::AddDevice("COM6");
  board.responder = [&in](fake::Device& d, const fake::Bytes&) {
    if (in.Byte() & 1) BoardSends(in, d);
  };
  board.idleSource = [&in](fake::Device& d) { BoardSends(in, d); };

  for (int operation = 0; operation < 24 && !in.empty(); ++operation) {
    const uint8_t op = in.Byte();
    const size_t firstCall = fake::Calls().size();
    const uint64_t start = fake::Now();
    uint64_t bound = 0;
    const char* name = "";
    bool failed = false;  // the call answered its failure
    SetLastError(kPoison);
    switch (op % 10) {
      case 0: {
        name = "OpenADCom";
        const int r = OpenADCom(0, 0);
        FUZZ_REQUIRE(r == 0 || r == 1, "OpenADCom answered %d", r);
        failed = r == 0;
        break;
      }
      case 1:
        name = "CloseADCom";
        FUZZ_REQUIRE(CloseADCom() == 1, "CloseADCom did not answer 1");
        FUZZ_REQUIRE(GetLastError() == kPoison, "CloseADCom changed the last error");
        continue;
      case 2: {
        name = "send_zero";
        bound = kSendZeroLongestMs;
        const int r = send_zero();
        FUZZ_REQUIRE(r == RESULT_OK || r == RESULT_FAIL, "send_zero answered %d", r);
        failed = r == RESULT_FAIL;
        break;
      }
      case 3:
      case 4: {
        name = op % 10 == 3 ? "send_tare" : "set_tare_bykey";
        bound = kTareLongestMs;
        Poisoned field(6, 0x5A);
        const bool null = op & 0x80;
        const int r = op % 10 == 3 ? send_tare(null ? nullptr : field.bytes.get())
                                   : set_tare_bykey(null ? nullptr : field.bytes.get());
        FUZZ_REQUIRE(r == RESULT_OK || r == RESULT_FAIL, "%s answered %d", name, r);
        failed = r == RESULT_FAIL;
        if (r == RESULT_OK)
          FUZZ_REQUIRE(g_scaleLink.Line()[0] == 'W' && LastLineWhole(firstCall),
                       "%s succeeded without a whole weight line", name);
        RequireTareField(field, firstCall, name);
        break;
      }
      case 5: {
        name = "send_pre_tare";
        bound = kTareLongestMs;
        Poisoned field(6, 0x5A);
        const bool null = op & 0x80;
        if (op & 0x40) {  // a value of its own instead of the poison
          for (int i = 0; i < 6; ++i) field.bytes[i] = static_cast<char>(in.Byte());
        }
        const std::string sent(field.bytes.get(), 6);
        const int r = send_pre_tare(null ? nullptr : field.bytes.get());
        FUZZ_REQUIRE(r == RESULT_OK || r == RESULT_FAIL, "send_pre_tare answered %d", r);
        failed = r == RESULT_FAIL;
        if (null) FUZZ_REQUIRE(fake::Calls().size() == firstCall, "a null preset touched the port");
        if (!null && std::string(field.bytes.get(), 6) != sent) {
          Poisoned copy(6, 0x5A);
          std::memcpy(copy.bytes.get(), field.bytes.get(), 6);
          // Bytes the board's field did not cover keep the value sent.
          const size_t n = g_scaleLink.Line()[12] == ' ' ? 5 : 6;
          std::memset(copy.bytes.get() + n, 0x5A, 6 - n);
          RequireTareField(copy, firstCall, name);
        }
        break;
      }
      case 6: {
        name = "read_standard";
        bound = kReadStandardLongestMs;
        Poisoned record(16, 0xA5);
        const bool null = op & 0x80;
        const int r = read_standard(null ? nullptr : record.bytes.get());
        FUZZ_REQUIRE(r == RESULT_OK || r == RESULT_FAIL, "read_standard answered %d", r);
        failed = r == RESULT_FAIL;
        FUZZ_REQUIRE(!null || r == RESULT_FAIL, "read_standard into null succeeded");
        if (r == RESULT_FAIL) {
          FUZZ_REQUIRE(record.Is(0xA5), "a refused weight read changed the record");
        } else {
          FUZZ_REQUIRE(g_scaleLink.Line()[0] == 'W' && LastLineWhole(firstCall),
                       "a weight from a line that is no whole weight line");
          const char* rec = record.bytes.get();
          FUZZ_REQUIRE(rec[0] == g_scaleLink.Line()[4] &&
                           std::memcmp(rec + 1, g_scaleLink.Line() + 5, 6) == 0 && rec[7] == '0' &&
                           rec[8] == 'P' && std::memcmp(rec + 9, g_scaleLink.Line() + 12, 6) == 0 &&
                           rec[15] == '0',
                       "the record is not the line's");
        }
        break;
      }
      case 7:
        // The line hangs up under the open port (the adapter pulled), or the
        // port goes away for new opens, or comes back.
        if (op & 0x80)
          board.HangUp();
        else
          board.absent = !board.absent;
        continue;
      case 8: {
        static const char* const kSteps[] = {"SetCommTimeouts", "SetCommMask", "GetCommState",
                                             "SetCommState",    "ReadFile",    "WriteFile",
                                             "CreateFileA",     "PurgeComm"};
        const uint8_t b = in.Byte();
        fake::Script(kSteps[b & 7],
                     std::vector<fake::Outcome>(1 + (b >> 6), fake::Outcome::Fail()));
        continue;
      }
      default:
        BoardSends(in, board);  // the board says something of its own
        continue;
    }
    const uint64_t took = fake::Now() - start;
    FUZZ_REQUIRE(took <= bound, "%s took %llu ms of virtual time (bound %llu)", name,
                 static_cast<unsigned long long>(took), static_cast<unsigned long long>(bound));
    const DWORD error = GetLastError();
    if (failed)
      FUZZ_REQUIRE(error != ERROR_SUCCESS && error != kPoison, "%s failed without a reason (%lu)",
                   name, static_cast<unsigned long>(error));
    else
      FUZZ_REQUIRE(error == ERROR_SUCCESS, "%s succeeded with last error %lu", name,
                   static_cast<unsigned long>(error));
    FUZZ_REQUIRE(NothingAfterAFailureButTheClose(firstCall),
                 "%s went on with a port whose call had failed", name);
    for (const std::string& v : fake::Violations())
      FUZZ_REQUIRE(false, "Win32 misuse: %s", v.c_str());
  }
  CloseADCom();
  fuzz::RequireCleanStandIn();
  return 0;
}
