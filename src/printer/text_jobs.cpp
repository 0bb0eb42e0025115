// The receipt text queue: texts are copied in by PrintText (as given) or by
// PrintTextUtf8 and PrintTextW (converted into the printer's table), codes
// queued by PrintQrCode and PrintBarcode, and all sent, in order, by BeginPrint in one printer operation ending with a paper cut.
// PrintText may run on any thread, also while BeginPrint prints: the queue's
// lock is held only to change the slots, and BeginPrint takes the jobs out
// once the port is open, so a text queued after that waits for the next
// BeginPrint. Every accepted text is printed once, in the order accepted.
#include <cstring>
#include <new>

#include "printer/code_pages.h"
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

}  // namespace

Outcome QueueFullOutcome(const char* call) {
  return Failed(Reason::kQueueFull, 0,
                "%s: %d texts are queued already, the most one receipt holds; nothing was "
                "queued",
                call, kTextJobSlots);
}

Outcome QueueJob(const char* call, TextJob* job) {
  {
    QueueGuard guard;
    if (g_printer.textJobCount < kTextJobSlots) {  // another thread may have filled it meanwhile
      g_printer.textJobs[g_printer.textJobCount++] = job;
      return Succeeded();
    }
  }
  delete job;
  return QueueFullOutcome(call);
}

Outcome NoMemoryToQueue(const char* call) {
  return Failed(Reason::kTextNoMemory, 0, "%s: no memory for a copy of it; nothing was queued",
                call);
}

namespace {

Outcome QueueText(const char* call, const char* text, int style) {
  if (!text)
    return Failed(Reason::kTextNull, 0, "%s: the text is a null pointer; nothing was queued",
                  call);
  if (QueueFull()) return QueueFullOutcome(call);
  const size_t length = strnlen(text, sizeof(TextJob::text));
  if (length >= sizeof(TextJob::text))
    return Failed(Reason::kTextTooLong, 0,
                  "%s: the text is longer than %d bytes; nothing was queued", call,
                  TARVIK_TEXT_MAX);

  // The copy is made outside the lock; only taking a slot is inside it.
  TextJob* job = new (std::nothrow) TextJob;
  if (!job) return NoMemoryToQueue(call);
  std::memset(job->text, 0, sizeof job->text);
  std::memcpy(job->text, text, length);
  job->style = style;
  return QueueJob(call, job);
}

const printer_text::CodePageTable& ChosenTable() {
  int codePage;
  {
    QueueGuard guard;
    codePage = g_printer.codePage;
  }
  const printer_text::CodePageTable* table = printer_text::FindCodePageTable(codePage);
  return table ? *table : *printer_text::FindCodePageTable(TARVIK_CODE_PAGE_DEFAULT);
}

// A queued text with characters its table lacks still answers RESULT_OK;
// its words say how many print as '?', so a host can tell.
Outcome CountedMissing(const char* call, const Outcome& queued, size_t missing) {
  if (queued.Failed() || missing == 0) return queued;
  return Noted("%s: queued; %lu character%s the printer's table for code page %d lacks will "
               "print as '?'",
               call, static_cast<unsigned long>(missing), missing == 1 ? "" : "s",
               ChosenTable().codePage);
}

// Queues a text of the host's Unicode, converted into the chosen table:
// UTF-8 when `units` is null, else UTF-16. `missing` gets the count of
// characters the table lacks (sent as '?').
Outcome QueueUnicodeText(const char* call, const char* utf8, const uint16_t* units, int style,
                         size_t* missing) {
  *missing = 0;
  if (!utf8 && !units)
    return Failed(Reason::kTextNull, 0, "%s: the text is a null pointer; nothing was queued",
                  call);
  if (QueueFull()) return QueueFullOutcome(call);
  TextJob* job = new (std::nothrow) TextJob;
  if (!job) return NoMemoryToQueue(call);
  std::memset(job->text, 0, sizeof job->text);
  const printer_text::CodePageTable& table = ChosenTable();
  // The area holds TARVIK_TEXT_MAX bytes and its zero: a longer text shows
  // as a length past the area, not as bytes written past it.
  const printer_text::Converted converted =
      utf8 ? printer_text::ConvertUtf8(utf8, table, job->text, TARVIK_TEXT_MAX)
           : printer_text::ConvertUtf16(units, table, job->text, TARVIK_TEXT_MAX);
  if (!converted.valid || converted.length > TARVIK_TEXT_MAX) {
    delete job;
    if (!converted.valid)
      return Failed(Reason::kTextNotUnicode, 0, "%s: the text is not valid %s; nothing was queued",
                    call, utf8 ? "UTF-8" : "UTF-16");
    return Failed(Reason::kTextTooLong, 0,
                  "%s: the text takes more than %d bytes in the printer's table; nothing was "
                  "queued",
                  call, TARVIK_TEXT_MAX);
  }
  job->style = style;
  job->kind = JobKind::kTableText;
  job->escPosTable = table.escPosTable;
  *missing = converted.missing;
  return QueueJob(call, job);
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

// The printer's table as this flush last set it; kTableUnknown when the
// printer may be in any (the flush's start, after a host's own bytes, after
// the printer reset that ends a large line).
const int kTableUnknown = -1;

// Sends one job; false when a piece could not be sent.
bool SendTextJob(const TextJob& job, int* tableInForce) {
  static const char kSpace = ' ';
  const EscPosCommand& doubleSize = EscPos(kGsDoubleSize);
  const EscPosCommand& reset = EscPos(kEscInitialize);
  // LF CR and ESC @ leave in one write.
  BYTE lineEndAndReset[2 + sizeof reset.bytes] = {0x0A, 0x0D};
  std::memcpy(lineEndAndReset + 2, reset.bytes, reset.length);
  const DWORD lineEndAndResetLength = 2u + reset.length;

  if (job.kind == JobKind::kCode)  // codes leave the table as it is
    return g_printer.port.Write(job.run, job.runLength) != FALSE;

  bool sent = true;
  if (job.kind == JobKind::kTableText && *tableInForce != job.escPosTable) {
    const EscPosCommand& select = EscPos(kEscSelectTable);
    BYTE selectTable[sizeof select.bytes];
    std::memcpy(selectTable, select.bytes, select.length);
    selectTable[select.length - 1] = static_cast<BYTE>(job.escPosTable);
    sent &= g_printer.port.Write(selectTable, select.length) != FALSE;
    *tableInForce = job.escPosTable;
  }
  // A host's own bytes may hold ESC t or ESC @ of their own.
  if (job.kind == JobKind::kText) *tableInForce = kTableUnknown;

  const size_t length = std::strlen(job.text);
  const DWORD textLength = static_cast<DWORD>(length);
  if (job.style < kLargeTextStyle)
    return g_printer.port.Write(job.text, textLength, PrinterRun::kText) != FALSE && sent;

  sent &= g_printer.port.Write(doubleSize.bytes, doubleSize.length) != FALSE;
  if (length <= kLargeLineChars) {
    for (size_t i = 0; i < (kLargeLineChars + 1 - length) / 2; ++i)
      sent &= g_printer.port.Write(&kSpace, 1, PrinterRun::kText) != FALSE;
  }
  sent &= g_printer.port.Write(job.text, textLength, PrinterRun::kText) != FALSE;
  sent &= g_printer.port.Write(lineEndAndReset, lineEndAndResetLength) != FALSE;
  *tableInForce = kTableUnknown;  // ESC @ put the printer back on its own table
  return sent;
}

}  // namespace

extern "C" {

int TARVIK_CALL PrintText(const char* text, int style) {
  return Answer(QueueText("PrintText", text, style), RESULT_OK, RESULT_FAIL);
}

int TARVIK_CALL PrintTextByPaperWidth(const char* text, int style, int) {
  return Answer(QueueText("PrintTextByPaperWidth", text, style), RESULT_OK, RESULT_FAIL);
}

int TARVIK_CALL SetPrinterCodePage(int codePage) {
  if (!printer_text::FindCodePageTable(codePage))
    return Answer(Failed(Reason::kCodePageUnknown, 0,
                         "SetPrinterCodePage: the printer has no table for code page %d; the "
                         "table stays as it was",
                         codePage),
                  RESULT_OK, RESULT_FAIL);
  {
    QueueGuard guard;
    g_printer.codePage = codePage;
  }
  return Answer(Succeeded(), RESULT_OK, RESULT_FAIL);
}

int TARVIK_CALL PrintTextUtf8(const char* text, int style) {
  size_t missing;
  const Outcome queued = QueueUnicodeText("PrintTextUtf8", text, nullptr, style, &missing);
  return Answer(CountedMissing("PrintTextUtf8", queued, missing), RESULT_OK, RESULT_FAIL);
}

int TARVIK_CALL PrintTextW(const TARVIK_WCHAR* text, int style) {
  size_t missing;
  const Outcome queued = QueueUnicodeText(
      "PrintTextW", nullptr, reinterpret_cast<const uint16_t*>(text), style, &missing);
  return Answer(CountedMissing("PrintTextW", queued, missing), RESULT_OK, RESULT_FAIL);
}

}  // extern "C"

namespace {

Outcome NothingQueued(const char* when) {
  return Failed(Reason::kQueueEmpty, 0, "BeginPrint: nothing is queued%s; nothing was sent",
                when);
}

Outcome FlushQueue() {
  const EscPosCommand& cut = EscPos(kEscCutPartial);
  PrinterOperation operation;
  const int queued = QueuedCount();
  if (queued == 0) return NothingQueued("");
  if (!operation.Open())  // the queue stays for a later try
    return WithMore(g_printer.port.FailureOutcome(),
                    "nothing was sent; the %d queued texts wait for the next BeginPrint "
                    "(ClearPrintQueue drops them)",
                    queued);

  // A piece that failed does not stop the flush: part of the receipt may be on
  // paper already, so the rest goes out and the jobs are dropped regardless.
  TextJob* jobs[kTextJobSlots];
  const int count = TakeQueuedJobs(jobs);
  // Emptied by ClearPrintQueue on another thread while COM2 opened.
  if (count == 0) return NothingQueued(" (the queue was cleared meanwhile)");
  bool sent = true;
  int whole = -1;  // texts that went out before the first failure
  int tableInForce = kTableUnknown;
  for (int i = 0; i < count; ++i) {
    sent &= SendTextJob(*jobs[i], &tableInForce);
    if (!sent && whole < 0) whole = i;
    delete jobs[i];
  }
  const bool cutSent = g_printer.port.Write(cut.bytes, cut.length) != FALSE;
  Sleep(TARVIK_PRINTER_CUT_PAUSE_MS);  // let the cutter finish before the port closes
  if (sent && cutSent) return Succeeded();
  if (whole < 0)
    return WithMore(g_printer.port.FailureOutcome(),
                    "all %d texts went out, the cut did not; the queue is empty", count);
  if (whole == 0)
    return WithMore(g_printer.port.FailureOutcome(),
                    "it failed in the first of %d texts; the queue is empty, so a BeginPrint "
                    "now prints nothing of this receipt",
                    count);
  return WithMore(g_printer.port.FailureOutcome(),
                  "it failed after text %d of %d; the queue is empty, so a BeginPrint now "
                  "prints nothing of this receipt",
                  whole, count);
}

// Empties the queue under its lock and answers how many texts it held. The
// jobs are freed after the lock is let go.
int DropQueuedJobs() {
  TextJob* jobs[kTextJobSlots];
  const int count = TakeQueuedJobs(jobs);
  for (int i = 0; i < count; ++i) delete jobs[i];
  return count;
}

}  // namespace

extern "C" int TARVIK_CALL BeginPrint(int) { return Answer(FlushQueue(), RESULT_OK, RESULT_FAIL); }

extern "C" int TARVIK_CALL ClearPrintQueue(void) {
  const int dropped = DropQueuedJobs();
  return Answer(Succeeded(), dropped, dropped);
}
