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
    out.close();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string ReceiptName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "receipt-%04d.png", number);
  return name;
}

// The receipt's part of printed.txt.
std::string PrintedText(const Receipt& r) {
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

}  // namespace

PrinterSim::PrinterSim(const std::string& linkPath) : PrinterSim(linkPath, Options{}) {}

PrinterSim::PrinterSim(const std::string& linkPath, const Options& options)
    : PrinterSim(std::make_unique<PtyDevice>(linkPath), -1, false, options) {}

std::unique_ptr<PrinterSim> PrinterSim::OnDevice(const std::string& path, const Options& options,
                                                 std::string* warning) {
  std::string error, warned;
  const int fd = OpenRawLine(path, B38400, &error, &warned);
  if (fd < 0) throw std::runtime_error(error);
  if (warning) *warning = warned;
  return std::unique_ptr<PrinterSim>(new PrinterSim(nullptr, fd, true, options));
}

PrinterSim::PrinterSim(std::unique_ptr<PtyDevice> pty, int fd, bool ownFd, const Options& options)
    : options_(options), pty_(std::move(pty)), fd_(pty_ ? pty_->fd() : fd), ownFd_(ownFd) {
  if (options_.quietMs < 1) options_.quietMs = 1;
  if (options_.keepReceipts < 1) options_.keepReceipts = 1;
  reader_ = std::thread([this] { Run(); });
}

PrinterSim::~PrinterSim() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  reader_.join();
  if (ownFd_) ::close(fd_);
}

void PrinterSim::Run() {
  uint8_t buf[8192];
  for (;;) {
    bool due = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      due = processed_ < paper_.size() &&
            Clock::now() - lastByte_ >= std::chrono::milliseconds(options_.quietMs);
      if (due) Process();
    }
    if (due && !options_.outDir.empty() && !WriteRoll()) rollFailed_ = true;
    // A short poll so that destruction never waits long for the thread.
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, 20);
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
    if (!paperOut_) paper_.insert(paper_.end(), buf, buf + n);
    lastByte_ = Clock::now();
    Changed();
  }
}

void PrinterSim::Changed() {
  ++changes_;
  arrived_.notify_all();
}

void PrinterSim::Process() {
  if (processed_ == paper_.size()) return;
  for (;;) {
    const uint8_t* open = paper_.data() + openStart_;
    const size_t openSize = paper_.size() - openStart_;
    ::sim::RenderResult all = ::sim::RenderReceipt(open, openSize, openModes_);
    if (all.cutEnds.empty()) {
      openPulses_ = all.drawerPulses;
      openUnknown_ = all.unknown;
      openHeight_ = all.height;
      break;
    }
    // The receipt ends with its cut; what follows belongs to the next one.
    const size_t end = all.cutEnds.front();
    const ::sim::RenderResult first = end == openSize ? std::move(all) : ::sim::RenderReceipt(open, end, openModes_);
    Receipt r = MakeReceipt(first, openStart_, end);
    r.cut = true;
    r.number = ++receiptCount_;
    paperFed_ += first.height;
    drawerPulses_ += first.drawerPulses;
    unknown_ += first.unknown;
    printed_ += PrintedText(r);
    receipts_.push_back(std::move(r));
    if (receipts_.size() > options_.keepReceipts) receipts_.pop_front();
    openModes_ = first.endModes;
    openStart_ += end;
  }
  processed_ = paper_.size();
  // A pulse opens the drawer when it comes, not when its receipt is cut.
  if (drawerPulses_ + openPulses_ > seenPulses_) drawerOpen_ = true;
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
  Process();
  PrinterStatus s;
  s.changes = changes_;
  s.bytesReceived = bytesReceived_;
  s.receipts = receiptCount_;
  s.openBytes = paper_.size() - openStart_;
  s.drawerPulses = seenPulses_;
  s.drawerOpen = drawerOpen_;
  s.paper = paperOut_ ? PaperState::Out : PaperState::Ok;
  s.paperFedDots = paperFed_;
  return s;
}

bool PrinterSim::WaitForChange(uint64_t seen, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return changes_ != seen; });
}

std::vector<Receipt> PrinterSim::Receipts(int after) {
  std::lock_guard<std::mutex> lock(mutex_);
  Process();
  std::vector<Receipt> out;
  for (const Receipt& r : receipts_)
    if (r.number > after) out.push_back(r);
  return out;
}

Receipt PrinterSim::OpenReceipt() {
  std::lock_guard<std::mutex> lock(mutex_);
  Process();
  return OpenReceiptLocked();
}

Receipt PrinterSim::OpenReceiptLocked() {
  const size_t size = paper_.size() - openStart_;
  if (size == 0) return Receipt{};
  return MakeReceipt(::sim::RenderReceipt(paper_.data() + openStart_, size, openModes_), openStart_, size);
}

void PrinterSim::CloseDrawer() {
  std::lock_guard<std::mutex> lock(mutex_);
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

bool PrinterSim::WriteReceiptFile(Receipt& receipt) {
  const std::string path = options_.outDir + "/" + ReceiptName(receipt.number);
  if (!WriteFileAtomically(path, receipt.png.data(), receipt.png.size())) return false;
  receipt.pngPath = path;
  return true;
}

std::string PrinterSim::SummaryLocked() const {
  return std::to_string(bytesReceived_) + " bytes, " + std::to_string(receiptCount_) + " receipt(s) cut, paper " +
         std::to_string(paperFed_ + openHeight_) + " dots (" + std::to_string((paperFed_ + openHeight_) / 8) +
         " mm), " + std::to_string(seenPulses_) + " drawer pulse(s), " + std::to_string(unknown_ + openUnknown_) +
         " unknown" + (paperOut_ ? ", paper out" : "");
}

std::string PrinterSim::Summary() {
  std::lock_guard<std::mutex> lock(mutex_);
  Process();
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Process();
    for (Receipt& r : receipts_)
      if (r.pngPath.empty()) ok = WriteReceiptFile(r) && ok;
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
    printed += PrintedText(open);
  }
  const ::sim::RenderResult roll = ::sim::RenderReceipt(paper);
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
