#include "printer_sim.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <stdexcept>

#include "tarvik_contract.h"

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
    out.close();
    if (!out) return false;
  }
  // std::filesystem's rename replaces an existing file on Windows too (the C
  // library's refuses there), which the virtual-terminal DLL's folder needs.
  std::error_code error;
  std::filesystem::rename(tmp, path, error);
  return !error;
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
  std::string s = r.cut ? "== receipt " + std::to_string(r.number) + " (" +
                              std::to_string(r.heightDots / 8) + " mm)"
                        : std::string("== not cut yet");
  s += "\n";
  for (const std::string& line : r.text) s += "  " + line + "\n";
  for (int i = 0; i < r.drawerPulses; ++i) s += "-- drawer pulse\n";
  if (r.unknown > 0)
    s += "-- " + std::to_string(r.unknown) + " unknown command(s), see printer.log\n";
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

std::vector<Receipt> CutReceipts(const uint8_t* data, size_t size, ::sim::PrinterModes* modes,
                                 int firstNumber, size_t* consumed, ::sim::RenderResult* rest) {
  return CutReceipts(data, size, modes, firstNumber, consumed, rest, {}, false);
}

namespace {

// The notes in [from, to), their offsets made relative to `from`.
std::vector<::sim::PaperNote> NotesIn(const std::vector<::sim::PaperNote>& notes, size_t from,
                                      size_t to) {
  std::vector<::sim::PaperNote> in;
  for (const ::sim::PaperNote& n : notes)
    if (n.offset >= from && n.offset < to) in.push_back({n.offset - from, n.text});
  return in;
}

// Where a receipt cut at `cut` ends: after the drawer pulses (ESC p) and
// status requests (DLE EOT n) that follow its cut, which put nothing on the
// paper. A host opens the drawer after the receipt is cut, so the pulse goes
// with the receipt it pays for, not with the next one. SIZE_MAX when the data
// ends among them or within one: more of them may still come.
size_t ReceiptEnd(const uint8_t* data, size_t size, size_t cut) {
  size_t p = cut;
  for (;;) {
    const size_t left = size - p;
    if (left == 0) return SIZE_MAX;
    if (data[p] == 0x1B) {
      if (left < 2 || (data[p + 1] == 'p' && left < 5)) return SIZE_MAX;
      if (data[p + 1] != 'p') return p;
      p += 5;
    } else if (data[p] == 0x10) {
      if (left < 2 || (data[p + 1] == 0x04 && left < 3)) return SIZE_MAX;
      if (data[p + 1] != 0x04 || data[p + 2] < 1 || data[p + 2] > 4) return p;
      p += 3;
    } else {
      return p;
    }
  }
}

}  // namespace

std::vector<Receipt> CutReceipts(const uint8_t* data, size_t size, ::sim::PrinterModes* modes,
                                 int firstNumber, size_t* consumed, ::sim::RenderResult* rest,
                                 const std::vector<::sim::PaperNote>& notes, bool more) {
  std::vector<Receipt> made;
  size_t done = 0;
  ::sim::RenderResult open;
  for (;;) {
    const std::vector<::sim::PaperNote> ahead = NotesIn(notes, done, SIZE_MAX);
    open = ::sim::RenderReceipt(data + done, size - done, *modes, ahead);
    if (open.cutEnds.empty()) break;
    // The receipt ends with its cut and the pulses after it; what follows
    // belongs to the next one. Cut last on a line still busy, it waits.
    size_t end = ReceiptEnd(data + done, size - done, open.cutEnds.front());
    if (end == SIZE_MAX) {
      if (more) break;
      end = size - done;
    }
    const std::vector<::sim::PaperNote> own = NotesIn(notes, done, done + end);
    const ::sim::RenderResult first = end == size - done && own.size() == ahead.size()
                                          ? std::move(open)
                                          : ::sim::RenderReceipt(data + done, end, *modes, own);
    Receipt r = MakeReceipt(first, done, end);
    r.data.assign(data + done, data + done + end);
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

PrinterSim::PrinterSim(std::unique_ptr<DeviceLine> line, const Options& options)
    : options_(options), line_(std::move(line)) {
  if (options_.quietMs < 1) options_.quietMs = 1;
  if (options_.keepReceipts < 1) options_.keepReceipts = 1;
  reader_ = std::thread([this] { Run(); });
  worker_ = std::thread([this] { Work(); });
}

PrinterSim::~PrinterSim() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    arrived_.notify_all();
  }
  reader_.join();
  worker_.join();
  if (holding_ && line_->CanHoldHost()) line_->HoldHostOutput(false);
}

int RealTimeStatus(int n, const PrinterCondition& c) {
  int status = 0x12;
  switch (n) {
    case 1:
      if (c.drawerPinHigh()) status |= 0x04;
      if (!c.ready()) status |= 0x08;
      return status;
    case 2:
      if (c.coverOpen) status |= 0x04;
      if (c.paperOut) status |= 0x20;
      if (c.error) status |= 0x40;
      return status;
    case 3:
      if (c.error) status |= 0x08;
      return status;
    case 4:
      if (c.paperNearEnd || c.paperOut) status |= 0x0C;
      if (c.paperOut) status |= 0x60;
      return status;
    default: return -1;
  }
}

std::string NotReadyReason(const PrinterCondition& c) {
  if (c.paperOut) return "paper out";
  if (c.coverOpen) return "cover open";
  if (c.offline) return "offline";
  if (c.error) return "error";
  return "";
}

void PrinterSim::TakeLocked(const uint8_t* data, size_t size, std::vector<uint8_t>* answers) {
  received_.insert(received_.end(), data, data + size);
  bytesReceived_ += size;
  // Real-time requests are answered on arrival, whatever becomes of the bytes.
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (realTime_ == 2) {
      realTime_ = 0;
      const int answer = RealTimeStatus(b, condition_);
      if (answer >= 0 && condition_.answersStatus) {
        answers->push_back(static_cast<uint8_t>(
            condition_.statusNoise >= 0 ? condition_.statusNoise : answer));
        ++statusAnswers_;
        statusAsked_ = true;
      }
      if (answer >= 0) continue;
    }
    realTime_ = b == 0x10 ? 1 : (realTime_ == 1 && b == 0x04) ? 2 : 0;
  }
  if (condition_.ready()) {
    paper_.insert(paper_.end(), data, data + size);
  } else if (flow_ != LineFlow::None) {
    held_.insert(held_.end(), data, data + size);
  } else {
    const std::string why = NotReadyReason(condition_);
    if (losses_.empty() || losses_.back().at != paper_.size() || losses_.back().why != why)
      losses_.push_back({paper_.size(), 0, why});
    losses_.back().bytes += size;
    lostBytes_ += size;
    ++lossVersion_;
  }
  lastByte_ = Clock::now();
  Changed();
}

void PrinterSim::UpdateHold() {
  std::lock_guard<std::mutex> holding(holdMutex_);
  const LineFlow flow = line_->Flow();
  bool apply = false, hold = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (flow != flow_) {
      flow_ = flow;
      Changed();
    }
    hold = !condition_.ready() && flow != LineFlow::None;
    if (!hold && !held_.empty()) {
      paper_.insert(paper_.end(), held_.begin(), held_.end());
      held_.clear();
      lastByte_ = Clock::now();
      Changed();
    }
    if (hold != holding_) {
      holding_ = hold;
      apply = true;
      Changed();
    }
  }
  // A device of its own holds the line by its settings once its buffer
  // fills, as the reader stops reading it.
  if (apply && line_->CanHoldHost()) line_->HoldHostOutput(hold);
}

// The reader only appends: rendering happens on the worker, so a host
// writing to us is never held up by a picture being drawn.
void PrinterSim::Run() {
  uint8_t buf[8192];
  for (;;) {
    bool deviceHeld = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    UpdateHold();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      deviceHeld = holding_ && !line_->CanHoldHost();
    }
    if (deviceHeld) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // A short wait so that destruction never waits long for the thread.
    const size_t n = line_->Read(buf, sizeof buf, 20);
    if (n == 0) continue;
    std::vector<uint8_t> answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TakeLocked(buf, n, &answers);
    }
    // Never waits: a host that never reads its answers fills the line's
    // buffer, and then the printer has nowhere to put them, as on a wire.
    if (!answers.empty()) line_->Write(answers.data(), answers.size());
  }
}

// Makes receipts once the line has been quiet, and keeps the folder up to date.
void PrinterSim::Work() {
  for (;;) {
    bool due = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      arrived_.wait_for(lock, std::chrono::milliseconds(20));
      if (stop_) return;
      // Commands run as they come: a pulse opens the drawer at once. The
      // receipts wait for a quiet line, but a status request sees to it that
      // what came before it has run, as on a printer with nothing to print.
      due = (processed_ < paper_.size() || lossProcessed_ != lossVersion_ || lastCutOpen_) &&
            (statusAsked_ ||
             Clock::now() - lastByte_ >= std::chrono::milliseconds(options_.quietMs));
      statusAsked_ = false;
    }
    if (!due) continue;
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

void PrinterSim::Process() {
  std::lock_guard<std::mutex> processing(processMutex_);
  std::vector<uint8_t> open;
  ::sim::PrinterModes modes;
  size_t base = 0;
  uint64_t generation = 0, lossVersion = 0;
  int number = 0;
  bool more = false;
  std::vector<::sim::PaperNote> notes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (processed_ == paper_.size() && lossProcessed_ == lossVersion_ && !lastCutOpen_) return;
    // A watcher may ask between a receipt's cut and its drawer pulse.
    more = !held_.empty() || Clock::now() - lastByte_ < std::chrono::milliseconds(options_.quietMs);
    base = openStart_;
    open.assign(paper_.begin() + static_cast<std::ptrdiff_t>(openStart_), paper_.end());
    modes = openModes_;
    generation = generation_;
    number = receiptCount_;
    notes = NotesFrom(openStart_);
    lossVersion = lossVersion_;
  }
  // Drawn without the lock: the line goes on being read meanwhile.
  size_t consumed = 0;
  ::sim::RenderResult rest;
  std::vector<Receipt> made =
      CutReceipts(open.data(), open.size(), &modes, number + 1, &consumed, &rest, notes, more);
  for (Receipt& r : made) {
    r.firstByte += base;
    if (options_.outDir.empty()) continue;
    const std::string path = options_.outDir + "/" + ReceiptName(r.number);
    if (WriteFileAtomically(path, r.png.data(), r.png.size()))
      r.pngPath = path;
    else
      rollFailed_ = true;
    if (options_.receiptBytes &&
        !WriteFileAtomically(path.substr(0, path.size() - 4) + ".bin", r.data.data(),
                             r.data.size()))
      rollFailed_ = true;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  if (generation != generation_) return;  // cleared meanwhile
  for (Receipt& r : made) {
    receiptCount_ = r.number;
    paperFed_ += r.heightDots;
    drawerPulses_ += r.drawerPulses;
    unknown_ += r.unknown;
    printed_ += PrintedText(r);
    receipts_.push_back(std::move(r));
    if (receipts_.size() > options_.keepReceipts) receipts_.pop_front();
  }
  openStart_ = base + consumed;
  openModes_ = modes;
  openPulses_ = rest.drawerPulses;
  openUnknown_ = rest.unknown;
  openHeight_ = rest.height;
  processed_ = base + open.size();
  lossProcessed_ = lossVersion;
  lastCutOpen_ = more && rest.cuts > 0;
  // A pulse opens the drawer when it comes, not when its receipt is cut.
  if (drawerPulses_ + openPulses_ > seenPulses_) condition_.drawerOpen = true;
  seenPulses_ = drawerPulses_ + openPulses_;
  Changed();
}

std::vector<::sim::PaperNote> PrinterSim::NotesFrom(size_t start) const {
  std::vector<::sim::PaperNote> notes;
  for (const Loss& loss : losses_)
    if (loss.at >= start)
      notes.push_back(
          {loss.at - start, "lost: " + std::to_string(loss.bytes) + " bytes, " + loss.why});
  return notes;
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
  lastCutOpen_ = false;
  openModes_ = ::sim::PrinterModes{};
  receipts_.clear();
  receiptCount_ = drawerPulses_ = seenPulses_ = openPulses_ = unknown_ = openUnknown_ =
      openHeight_ = 0;
  ++generation_;
  paperFed_ = 0;
  printed_.clear();
  bytesReceived_ = 0;
  held_.clear();
  losses_.clear();
  lostBytes_ = 0;
  lossProcessed_ = lossVersion_;
  statusAnswers_ = 0;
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
  s.openBytes = paper_.size() - openStart_;
  s.drawerPulses = seenPulses_;
  s.drawerOpen = condition_.drawerOpen;
  s.paper = condition_.paperOut ? PaperState::Out : PaperState::Ok;
  s.paperFedDots = paperFed_;
  s.condition = condition_;
  s.flow = flow_;
  s.holding = holding_;
  s.heldBytes = held_.size();
  s.lostBytes = lostBytes_;
  s.statusAnswers = statusAnswers_;
  return s;
}

bool PrinterSim::WaitForChange(uint64_t seen, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return changes_ != seen; });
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
  Process();
  std::vector<uint8_t> open;
  ::sim::PrinterModes modes;
  size_t start = 0;
  std::vector<::sim::PaperNote> notes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    start = openStart_;
    open.assign(paper_.begin() + static_cast<std::ptrdiff_t>(openStart_), paper_.end());
    modes = openModes_;
    notes = NotesFrom(openStart_);
  }
  if (open.empty() && notes.empty()) return Receipt{};
  Receipt r = MakeReceipt(::sim::RenderReceipt(open, modes, notes), start, open.size());
  r.data = std::move(open);
  return r;
}

void PrinterSim::CloseDrawer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!condition_.drawerOpen) return;
  condition_.drawerOpen = false;
  Changed();
}

template <typename Change>
void PrinterSim::ChangeCondition(Change change) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const PrinterCondition before = condition_;
    change(condition_);
    if (before.paperOut == condition_.paperOut && before.paperNearEnd == condition_.paperNearEnd &&
        before.coverOpen == condition_.coverOpen && before.offline == condition_.offline &&
        before.answersStatus == condition_.answersStatus && before.error == condition_.error &&
        before.drawerOpenHigh == condition_.drawerOpenHigh &&
        before.statusNoise == condition_.statusNoise)
      return;
    Changed();
  }
  // At once, not at the reader's next turn: the host's next byte must find
  // the line held.
  UpdateHold();
}

void PrinterSim::SetPaperOut(bool out) {
  ChangeCondition([out](PrinterCondition& c) { c.paperOut = out; });
}
void PrinterSim::SetPaperNearEnd(bool nearEnd) {
  ChangeCondition([nearEnd](PrinterCondition& c) { c.paperNearEnd = nearEnd; });
}
void PrinterSim::SetCoverOpen(bool open) {
  ChangeCondition([open](PrinterCondition& c) { c.coverOpen = open; });
}
void PrinterSim::SetOffline(bool offline) {
  ChangeCondition([offline](PrinterCondition& c) { c.offline = offline; });
}
void PrinterSim::SetAnswersStatus(bool answers) {
  ChangeCondition([answers](PrinterCondition& c) { c.answersStatus = answers; });
}

void PrinterSim::SetError(bool error) {
  ChangeCondition([error](PrinterCondition& c) { c.error = error; });
}
void PrinterSim::SetStatusNoise(int byte) {
  ChangeCondition([byte](PrinterCondition& c) { c.statusNoise = byte < 0 || byte > 255 ? -1 : byte; });
}
void PrinterSim::SetDrawerWiring(bool openHigh) {
  ChangeCondition([openHigh](PrinterCondition& c) { c.drawerOpenHigh = openHigh; });
}

void PrinterSim::SetFlow(LineFlow flow) {
  line_->SetFlow(flow);
  UpdateHold();
}

std::string PrinterSim::SummaryLocked() const {
  return std::to_string(bytesReceived_) + " bytes, " + std::to_string(receiptCount_) +
         " receipt(s) cut, paper " + std::to_string(paperFed_ + openHeight_) + " dots (" +
         std::to_string((paperFed_ + openHeight_) / 8) + " mm), " + std::to_string(seenPulses_) +
         " drawer pulse(s), " + std::to_string(unknown_ + openUnknown_) + " unknown" +
         (condition_.paperOut ? ", paper out" : "") + (condition_.coverOpen ? ", cover open" : "") +
         (condition_.offline ? ", offline" : "") +
         (lostBytes_ ? ", " + std::to_string(lostBytes_) + " bytes lost" : "") +
         (holding_ ? ", holding the line (flow control " + std::string(FlowName(flow_)) + ")" : "");
}

std::string PrinterSim::Summary() {
  Process();
  std::lock_guard<std::mutex> lock(mutex_);
  return SummaryLocked();
}

bool PrinterSim::WriteRoll() {
  if (options_.outDir.empty()) return true;
  std::lock_guard<std::mutex> writing(writeMutex_);
  std::vector<uint8_t> received, paper;
  std::string printed, summary;
  ::sim::PrinterModes modes;
  size_t openStart = 0;
  bool ok = true;
  std::vector<::sim::PaperNote> openNotes, rollNotes;
  Process();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received = received_;
    paper = paper_;
    printed = printed_;
    modes = openModes_;
    openStart = openStart_;
    summary = SummaryLocked();
    openNotes = NotesFrom(openStart_);
    rollNotes = NotesFrom(0);
  }
  // Rendered outside the lock: the roll of a long run takes a while, and the
  // line must go on being read meanwhile.
  if (openStart < paper.size() || !openNotes.empty()) {
    Receipt open = MakeReceipt(
        ::sim::RenderReceipt(paper.data() + openStart, paper.size() - openStart, modes, openNotes),
        openStart, paper.size() - openStart);
    printed += PrintedText(open);
  }
  const ::sim::RenderResult roll = ::sim::RenderReceipt(paper, {}, rollNotes);
  std::string log = "# " + summary + "\n";
  for (const std::string& line : roll.log) log += line + "\n";
  const std::vector<uint8_t> png = ::sim::EncodePng(::sim::PaperImage(roll));
  const std::string& dir = options_.outDir;
  ok = !png.empty() && WriteFileAtomically(dir + "/receipt.png", png.data(), png.size()) && ok;
  ok = WriteFileAtomically(dir + "/printer.log", log.data(), log.size()) && ok;
  ok = WriteFileAtomically(dir + "/printed.txt", printed.data(), printed.size()) && ok;
  ok = WriteFileAtomically(dir + "/received.bin", received.data(), received.size()) && ok;
  return ok;
}

}  // namespace tarvik::sim
