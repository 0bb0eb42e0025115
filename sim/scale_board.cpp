/*
 * Plays the board's side of the serial line. Run, on the board's own thread, reads bytes into
 * input_, Parse cuts them into commands, and Handle applies each one and puts its answer into
 * scheduled_ by due time. Answers that fall due, and the weight lines between them, move to out_,
 * which Flush hands to the line. Setters and readers use the same fields from other threads, so
 * one mutex guards them; Run lets go of it while it waits for input.
 */
#include "scale_board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tarvik::sim {
namespace {

// The most that six characters can show: 99999 g prints as "99.999", and one gram more would push
// the later fields out of place.
const int kMaxGrams = 99999;

int Clamp(int grams) { return std::min(std::max(grams, 0), kMaxGrams); }

// Works on whole grams, so nothing is rounded: 500 gives " 0.500". Expects 0 to kMaxGrams.
std::string Kg6(int grams) {
  char text[16];
  std::snprintf(text, sizeof text, "%2d.%03d", grams / 1000, grams % 1000);
  return text;
}

// The six value bytes of YTARE as grams: a decimal number of kg, spaces
// allowed around it. -1 when they are not one.
int ParseKg(const std::string& value) {
  std::string text = value;
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  if (first == std::string::npos) return -1;
  text = text.substr(first, last - first + 1);
  // With signs and exponents refused, a parsed value is never negative, so -1 can only mean a
  // refusal. Spaces between digits fail here too.
  if (text.find_first_not_of("0123456789.") != std::string::npos) return -1;
  if (std::count(text.begin(), text.end(), '.') > 1 || text == ".") return -1;
  double kg = std::strtod(text.c_str(), nullptr);
  // Adding 0.5 rounds to the nearest gram, as the product may fall just below a whole one. Six
  // digits at most give 999999000, which still fits an int.
  int grams = static_cast<int>(kg * 1000 + 0.5);
  return grams <= kMaxGrams ? grams : -1;
}

}  // namespace

ScaleBoard::ScaleBoard(std::unique_ptr<DeviceLine> line) : line_(std::move(line)) {
  nextLine_ = Clock::now();
  // Started last, as Run uses the other members at once.
  thread_ = std::thread([this] { Run(); });
}

ScaleBoard::~ScaleBoard() {
  {
    // The lock must be gone before the join: Run needs the mutex to see stop_, and would otherwise
    // never end.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  thread_.join();
}

std::string ScaleBoard::FormatLine(int gross, int tare, bool stable) {
  int net = gross - tare;
  std::string line = "W:";
  line += stable ? 'S' : 'U';
  line += ' ';
  line += net < 0 ? '-' : '+';
  // Gross 1750 and tare 500 give "+ 1.250"; gross 0 with the same tare gives "- 0.500". A net of
  // zero counts as positive.
  line += Kg6(std::min(std::abs(net), kMaxGrams));
  line += 'T';
  line += Kg6(tare);
  line += "kg\r\n";
  return line;
}

std::string ScaleBoard::TareField(int grams) { return Kg6(Clamp(grams)); }

void ScaleBoard::SetGross(int grams) {
  std::lock_guard<std::mutex> lock(mutex_);
  gross_ = Clamp(grams);
  Changed();
}

void ScaleBoard::SetTare(int grams) {
  std::lock_guard<std::mutex> lock(mutex_);
  tare_ = Clamp(grams);
  Changed();
}

void ScaleBoard::SetStable(bool stable) {
  std::lock_guard<std::mutex> lock(mutex_);
  stable_ = stable;
  Changed();
}

int ScaleBoard::gross() {
  std::lock_guard<std::mutex> lock(mutex_);
  return gross_;
}

int ScaleBoard::tare() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tare_;
}

std::string ScaleBoard::WeightLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  return FormatLine(gross_, tare_, stable_);
}

void ScaleBoard::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the step from plugged to unplugged drops what is still to go out, the rest of a half-sent
  // line included.
  if (silent && !silent_) {
    scheduled_.clear();
    out_.clear();
  }
  if (!silent && silent_) nextLine_ = Clock::now();
  // Runs on every call, even one that changes nothing, so a half-received command does not outlive
  // it.
  input_.clear();
  blankPending_ = false;
  silent_ = silent;
  Changed();
}

void ScaleBoard::SetNoise(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  noise_ = on;
  Changed();
}

BoardStatus ScaleBoard::Status() {
  std::lock_guard<std::mutex> lock(mutex_);
  BoardStatus s;
  s.changes = changes_;
  s.gross = gross_;
  s.tare = tare_;
  s.net = gross_ - tare_;
  s.stable = stable_;
  s.silent = silent_;
  s.noise = noise_;
  s.streaming = streaming_;
  s.paused = paused_;
  s.periodMs = periodMs_;
  s.line = FormatLine(gross_, tare_, stable_);
  s.commands = commands_.size();
  if (!commands_.empty()) {
    const BoardCommand& c = commands_.back();
    s.lastCommand = c.value.empty() ? c.name : c.name + " " + c.value;
    // Joined in the order Queue sends them: the extra lines, then the answer itself.
    for (const std::string& line : c.reply.before) s.lastReply += line;
    s.lastReply += c.reply.text;
  }
  s.scriptedReplies = scripted_.size();
  s.linesSent = linesSent_;
  s.bytesReceived = bytesReceived_;
  return s;
}

bool ScaleBoard::WaitForChange(uint64_t seen, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Comparing with the caller's count closes the gap between Status and this call: if Status gave
  // 7 and a setter has since made it 8, this returns at once.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return changes_ != seen; });
}

void ScaleBoard::Changed() {
  ++changes_;
  // Wakes all waiters, since WaitForChange and WaitForCommands share this condition variable with
  // different conditions.
  changed_.notify_all();
}

void ScaleBoard::SetReply(const BoardReply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No Changed() here, as Status does not show the standing answer.
  reply_ = reply;
}

void ScaleBoard::ScriptReplies(const std::vector<BoardReply>& replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_.insert(scripted_.end(), replies.begin(), replies.end());
  Changed();
}

void ScaleBoard::SetPauseResumeReply(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  pauseResumeReply_ = text;
}

void ScaleBoard::SetStreaming(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  streaming_ = on;
  Changed();
}

void ScaleBoard::SetPeriodMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At least 1 ms, or nextLine_ would never move past now and Run would spin. The line already due
  // keeps its time; the new period counts from there.
  periodMs_ = std::max(ms, 1);
  Changed();
}

void ScaleBoard::InjectLines(const std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  injected_.insert(injected_.end(), lines.begin(), lines.end());
}

bool ScaleBoard::paused() {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

void ScaleBoard::EnableRandomFaults(uint32_t seed, double rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  randomFaults_ = true;
  faultRate_ = rate;
  rng_.seed(seed);
}

void ScaleBoard::DisableRandomFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  randomFaults_ = false;
}

void ScaleBoard::SetTrickle(int everyMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  trickleMs_ = std::max(everyMs, 0);
}

void ScaleBoard::SetMidLineStall(int afterBytes, int stallMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  stallAfter_ = std::max(afterBytes, 0);
  stallMs_ = std::max(stallMs, 0);
}

std::vector<BoardCommand> ScaleBoard::Commands() {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<uint8_t> ScaleBoard::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void ScaleBoard::ClearRecord() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
  // bytesReceived_ runs on, while the command count in Status, being the size of commands_, starts
  // again from 0.
  received_.clear();
  Changed();
}

bool ScaleBoard::WaitForCommands(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return commands_.size() >= n; });
}

BoardReply ScaleBoard::NextReply() {
  if (!scripted_.empty()) {
    BoardReply reply = scripted_.front();
    scripted_.pop_front();
    return reply;
  }
  if (randomFaults_ && std::uniform_real_distribution<double>(0, 1)(rng_) < faultRate_) {
    // Starts from the default "RET:OK\r\n", not from reply_. So a late answer or one with a line
    // before it still lets the command take effect; only case 0 refuses it.
    BoardReply reply;
    switch (std::uniform_int_distribution<int>(0, 3)(rng_)) {
      case 0: reply.text = kError; break;
      case 1: reply.delayMs = std::uniform_int_distribution<int>(200, 600)(rng_); break;
      case 2: reply.before = {"#noise\r\n"}; break;
      default: reply.before = {std::string(40, 'L') + "\r\n"}; break;
    }
    return reply;
  }
  return reply_;
}

void ScaleBoard::Queue(const BoardReply& reply, Clock::time_point now) {
  std::string bytes;
  for (const std::string& line : reply.before) bytes += line;
  bytes += reply.text;
  // Silence: nothing is queued, whatever the delay.
  if (bytes.empty()) return;
  Scheduled item{now + std::chrono::milliseconds(reply.delayMs), bytes};
  // upper_bound puts an item behind others due at the same moment, so equal times keep their
  // order. An answer due now still overtakes one due in 400 ms.
  auto at = std::upper_bound(scheduled_.begin(), scheduled_.end(), item.due,
                             [](Clock::time_point due, const Scheduled& s) { return due < s.due; });
  scheduled_.insert(at, item);
}

void ScaleBoard::Handle(const std::string& name, const std::string& value) {
  const Clock::time_point now = Clock::now();
  // Any command uses up the line ends before it. Left set, it would make the gap check in Run
  // answer the same blank line on every pass.
  blankPending_ = false;
  BoardCommand command;
  command.name = name;
  command.value = value;
  if (name == "PAUSE" || name == "RESUME" || name == "?") {
    command.reply.text = name == "?" ? kError : pauseResumeReply_;
    // PAUSE and RESUME take effect whatever pauseResumeReply_ says, and use up no scripted answer.
    command.applied = name != "?";
    if (name == "PAUSE") paused_ = true;
    if (name == "RESUME") {
      paused_ = false;
      nextLine_ = now + std::chrono::milliseconds(10);  // after the reply
    }
  } else {
    // Taken before the checks below, so a command refused by them still uses up one scripted
    // answer.
    command.reply = NextReply();
    int presetTare = name == "YTARE" ? ParseKg(value) : 0;
    if (presetTare < 0) command.reply = BoardReply{kError, command.reply.delayMs, {}};
    // A weight in motion is neither zeroed nor taken as the tare, as a
    // trade scale refuses them: a host learns of it from the refusal. A
    // preset tare is a value, not a reading, and is taken.
    if (!stable_ && (name == "ZERO" || name == "TARE") && command.reply.text == kOk)
      command.reply.text = kError;
    // The answer's text alone decides: with a noise line before "RET:OK\r\n" the command is
    // applied, yet replyOk stays false. The weights change now, even if the answer is late.
    command.applied = command.reply.text == kOk;
    if (command.applied) {
      if (name == "ZERO") gross_ = 0;
      if (name == "TARE") tare_ = gross_;
      if (name == "YTARE") tare_ = presetTare;
    }
  }
  command.replyOk = command.reply.before.empty() && command.reply.text == kOk;
  command.grossAfter = gross_;
  command.tareAfter = tare_;
  Queue(command.reply, now);
  commands_.push_back(command);
  Changed();
}

void ScaleBoard::Parse() {
  for (;;) {
    size_t start = input_.find_first_not_of("\r\n");
    // npos is greater than 0 too, so input made of nothing but line ends also counts.
    if (start > 0 && !input_.empty()) blankPending_ = true;
    if (start == std::string::npos) {
      input_.clear();
      return;
    }
    input_.erase(0, start);
    // Compares only as many bytes as have come, so "YT" already waits. 13 is the name, six value
    // bytes and the line end; the gap check in Run ends a wait that lasts too long.
    if (input_.compare(0, 5, "YTARE", 0, std::min<size_t>(5, input_.size())) == 0 &&
        input_.size() < 13)
      return;  // a preset tare still coming in
    if (input_.compare(0, 5, "YTARE") == 0) {
      std::string value = input_.substr(5, 6);
      // Its own line end belongs to it; anything else there starts a new line.
      input_.erase(0, input_.compare(11, 2, "\r\n") == 0 ? 13 : 11);
      Handle("YTARE", value);
      continue;
    }
    size_t end = input_.find("\r\n");
    if (end == std::string::npos) {
      if (input_.size() > 64) input_.clear();  // a line it will never understand
      return;
    }
    std::string word = input_.substr(0, end);
    input_.erase(0, end + 2);
    if (word == "PAUSE" || word == "ZERO" || word == "TARE" || word == "RESUME")
      Handle(word, "");
    else
      Handle("?", word);
  }
}

void ScaleBoard::Flush() {
  // At most one byte a call, and the clock moves on only when the line took it, so a refused byte
  // is tried again.
  if (trickleMs_ > 0) {
    const Clock::time_point now = Clock::now();
    if (out_.empty() || now < nextTrickle_) return;
    if (line_->Write(reinterpret_cast<const uint8_t*>(out_.data()), 1) == 1) {
      out_.erase(0, 1);
      nextTrickle_ = now + std::chrono::milliseconds(trickleMs_);
    }
    return;
  }
  while (!out_.empty()) {
    const size_t n = line_->Write(reinterpret_cast<const uint8_t*>(out_.data()), out_.size());
    if (n == 0) return;  // full (nobody reads) or no reader: try again later
    out_.erase(0, n);
  }
}

void ScaleBoard::Run() {
  uint8_t buf[4096];
  for (;;) {
    int waitMs = 20;  // short, so that destruction and new settings act soon
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      const Clock::time_point now = Clock::now();
      // Only a line that will really be sent may shorten the wait: one due
      // while paused or unplugged would make the loop spin.
      Clock::time_point next = now + std::chrono::milliseconds(waitMs);
      if (streaming_ && !paused_ && !silent_) next = std::min(next, nextLine_);
      if (!scheduled_.empty()) next = std::min(next, scheduled_.front().due);
      auto untilNext = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      // An overdue time gives a negative difference, which is raised to 0 so that Read does not
      // wait.
      waitMs = static_cast<int>(std::max<long long>(0, std::min<long long>(waitMs, untilNext)));
      if (!out_.empty()) waitMs = std::min(waitMs, 5);
      if (!out_.empty() && trickleMs_ > 0) {
        auto untilByte =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextTrickle_ - now).count();
        waitMs = static_cast<int>(std::max<long long>(0, std::min<long long>(waitMs, untilByte)));
      }
    }
    std::vector<uint8_t> got;
    // Read without the mutex, so setters need not wait for it. A full buffer may mean more is
    // there, so it is read again without waiting; a short read ends the loop.
    for (size_t n = line_->Read(buf, sizeof buf, waitMs); n > 0;
         n = n < sizeof buf ? 0 : line_->Read(buf, sizeof buf, 0))
      got.insert(got.end(), buf, buf + n);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!got.empty()) {
      received_.insert(received_.end(), got.begin(), got.end());
      bytesReceived_ += got.size();
      lastInput_ = Clock::now();
      if (!silent_) {
        input_.append(reinterpret_cast<const char*>(got.data()), got.size());
        Parse();
      }
    }
    if (silent_) continue;  // unplugged: nothing goes out
    const Clock::time_point now = Clock::now();
    if ((!input_.empty() || blankPending_) &&
        now - lastInput_ > std::chrono::milliseconds(kCommandGapMs)) {
      // Half a command, or a line end that no command followed, and then
      // nothing: answer it as garbage rather than leave the library waiting
      // for a reply that would never come.
      std::string partial = input_;
      input_.clear();
      Handle("?", partial);
    }
    while (!scheduled_.empty() && scheduled_.front().due <= now) {
      out_ += scheduled_.front().bytes;
      scheduled_.pop_front();
    }
    if (streaming_ && !paused_ && now >= nextLine_) {
      // A line is only started on an empty queue, so one that nobody reads
      // never piles up half-written behind another.
      if (out_.empty() && scheduled_.empty()) {
        while (!injected_.empty()) {
          out_ += injected_.front();
          injected_.pop_front();
        }
        if (randomFaults_ && std::uniform_real_distribution<double>(0, 1)(rng_) < faultRate_ / 2)
          out_ += std::uniform_int_distribution<int>(0, 1)(rng_) ? std::string("#noise\r\n")
                                                                 : std::string(40, 'L') + "\r\n";
        if (noise_) out_ += "#noise\r\n";
        const std::string line = FormatLine(gross_, tare_, stable_);
        // With stallAfter_ 9, "W:S + 1.2" goes out now and "50T 0.500kg\r\n" waits in scheduled_,
        // which keeps the next weight line back. A value of 22 or more never splits the line.
        if (stallAfter_ > 0 && stallAfter_ < static_cast<int>(line.size())) {
          out_ += line.substr(0, stallAfter_);
          Queue(BoardReply{line.substr(stallAfter_), stallMs_, {}}, now);
        } else {
          out_ += line;
        }
        // Counted without Changed(), or watchers would wake for each weight line.
        ++linesSent_;
      }
      // Counted from now, not from the missed time, so a delay is not followed by a burst of
      // lines.
      nextLine_ = now + std::chrono::milliseconds(periodMs_);
    }
    Flush();
  }
}

}  // namespace tarvik::sim
