// The receipt printer on COM2: the link, paper cut and cash drawer, and the
// queue of receipt texts. This header is what other subsystems may call.
#pragma once

#include "platform/process_lock.h"
#include "printer/escpos_commands.h"
#include "platform/win32.h"
#include "reasons/reasons.h"
#include "tarvik_contract.h"

// What a run handed to CCommunications::Write holds, so that a write cut off
// part-way can tell where in a command the printer was left.
enum class PrinterRun {
  // ESC/POS commands this library builds, starting at a command's first byte.
  kCommands,
  // A host's text: characters, sent unchanged and read as characters.
  kText,
};

// The printer's serial link. It holds COM2 open only within one printer
// operation: every operation opens it (when closed), writes, and closes it
// before it returns, so between exported calls the port is always closed.
// The destructor does not close the port.
//
// A cut-off command is completed first. When a write of an operation stops
// part-way (a time-out, a failed WriteFile that took some bytes), the printer
// is left inside the command in flight: a bit image announced with ESC * reads
// whatever comes next as dots, up to its count. The link keeps how many bytes
// that command still expects; the next write to the printer, in whatever
// operation, is sent as that many zero bytes (blank dots, or zero parameters),
// a line feed, then its own bytes, all in one WriteFile under the same bound.
// A printer that never comes back costs no further wait: each operation still
// waits at most one time-out. When the cut left the printer's line spacing
// changed (a logo's ESC 3 0 went out, its band's ESC 2 did not), the filler
// ends with ESC 2, so the printer is left as the whole command would have.
class CCommunications {
 public:
  CCommunications();
  virtual ~CCommunications();

  // Opens COM2 exclusively at TARVIK_PRINTER_BAUD 8N1 (other line fields as the port had
  // them, flow control included) with bounded writes: one WriteFile of n
  // bytes gives up after kWriteMsPerByte x n + kWriteMsConstant ms and
  // reports the bytes taken so far (a short write).
  // FALSE when the port was open already (left untouched) or when the open or
  // a configuration step failed (the port is closed again; Failure() holds
  // the failing call's own code).
  BOOL OpenPort();

  // Sends `length` bytes (0 allowed: one empty write). Up to five attempts,
  // each of the whole run from its first byte, with nothing between them.
  // FALSE when the port is closed (nothing sent), when all five attempts
  // failed, or when an attempt reported success with fewer bytes written than
  // asked: part of the run is then on the wire already, and sending it again
  // from the first byte would print it twice, so there is no further attempt.
  // Such a short write is a write time-out: until the port is closed, every
  // later Write returns FALSE at once without calling WriteFile, so one
  // operation on a printer that stopped taking bytes waits one time-out.
  // `run` says what the bytes are, for a write that is cut off (see above).
  BOOL Write(const void* data, DWORD length, PrinterRun run = PrinterRun::kCommands);

  // Reads what the printer sent, up to `length` bytes, waiting up to
  // `boundMs` ms (on the tick count) for the first of them: the port's reads
  // return at once, so the wait is a poll, kReadPollMs apart. TRUE with
  // *got bytes, 0 when none came within the bound; FALSE when the port is
  // closed or a ReadFile failed (Failure() says why).
  BOOL Read(void* data, DWORD length, DWORD boundMs, DWORD* got);

  // Drops what the printer sent and nobody read (input only: output on its
  // way stays). FALSE when the port is closed or the purge failed.
  BOOL DropInput();

  // Closes the port and always leaves it closed. FALSE when it was closed
  // already (no CloseHandle) or when CloseHandle failed. A command left
  // unfinished stays owed across the close.
  BOOL ClosePort();

  bool IsOpen() const { return m_hComm != INVALID_HANDLE_VALUE; }
  // Why the first call that failed since the last OpenPort failed, as a Win32
  // code: the failing system call's own (CreateFileA's 2, 5, 32, ...),
  // ERROR_TIMEOUT for a write the printer did not take within its bound,
  // ERROR_INVALID_HANDLE for a write on a closed port. ERROR_SUCCESS when
  // nothing failed.
  DWORD Failure() const { return m_dwFailure; }
  // That failure as the host hears it: its reason, code and what happened
  // ("COM2: the printer stopped taking bytes: 40 of 120 went out").
  Outcome FailureOutcome() const;

 private:
  BOOL WriteOnce(const BYTE* data, DWORD length, DWORD* written);
  BOOL SendFillerAlone();
  void TakeFillerTail(DWORD taken);
  void Fail(DWORD reason, const char* call = "WriteFile");
  void NoteCutOff(const BYTE* data, DWORD length, DWORD written, PrinterRun run, DWORD filler);

  HANDLE m_hComm;
  BOOL m_bStalled;    // a write of this opening timed out
  DWORD m_dwFailure;  // the first failure's reason since the last OpenPort
  const char* m_failedCall;  // the system call that gave it
  bool m_bFailedAtOpen;      // it came while opening the port
  DWORD m_dwStallWritten;    // the write that timed out: bytes it took,
  DWORD m_dwStallLength;     // of so many
  // The filler that goes before the next write: m_dwOwed zero bytes (what
  // the command cut off last still expects), then m_fillerTail: the line
  // feed that ends that command's line, and ESC 2 when the cut left the
  // line spacing changed (a logo band's ESC 3 0 without its ESC 2).
  DWORD m_dwOwed;
  BYTE m_fillerTail[3];
  DWORD m_dwFillerTail;
  BOOL m_bRealign;  // a filler goes before the next write
};

// How often a bounded read looks for the printer's bytes.
const DWORD kReadPollMs = 10;

// The write time-out of the printer link.
const DWORD kWriteMsPerByte = TARVIK_PRINTER_WRITE_MS_PER_BYTE;
const DWORD kWriteMsConstant = TARVIK_PRINTER_WRITE_MS_CONSTANT;

// The frame of every printer operation (BeginPrint's flush, CutPaper,
// OpenCashDrawerEx, a whole PrintBitmapFile): for its life it holds the
// printer's process-wide lock, so operations started on several threads run
// one after the other, each whole (a drawer pulse waits for the receipt
// before it instead of landing between its lines). The lock is recursive and
// is made when the library loads.
class PrinterOperation {
 public:
  PrinterOperation();   // waits while an operation runs on another thread
  ~PrinterOperation();  // closes COM2 when it is open, then lets the lock go
  PrinterOperation(const PrinterOperation&) = delete;
  PrinterOperation& operator=(const PrinterOperation&) = delete;
  // Opens COM2 unless it is open already. false: it could not be opened;
  // nothing may be sent.
  bool Open();
  // Closes COM2 before the operation ends (no call when it is closed); the
  // lock stays held.
  void Close();
};

// What a queued job is.
enum class JobKind {
  kText,       // PrintText: the host's bytes, sent as they are
  kTableText,  // PrintTextUtf8 / PrintTextW: bytes of the table escPosTable names
  kCode,       // PrintQrCode / PrintBarcode: a run of commands, built when queued
};

// One queued receipt job. A text is a copy taken when it was queued,
// zero-filled to the end of the area, so a terminating zero always follows
// its bytes; a code's commands are in `run`, which the job owns.
struct TextJob {
  TextJob() = default;
  ~TextJob() { delete[] run; }
  TextJob(const TextJob&) = delete;
  TextJob& operator=(const TextJob&) = delete;

  char text[TARVIK_TEXT_MAX + 1];
  int style = 0;  // below 30: sent as its bytes; 30 or more: a centred double-size line
  JobKind kind = JobKind::kText;
  int escPosTable = 0;             // kTableText: the n of ESC t n sent before it
  unsigned char* run = nullptr;    // kCode: the commands, runLength bytes
  DWORD runLength = 0;
};

const int kTextJobSlots = TARVIK_TEXT_JOBS_MAX;
const int kLargeTextStyle = TARVIK_TEXT_STYLE_LARGE;

// Everything of the printer's that lives between calls, in one object: the
// port, the two locks, the text queue and the bitmap job's output buffer.
class PrinterLink {
 public:
  PrinterLink();
  ~PrinterLink();  // frees the queued jobs; the port is not closed
  PrinterLink(const PrinterLink&) = delete;
  // Takes every field of `fresh` but the locks, which stay this object's,
  // and frees the jobs it held: the tests' way back to the state at load,
  // between calls (no thread holds a lock then).
  PrinterLink& operator=(PrinterLink&& fresh);

  CCommunications port;
  // Held for the life of a PrinterOperation; recursive.
  ProcessLock operationLock;
  // The queue's own short lock (PrintText from any thread, BeginPrint taking
  // the jobs), never held while a byte is sent.
  ProcessLock queueLock;
  // The queued jobs, oldest first, in slots 0 to textJobCount - 1.
  TextJob* textJobs[kTextJobSlots];
  int textJobCount = 0;
  // The Windows code page PrintTextUtf8 and PrintTextW convert into
  // (SetPrinterCodePage), under queueLock.
  int codePage = TARVIK_CODE_PAGE_DEFAULT;
  // The ESC/POS stream of the last assembled bitmap job, outputLength bytes:
  // the process's one buffer, used only under operationLock.
  BYTE output[TARVIK_BITMAP_MAX_BYTES];
  DWORD outputLength = 0;
  // When OpenCashDrawerEx last sent its pulse (GetTickCount), under
  // operationLock: WaitDrawerClosed gives the drawer time to open after it.
  bool pulseSent = false;
  DWORD pulseTick = 0;
};

extern PrinterLink g_printer;

// Queues `job` (made with new) after the others; the queue owns it from here,
// also when it is refused: QUEUE_FULL when the queue is full. `call` names
// the export, for the words.
Outcome QueueJob(const char* call, TextJob* job);
// The refusals every queued piece shares, in `call`'s name.
Outcome QueueFullOutcome(const char* call);
Outcome NoMemoryToQueue(const char* call);

// `outcome` with "; " and more words after its detail.
Outcome WithMore(Outcome outcome, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
