/*
 * Turns the bytes of a serial line into receipts, one per paper cut, using two threads. The reader
 * appends to received_ and, while there is paper, to paper_; Process renders paper_ from
 * openStart_ on, adds finished receipts to the totals and moves openStart_ past the last cut. The
 * worker calls Process after a quiet spell and then rewrites the output folder, while Receipts,
 * OpenReceipt and Summary call it themselves to be up to date. mutex_ guards the shared state and
 * is released for rendering and file writing. Locks are taken in the order writeMutex_,
 * processMutex_, mutex_.
 */
#include "printer_sim.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace tarvik::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Written under a temporary name and renamed, so that whoever watches the
// folder never reads half a file.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the last buffered bytes, so the stream is tested after it: a full disk may
    // show up only here.
    out.close();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string ReceiptName(int number) {
  char name[32];
  // Pads to four digits and grows beyond them: 7 gives receipt-0007.png, 12345 gives
  // receipt-12345.png.
  std::snprintf(name, sizeof name, "receipt-%04d.png", number);
  return name;
}

}  // namespace

std::string PrintedText(const Receipt& r) {
  // Whole millimetres, rounded down: 805 dots print as 100 mm.
  std::string s = r.cut ? "== receipt " + std::to_string(r.number) + " (" + std::to_string(r.heightDots / 8) + " mm)"
                        : std::string("== not cut yet");
  s += "\n";
  for (const std::string& line : r.text) s += "  " + line + "\n";
  for (int i = 0; i < r.drawerPulses; ++i) s += "-- drawer pulse\n";
  if (r.unknown > 0) s += "-- " + std::to_string(r.unknown) + " unknown command(s), see printer.log\n";
  if (r.cut) s += "-- cut\n";
  return s;
}

Receipt MakeReceipt(const ::sim::RenderResult& paper, size_t first, size_t bytes) {
  Receipt r;
  r.firstByte = first;
  r.bytes = bytes;
  r.heightDots = paper.height;
  r.png = ::sim::EncodePng(::sim::PaperImage(paper));
  r.text = paper.text;
  r.log = paper.log;
  r.drawerPulses = paper.drawerPulses;
  r.unknown = paper.unknown;
  return r;
}


// Each pass renders what remains to find its first cut, then renders just the bytes up to it. With
// 260 bytes and cuts ending at 120 and 200, the passes start at 0, 120 and 200; the ranges are [0,
// 120) and [120, 200), *consumed is 200 and *rest shows the last 60 bytes.
std::vector<Receipt> CutReceipts(const uint8_t* data, size_t size, ::sim::PrinterModes* modes, int firstNumber,
                                 size_t* consumed, ::sim::RenderResult* rest) {
  std::vector<Receipt> made;
  size_t done = 0;
  ::sim::RenderResult open;
  for (;;) {
    open = ::sim::RenderReceipt(data + done, size - done, *modes);
    if (open.cutEnds.empty()) break;
    // The receipt ends with its cut; what follows belongs to the next one.
    const size_t end = open.cutEnds.front();
    // When the cut is the last byte, the first rendering already shows exactly this receipt and is
    // reused.
    const ::sim::RenderResult first =
        end == size - done ? std::move(open) : ::sim::RenderReceipt(data + done, end, *modes);
    Receipt r = MakeReceipt(first, done, end);
    r.cut = true;
    r.number = firstNumber + static_cast<int>(made.size());
    made.push_back(std::move(r));
    *modes = first.endModes;
    done += end;
    open = ::sim::RenderResult{};
  }
  if (consumed) *consumed = done;
  if (rest) *rest = std::move(open);
  return made;
}

PrinterSim::PrinterSim(const std::string& linkPath) : PrinterSim(linkPath, Options{}) {}

PrinterSim::PrinterSim(const std::string& linkPath, const Options& options)
    : PrinterSim(std::make_unique<PtyDevice>(linkPath), -1, false, options) {}

std::unique_ptr<PrinterSim> PrinterSim::OnDevice(const std::string& path, const Options& options,
                                                 std::string* warning) {
  std::string error, warned;
  const int fd = OpenRawLine(path, B38400, &error, &warned);
  if (fd < 0) throw std::runtime_error(error);
  if (warning) *warning = warned;
  // The constructor is private, hence no make_unique. Passing true makes the destructor close fd.
  return std::unique_ptr<PrinterSim>(new PrinterSim(nullptr, fd, true, options));
}

// fd_ reads the member pty_, since the move has emptied the parameter of that name. This relies on
// pty_ being declared before fd_.
PrinterSim::PrinterSim(std::unique_ptr<PtyDevice> pty, int fd, bool ownFd, const Options& options)
    : options_(options), pty_(std::move(pty)), fd_(pty_ ? pty_->fd() : fd), ownFd_(ownFd) {
  if (options_.quietMs < 1) options_.quietMs = 1;
  // With zero, a receipt would be dropped in the same step that stores it.
  if (options_.keepReceipts < 1) options_.keepReceipts = 1;
  // The threads start last, as they use the mutexes and counters at once.
  reader_ = std::thread([this] { Run(); });
  worker_ = std::thread([this] { Work(); });
}

PrinterSim::~PrinterSim() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    arrived_.notify_all();
  }
  // Both threads must have ended before fd_ is closed, because the reader polls and reads it
  // without the lock. A pty's descriptor is left to pty_, which is destroyed after this body.
  reader_.join();
  worker_.join();
  if (ownFd_) ::close(fd_);
}

// The reader only appends: rendering happens on the worker, so a host
// writing to us is never held up by a picture being drawn.
void PrinterSim::Run() {
  uint8_t buf[8192];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    // A short poll so that destruction never waits long for the thread.
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, 20);
    // Covers a time-out and an interrupted poll alike; going round again also rechecks stop_.
    if (ready <= 0) continue;
    if (!(pfd.revents & POLLIN)) {
      // POLLHUP without data: no handle on the line right now.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.insert(received_.end(), buf, buf + n);
    bytesReceived_ += static_cast<uint64_t>(n);
    // Bytes that come while the paper is out are missing here, so offsets into paper_ and
    // received_ can differ.
    if (!paperOut_) paper_.insert(paper_.end(), buf, buf + n);
    // Set under the same lock as the append, so the worker cannot pair new bytes with an old time.
    lastByte_ = Clock::now();
    Changed();
  }
}

// Makes receipts once the line has been quiet, and keeps the folder up to date.
void PrinterSim::Work() {
  for (;;) {
    bool due = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Nobody signals that the line has gone quiet, so the time limit is what gets the condition
      // below checked again. An early wake-up does no harm.
      arrived_.wait_for(lock, std::chrono::milliseconds(20));
      if (stop_) return;
      due = processed_ < paper_.size() && Clock::now() - lastByte_ >= std::chrono::milliseconds(options_.quietMs);
    }
    if (!due) continue;
    // Called with mutex_ released, as Process locks it itself and it is not recursive.
    Process();
    if (!options_.outDir.empty() && !WriteRoll()) rollFailed_ = true;
  }
}

void PrinterSim::Changed() {
  ++changes_;
  // The worker and several kinds of waiter share this condition variable, so waking one of them
  // could wake the wrong one.
  arrived_.notify_all();
}

// Copies the open bytes and their modes under mutex_, renders the copy, then commits under mutex_
// again. processMutex_ spans all three steps, so two callers cannot make the same receipt twice.
void PrinterSim::Process() {
  std::lock_guard<std::mutex> processing(processMutex_);
  std::vector<uint8_t> open;
  ::sim::PrinterModes modes;
  size_t base = 0;
  uint64_t generation = 0;
  int number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Compares with processed_, not openStart_: open bytes that were already looked at need no new
    // rendering until more arrive.
    if (processed_ == paper_.size()) return;
    base = openStart_;
    open.assign(paper_.begin() + static_cast<std::ptrdiff_t>(openStart_), paper_.end());
    modes = openModes_;
    generation = generation_;
    number = receiptCount_;
  }
  // Drawn without the lock: the line goes on being read meanwhile.
  size_t consumed = 0;
  ::sim::RenderResult rest;
  std::vector<Receipt> made = CutReceipts(open.data(), open.size(), &modes, number + 1, &consumed, &rest);
  for (Receipt& r : made) {
    // CutReceipts counts from the start of the copy. With base 500, a receipt at 120 lies at 620
    // in paper_.
    r.firstByte += base;
    if (options_.outDir.empty()) continue;
    const std::string path = options_.outDir + "/" + ReceiptName(r.number);
    if (WriteFileAtomically(path, r.png.data(), r.png.size()))
      r.pngPath = path;
    else
      rollFailed_ = true;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // Clear has emptied paper_ since the copy, so offsets worked out from base would point past its
  // end.
  if (generation != generation_) return;  // cleared meanwhile
  for (Receipt& r : made) {
    receiptCount_ = r.number;
    paperFed_ += r.heightDots;
    drawerPulses_ += r.drawerPulses;
    unknown_ += r.unknown;
    printed_ += PrintedText(r);
    receipts_.push_back(std::move(r));
    // Dropping the oldest leaves receiptCount_ and the totals untouched.
    if (receipts_.size() > options_.keepReceipts) receipts_.pop_front();
  }
  // With base 500, 260 bytes copied and 200 consumed, openStart_ becomes 700 and processed_ 760.
  // Bytes that came during the rendering lie beyond 760 and wait for the next pass.
  openStart_ = base + consumed;
  openModes_ = modes;
  // Assigned, not added: the open receipt is rendered from its start each time, so these figures
  // replace the earlier ones.
  openPulses_ = rest.drawerPulses;
  openUnknown_ = rest.unknown;
  openHeight_ = rest.height;
  processed_ = base + open.size();
  // A pulse opens the drawer when it comes, not when its receipt is cut.
  if (drawerPulses_ + openPulses_ > seenPulses_) drawerOpen_ = true;
  // The sum stays the same when a pulse moves from the open receipt to a finished one. One pulse
  // seen while open, then cut, gives 1 + 0 against a seen count of 1, so a drawer closed in
  // between stays closed.
  seenPulses_ = drawerPulses_ + openPulses_;
  Changed();
}

std::vector<uint8_t> PrinterSim::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void PrinterSim::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  paper_.clear();
  processed_ = openStart_ = 0;
  openModes_ = ::sim::PrinterModes{};
  receipts_.clear();
  receiptCount_ = drawerPulses_ = seenPulses_ = openPulses_ = unknown_ = openUnknown_ = openHeight_ = 0;
  // Makes a Process that is rendering right now discard its result. changes_ is not reset, so
  // watchers holding an older value still notice.
  ++generation_;
  paperFed_ = 0;
  printed_.clear();
  bytesReceived_ = 0;
  Changed();
}

bool PrinterSim::WaitForBytes(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return received_.size() >= n; });
}

// Silence is counted from the call or the last change in size, whichever is later. With 300 and
// 10000, bytes at 0 and 200 ms make it return at about 500 ms; a host that never pauses that long
// is cut off at 10000 ms.
std::vector<uint8_t> PrinterSim::WaitForQuiet(int quietMs, int maxMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
  std::unique_lock<std::mutex> lock(mutex_);
  size_t seen = received_.size();
  auto quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
  for (;;) {
    auto until = quietUntil < deadline ? quietUntil : deadline;
    arrived_.wait_until(lock, until, [&] { return received_.size() != seen; });
    if (received_.size() != seen) {
      seen = received_.size();
      quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
    }
    if (Clock::now() >= quietUntil || Clock::now() >= deadline) return received_;
  }
}

PrinterStatus PrinterSim::Status() {
  std::lock_guard<std::mutex> lock(mutex_);
  PrinterStatus s;
  s.changes = changes_;
  s.bytesReceived = bytesReceived_;
  s.receipts = receiptCount_;
  // Counts everything after the last cut that Process has found, including bytes it has not looked
  // at yet.
  s.openBytes = paper_.size() - openStart_;
  s.drawerPulses = seenPulses_;
  s.drawerOpen = drawerOpen_;
  s.paper = paperOut_ ? PaperState::Out : PaperState::Ok;
  s.paperFedDots = paperFed_;
  return s;
}

bool PrinterSim::WaitForChange(uint64_t seen, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Comparing with the caller's number means a change made before this call is not missed: the
  // wait ends at once.
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return changes_ != seen; });
}

std::vector<Receipt> PrinterSim::Receipts(int after) {
  Process();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Receipt> out;
  for (const Receipt& r : receipts_)
    if (r.number > after) out.push_back(r);
  return out;
}

Receipt PrinterSim::OpenReceipt() {
  // Moves receipts that are already cut out of the way, so that openStart_ marks the current one.
  Process();
  std::vector<uint8_t> open;
  ::sim::PrinterModes modes;
  size_t start = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    start = openStart_;
    open.assign(paper_.begin() + static_cast<std::ptrdiff_t>(openStart_), paper_.end());
    modes = openModes_;
  }
  if (open.empty()) return Receipt{};
  return MakeReceipt(::sim::RenderReceipt(open, modes), start, open.size());
}

void PrinterSim::CloseDrawer() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returning early keeps changes_ still, so watchers are not woken for nothing.
  if (!drawerOpen_) return;
  drawerOpen_ = false;
  Changed();
}

void PrinterSim::SetPaperOut(bool out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (paperOut_ == out) return;
  paperOut_ = out;
  Changed();
}

// The caller holds mutex_. Adds the open receipt to the finished ones: 1600 and 83 dots give 1683
// dots, 210 mm.
std::string PrinterSim::SummaryLocked() const {
  return std::to_string(bytesReceived_) + " bytes, " + std::to_string(receiptCount_) + " receipt(s) cut, paper " +
         std::to_string(paperFed_ + openHeight_) + " dots (" + std::to_string((paperFed_ + openHeight_) / 8) +
         " mm), " + std::to_string(seenPulses_) + " drawer pulse(s), " + std::to_string(unknown_ + openUnknown_) +
         " unknown" + (paperOut_ ? ", paper out" : "");
}

std::string PrinterSim::Summary() {
  Process();
  std::lock_guard<std::mutex> lock(mutex_);
  return SummaryLocked();
}

bool PrinterSim::WriteRoll() {
  if (options_.outDir.empty()) return true;
  // Held throughout, as two writers at once would share the same temporary names.
  std::lock_guard<std::mutex> writing(writeMutex_);
  std::vector<uint8_t> received, paper;
  std::string printed, summary;
  ::sim::PrinterModes modes;
  size_t openStart = 0;
  bool ok = true;
  Process();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Everything is copied under one lock, so the four files describe the same moment.
    received = received_;
    paper = paper_;
    printed = printed_;
    modes = openModes_;
    openStart = openStart_;
    summary = SummaryLocked();
  }
  // Rendered outside the lock: the roll of a long run takes a while, and the
  // line must go on being read meanwhile.
  if (openStart < paper.size()) {
    Receipt open = MakeReceipt(::sim::RenderReceipt(paper.data() + openStart, paper.size() - openStart, modes),
                               openStart, paper.size() - openStart);
    // Added to the local copy only; printed_ gets this receipt once it is cut.
    printed += PrintedText(open);
  }
  const ::sim::RenderResult roll = ::sim::RenderReceipt(paper);
  std::string log = "# " + summary + "\n";
  for (const std::string& line : roll.log) log += line + "\n";
  const std::vector<uint8_t> png = ::sim::EncodePng(::sim::PaperImage(roll));
  const std::string& dir = options_.outDir;
  // ok stands last in each of these lines so that a failed file does not keep the later ones from
  // being written.
  ok = !png.empty() && WriteFileAtomically(dir + "/receipt.png", png.data(), png.size()) && ok;
  ok = WriteFileAtomically(dir + "/printer.log", log.data(), log.size()) && ok;
  ok = WriteFileAtomically(dir + "/printed.txt", printed.data(), printed.size()) && ok;
  ok = WriteFileAtomically(dir + "/received.bin", received.data(), received.size()) && ok;
  return ok;
}

}  // namespace tarvik::sim
