// The receipt text queue: texts are copied in by PrintText and sent, in
// order, by BeginPrint in one printer operation ending with a paper cut.
// PrintText may run on any thread, also while BeginPrint prints: the queue's
// lock is held only to change the slots, and BeginPrint takes the jobs out
// once the port is open, so a text queued after that waits for the next
// BeginPrint. Every accepted text is printed once, in the order accepted.
#include <cstring>
#include <new>

#include "printer/printer.h"
#include "tarvik.h"

namespace {

// A large line is printed double width, so 16 characters fill the paper; a
// shorter one is centred with spaces of that width.
const size_t kLargeLineChars = 16;

class QueueGuard {
 public:
  QueueGuard() { g_printer.queueLock.Enter(); }
  ~QueueGuard() { g_printer.queueLock.Leave(); }
  QueueGuard(const QueueGuard&) = delete;
  QueueGuard& operator=(const QueueGuard&) = delete;
};

bool QueueFull() {
  QueueGuard guard;
  return g_printer.textJobCount >= kTextJobSlots;
}

int QueuedCount() {
  QueueGuard guard;
  return g_printer.textJobCount;
}

DWORD QueueText(const char* text, int style) {
  if (!text) return ERROR_INVALID_PARAMETER;
  if (QueueFull()) return ERROR_INSUFFICIENT_BUFFER;
  const size_t length = strnlen(text, sizeof(TextJob::text));
  if (length >= sizeof(TextJob::text))
    return ERROR_INSUFFICIENT_BUFFER;  // more than TARVIK_TEXT_MAX bytes

  // The copy is made outside the lock; only taking a slot is inside it.
  TextJob* job = new (std::nothrow) TextJob;
  if (!job) return ERROR_NOT_ENOUGH_MEMORY;
  std::memset(job->text, 0, sizeof job->text);
  std::memcpy(job->text, text, length);
  job->style = style;
  {
    QueueGuard guard;
    if (g_printer.textJobCount < kTextJobSlots) {  // another thread may have filled it meanwhile
      g_printer.textJobs[g_printer.textJobCount++] = job;
      return ERROR_SUCCESS;
    }
  }
  delete job;
  return ERROR_INSUFFICIENT_BUFFER;
}

// Moves every queued job, oldest first, to `jobs` and empties the queue.
int TakeQueuedJobs(TextJob* jobs[kTextJobSlots]) {
  QueueGuard guard;
  const int count = g_printer.textJobCount;
  for (int i = 0; i < count; ++i) {
    jobs[i] = g_printer.textJobs[i];
    g_printer.textJobs[i] = nullptr;
  }
  g_printer.textJobCount = 0;
  return count;
}

// Sends one job; false when a piece could not be sent.
bool SendTextJob(const TextJob& job) {
  static const char kSpace = ' ';
  const EscPosCommand& doubleSize = EscPos(kGsDoubleSize);
  const EscPosCommand& reset = EscPos(kEscInitialize);
  // LF CR and ESC @ leave in one write.
  BYTE lineEndAndReset[2 + sizeof reset.bytes] = {0x0A, 0x0D};
  std::memcpy(lineEndAndReset + 2, reset.bytes, reset.length);
  const DWORD lineEndAndResetLength = 2u + reset.length;

  const size_t length = std::strlen(job.text);
  const DWORD textLength = static_cast<DWORD>(length);
  if (job.style < kLargeTextStyle)
    return g_printer.port.Write(job.text, textLength, PrinterRun::kText);

  bool sent = g_printer.port.Write(doubleSize.bytes, doubleSize.length);
  if (length <= kLargeLineChars) {
    for (size_t i = 0; i < (kLargeLineChars + 1 - length) / 2; ++i)
      sent &= g_printer.port.Write(&kSpace, 1, PrinterRun::kText) != FALSE;
  }
  sent &= g_printer.port.Write(job.text, textLength, PrinterRun::kText) != FALSE;
  sent &= g_printer.port.Write(lineEndAndReset, lineEndAndResetLength) != FALSE;
  return sent;
}

}  // namespace

extern "C" {

int TARVIK_CALL PrintText(const char* text, int style) {
  return PrinterAnswer(QueueText(text, style));
}

int TARVIK_CALL PrintTextByPaperWidth(const char* text, int style, int) {
  return PrinterAnswer(QueueText(text, style));
}

}  // extern "C"

namespace {

DWORD FlushQueue() {
  const EscPosCommand& cut = EscPos(kEscCutPartial);
  PrinterOperation operation;
  if (QueuedCount() == 0) return ERROR_NO_DATA;
  if (!operation.Open()) return g_printer.port.Failure();  // the queue stays for a later try

  // A piece that failed does not stop the flush: part of the receipt may be on
  // paper already, so the rest goes out and the jobs are dropped regardless.
  TextJob* jobs[kTextJobSlots];
  const int count = TakeQueuedJobs(jobs);
  bool sent = true;
  for (int i = 0; i < count; ++i) {
    sent &= SendTextJob(*jobs[i]);
    delete jobs[i];
  }
  sent &= g_printer.port.Write(cut.bytes, cut.length) != FALSE;
  Sleep(TARVIK_PRINTER_CUT_PAUSE_MS);  // let the cutter finish before the port closes
  return sent ? ERROR_SUCCESS : g_printer.port.Failure();
}

}  // namespace

extern "C" int TARVIK_CALL BeginPrint(int) { return PrinterAnswer(FlushQueue()); }
