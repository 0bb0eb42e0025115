// Why an export failed: the one table of reasons, and the one path by which
// every export sets the thread's last error and the words GetLastReason
// gives. This header is what the other subsystems call.
//
// A reason is a row of the table: the Win32 code it leaves (a fixed one, or
// the failing system call's own), its symbolic name, the exports that can
// leave it, a sentence for the cashier or the integrator and one for the
// technician. The words of one failure add what happened, with its figures
// ("COM6: the board sent nothing for 2 s"), written where it happened.
// tarvik.h's per-group lists, docs/host-api.md's table and tarvikctl are held
// to this table by a test.
#pragma once

#include <cstddef>

#include "platform/win32.h"

enum class Reason : unsigned char {
  kNone,  // success: last error 0, no words
  // The scale link (COM6).
  kScalePortMissing,
  kScalePortHeld,
  kScalePortFailed,
  kScaleLineFailed,
  kScaleBusy,
  kScaleSilent,
  kScaleLineBroken,
  kScaleNoWeightLine,
  kScaleRefused,
  kScaleNullBuffer,
  kBaseInfoUnsupported,
  // The text queue.
  kTextNull,
  kTextTooLong,
  kQueueFull,
  kTextNoMemory,
  kQueueEmpty,
  kCodePageUnknown,
  kTextNotUnicode,
  kCodeBadArgument,
  kCodeTooLarge,
  kCodeBadData,
  // The printer link (COM2).
  kPrinterPortMissing,
  kPrinterPortHeld,
  kPrinterPortFailed,
  kPrinterStalled,
  kPrinterWriteFailed,
  // The printer's and the drawer's state, read back from the printer.
  kStatusNoAnswer,
  kStatusNotStatus,
  kDrawerStillOpen,
  kStateBadArgument,
  // The logo file.
  kLogoNullPath,
  kLogoMissing,
  kLogoDenied,
  kLogoHeld,
  kLogoDevice,
  kLogoReadFailed,
  kLogoNoMemory,
  kLogoNotBmp,
  kLogoCutShort,
  kLogoBadHeader,
  kLogoColourTablePastEnd,
  kLogoFileTooLarge,
  kLogoNotOneBit,
  kLogoCompressed,
  kLogoNoSize,
  kLogoTooWide,
  kLogoRowsTooLong,
  kLogoRowsPastEnd,
  kLogoTooLarge,
  // GetLastReason itself.
  kReasonNoBuffer,
  kCount
};

// The exports a reason can come from, one bit per group of functions.
enum ReasonExports : unsigned {
  kFromOpenADCom = 1u << 0,      // OpenADCom
  kFromSendZero = 1u << 1,       // send_zero
  kFromTare = 1u << 2,           // send_tare, clear_tare, set_tare_bykey
  kFromPresetTare = 1u << 3,     // send_pre_tare
  kFromReadStandard = 1u << 4,   // read_standard
  kFromReadBaseinfo = 1u << 5,   // read_baseinfo
  kFromPrintText = 1u << 6,      // PrintText, PrintTextByPaperWidth
  kFromBeginPrint = 1u << 7,     // BeginPrint
  kFromPrinterCommand = 1u << 8, // CutPaper, OpenCashDrawerEx
  kFromLogo = 1u << 9,           // PrintBitmapFile, PrintBitmapFile_stdcall
  kFromGetLastReason = 1u << 10, // GetLastReason
  kFromCodePage = 1u << 11,      // SetPrinterCodePage
  kFromUnicodeText = 1u << 12,   // PrintTextUtf8, PrintTextW
  kFromCodes = 1u << 13,         // PrintQrCode, PrintBarcode
  kFromPrinterState = 1u << 14,  // GetPrinterStatus, GetDrawerState, WaitDrawerClosed
  kFromReadWeightLine = 1u << 15, // read_weight_line
};

struct ReasonRow {
  Reason reason;
  const char* name;  // "SCALE_SILENT"
  // The Win32 code the reason leaves; with `systemCode` the failing system
  // call's own code is left instead, and `code` is the usual one.
  DWORD code;
  bool systemCode;
  unsigned exports;  // ReasonExports bits
  const char* cashier;     // what the cashier (or, for a host's fault, its integrator) does
  const char* technician;  // what the technician looks at
};

// The table, in the order of Reason (row i is Reason i), kNone first.
const ReasonRow* ReasonTable(size_t* count);
const ReasonRow& ReasonOf(Reason reason);
// The function names of the exports in `exports`, for the docs and the tests
// ("send_tare, clear_tare, set_tare_bykey").
const char* ReasonExportNames(unsigned exportBit);

// Room for what happened, with a path of the longest the system takes.
const size_t kReasonDetailSize = 640;

// What an operation ends with: a reason (kNone for success), the code it
// leaves and what happened.
struct Outcome {
  Reason reason = Reason::kNone;
  DWORD code = ERROR_SUCCESS;
  char detail[kReasonDetailSize] = {};
  bool Failed() const { return reason != Reason::kNone; }
};

Outcome Succeeded();
// A success with words a host should still read (last error 0, the call's
// `ok` answer): "PrintTextUtf8: 2 characters ... as '?'". printf-formatted.
Outcome Noted(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// A failure of `reason`: `code` 0 takes the row's code. The detail is
// printf-formatted; it is cut to kReasonDetailSize.
Outcome Failed(Reason reason, DWORD code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The reasons a serial link (COM2, COM6) has for a port it could not open.
struct PortReasons {
  Reason missing;  // CreateFileA: 2 or 3, no such port
  Reason held;     // CreateFileA: 5 or 32, another program has it
  Reason failed;   // any other code, or a set-up call after the open
};
// Why `port` did not open: `call` is the step that failed (CreateFileA, or
// a set-up call on the new handle, after which the port was closed again),
// `code` its error.
Outcome PortOpenFailure(const char* port, const char* call, DWORD code,
                        const PortReasons& reasons);

// The one answer of an export: sets the calling thread's words (empty for a
// success) and then its last error (last, so nothing after it can change
// it), and returns `ok` or `failed`.
int Answer(const Outcome& outcome, int ok, int failed);

// The words GetLastReason gives for `outcome`: what happened, what the
// cashier does, what the technician looks at. "" for a success.
void ReasonWords(const Outcome& outcome, char* out, size_t size);

// Frees the calling thread's words: the DLL's entry calls it as a thread
// ends and at unload.
void ReleaseThreadReason();
