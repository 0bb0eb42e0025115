// The simulated weighing board: the other end of the library's COM6.
//
// It runs a thread of its own that reads commands from the line, answers
// them, and streams weight lines while it is not paused. Everything it does
// can be set or scripted from a test between two calls of the library, and
// it keeps a record of every command it got and what it answered.
//
// Commands it understands (ASCII; CR and LF between commands are skipped):
//   "PAUSE\r\n"                  stop streaming; answer the command reply
//   "ZERO\r\n"                   gross weight to 0
//   "\r\nTARE\r\n"               tare := gross weight
//   "\r\nYTARE" v v v v v v "\r\n"  tare := the six value bytes read as kg
//                                  (" 0.500", "10.000"); anything else is
//                                  answered "RET:ERR\r\n" and changes nothing
//   "RESUME\r\n"                 answer, then stream again
// Every command is answered with one line, "RET:OK\r\n" unless scripted
// otherwise; a command whose reply is not "RET:OK\r\n" changes nothing.
// An unknown line, or a command left incomplete (a bare line end included)
// for kCommandGapMs, is recorded as "?" and answered "RET:ERR\r\n".
//
// Weight line (22 bytes), every period while streaming:
//
//   W:S + 1.250T 0.500kg\r\n
//   0123456789012345678901
//
//   0      'W'
//   1      ':'
//   2      'S' stable, 'U' unstable
//   3      ' '
//   4      sign of the net weight, '+' or '-'
//   5..10  net weight (gross - tare) in kg, "%6.3f" of its magnitude
//   11     'T'
//   12..17 tare in kg, "%6.3f": a space at 12 below 10 kg
//   18..19 "kg"
//   20..21 CR LF
//
// Weights are held in grams, 0 to 99999. Noise lines start with '#' and long
// lines with 'L', so neither is ever taken for a weight line.
//
// Run-time control: every setter below may be called from any thread while
// the board runs (a test, the tool's command line on stdin, a web panel); the
// next weight line shows the change. The gross weight is what the board reads
// now: ZERO makes it read 0 and TARE takes it as the tare, and each later
// SetGross is read as it is set, so a host can zero, tare and weigh a real
// weight in one session. Status() is one consistent snapshot; its `changes`
// counter grows whenever anything in it but the line count changes (a
// setter, a command from the line), so a watcher can wait for the next change
// with WaitForChange instead of polling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_line.h"
#include "tarvik_contract.h"

namespace tarvik::sim {

class PtyDevice;  // pty_device.h: the simulator programs' transport

// How the board answers one command.
struct BoardReply {
  std::string text = TARVIK_BOARD_REPLY_OK;  // "" : no answer at all (silence)
  int delayMs = 0;                           // a late answer
  std::vector<std::string> before;           // lines sent first (noise, long lines)
};

// One command as the board got it, and what it did.
struct BoardCommand {
  std::string name;      // "PAUSE", "ZERO", "TARE", "YTARE", "RESUME" or "?" (unknown)
  std::string value;     // the six value bytes of YTARE; the unknown line's text
  BoardReply reply;      // what it answered
  bool replyOk = false;  // the first line it sent after the command was "RET:OK\r\n"
  bool applied = false;  // the command changed the board's state
  int grossAfter = 0;    // grams, after the command
  int tareAfter = 0;
};

// What the board does and shows at one moment.
struct BoardStatus {
  uint64_t changes = 0;  // grows by at least one on every change of the fields below
  int gross = 0;         // grams
  int tare = 0;
  int net = 0;  // gross - tare, may be negative
  bool stable = true;
  bool silent = false;    // unplugged: sends nothing, hears nothing
  bool noise = false;     // a noise line before every weight line
  bool streaming = true;  // off: no weight lines even after RESUME
  bool paused = false;    // between the host's PAUSE and RESUME
  int periodMs = 100;
  std::string line;            // the weight line it sends now
  size_t commands = 0;         // commands handled since the start (or ClearRecord)
  std::string lastCommand;     // "ZERO", "TARE", "YTARE  0.500", "?" ...; "" before the first
  std::string lastReply;       // what it answered to it (raw bytes, "" for silence)
  size_t scriptedReplies = 0;  // one-shot answers not used yet
  uint64_t linesSent = 0;      // weight lines queued since the start
  uint64_t bytesReceived = 0;
};

class ScaleBoard {
 public:
  enum class Link {
    MakePty,     // path: a link to point at a new pty's slave (see PtyDevice)
    OpenDevice,  // path: an existing tty, opened and set raw at 9600 8N1
  };

  static constexpr const char* kOk = TARVIK_BOARD_REPLY_OK;
  static constexpr const char* kError = "RET:ERR\r\n";
  // A command still incomplete this long after its last byte is answered
  // kError and forgotten. The library sends a preset tare in three writes
  // with a trace mark on D: between them, and a loaded machine can hold its
  // process that long between two of them: 50 ms turned one preset in a few
  // hundred into a refusal. An answer this late still comes well inside the
  // library's 2 s read.
  static constexpr int kCommandGapMs = 250;

  // On a pty or a tty (scale_board_pty.cpp; not in the virtual-terminal DLL).
  explicit ScaleBoard(const std::string& path, Link link = Link::MakePty);
  // On any line: the board owns it, and reads and writes it from its own thread.
  explicit ScaleBoard(std::unique_ptr<DeviceLine> line);
  ~ScaleBoard();
  ScaleBoard(const ScaleBoard&) = delete;
  ScaleBoard& operator=(const ScaleBoard&) = delete;

  // The pty in MakePty mode (to make the port vanish: pty()->SetState), else null.
  PtyDevice* pty() { return pty_; }

  // ---- What the weight lines show ----
  void SetGross(int grams);  // the weight the board reads, clamped to 0..99999
  void SetTare(int grams);
  void SetStable(bool stable);
  // Unplugged: no weight lines and no answers; bytes from the line are
  // recorded but not understood, and answers still due are dropped. Plugged
  // back, the board starts from an empty command buffer and streams again
  // unless the host had paused it.
  void SetSilent(bool silent);
  // A noise line ("#noise\r\n") before every weight line.
  void SetNoise(bool on);
  int gross();
  int tare();
  // The weight line the board would send now.
  std::string WeightLine();
  // The tare field of a line (bytes 12..17) for a tare in grams.
  static std::string TareField(int grams);
  static std::string FormatLine(int gross, int tare, bool stable);

  // ---- Answers ----
  // The answer to ZERO, TARE and YTARE from now on.
  void SetReply(const BoardReply& reply);
  // One-shot answers for the next ZERO/TARE/YTARE commands, in order; they
  // take precedence over SetReply and random faults.
  void ScriptReplies(const std::vector<BoardReply>& replies);
  // The answer to PAUSE and RESUME (default "RET:OK\r\n").
  void SetPauseResumeReply(const std::string& text);

  // ---- Stream ----
  void SetStreaming(bool on);  // off: no weight lines at all, even after RESUME
  void SetPeriodMs(int ms);    // default 100
  // Lines sent once, in order, in the stream before the next weight lines.
  void InjectLines(const std::vector<std::string>& lines);
  bool paused();

  // ---- Watching ----
  BoardStatus Status();
  // True as soon as Status().changes differs from `seen` (false after timeoutMs).
  bool WaitForChange(uint64_t seen, int timeoutMs);

  // Random faults for the soak: each ZERO/TARE/YTARE answer is, with
  // probability `rate`, a wrong reply, a late one (200 to 600 ms), a noise
  // line first or a long line first; each weight line is, with probability
  // rate / 2, preceded by a noise or long line. Never silence. Reproducible
  // for one seed and one sequence of commands.
  void EnableRandomFaults(uint32_t seed, double rate);
  void DisableRandomFaults();

  // Line faults of a floating receive line or a failing board (0: off).
  // Trickle: every byte it sends (answers and weight lines) leaves alone,
  // `everyMs` after the one before.
  void SetTrickle(int everyMs);
  // Mid-line stall: each weight line stops after its first `afterBytes`
  // bytes and its rest follows `stallMs` later ("WSNG+0012", a gap, "34 ...").
  void SetMidLineStall(int afterBytes, int stallMs);

  // ---- Record ----
  std::vector<BoardCommand> Commands();
  std::vector<uint8_t> Received();  // every byte the library sent
  void ClearRecord();
  // True once at least n commands are on record (false after timeoutMs).
  bool WaitForCommands(size_t n, int timeoutMs);

 private:
  using Clock = std::chrono::steady_clock;
  struct Scheduled {
    Clock::time_point due;
    std::string bytes;
  };

  void Run();
  void Parse();                                                    // mutex held
  void Handle(const std::string& name, const std::string& value);  // mutex held
  BoardReply NextReply();                                          // mutex held
  void Queue(const BoardReply& reply, Clock::time_point now);      // mutex held
  void Flush();                                                    // mutex held
  void Changed();  // mutex held: bumps changes_, wakes watchers

  std::unique_ptr<DeviceLine> line_;
  PtyDevice* pty_ = nullptr;  // the line's pty, when it has one

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  int gross_ = 0;
  int tare_ = 0;
  bool stable_ = true;
  bool silent_ = false;
  bool noise_ = false;
  uint64_t changes_ = 0;
  uint64_t linesSent_ = 0;
  uint64_t bytesReceived_ = 0;
  bool paused_ = false;
  bool streaming_ = true;
  int periodMs_ = 100;
  BoardReply reply_;
  std::deque<BoardReply> scripted_;
  std::string pauseResumeReply_ = kOk;
  std::deque<std::string> injected_;
  int trickleMs_ = 0;
  Clock::time_point nextTrickle_;
  int stallAfter_ = 0;
  int stallMs_ = 0;
  bool randomFaults_ = false;
  double faultRate_ = 0;
  std::mt19937 rng_;
  std::string input_;
  std::vector<uint8_t> received_;
  std::vector<BoardCommand> commands_;
  std::deque<Scheduled> scheduled_;  // in due order
  std::string out_;                  // bytes due, not yet taken by the line
  Clock::time_point nextLine_;
  Clock::time_point lastInput_;
  bool blankPending_ = false;  // line ends skipped that no command followed yet
  std::thread thread_;
};

}  // namespace tarvik::sim
