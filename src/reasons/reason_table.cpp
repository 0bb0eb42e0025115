// The table of reasons: every way an export of this library can fail, once.
// The words of a row are general; what happened, with its figures, is added
// where the failure is found.
#include "reasons/reasons.h"
#include "tarvik_contract.h"

// Turns its argument into a string literal exactly as written, because the # operator does not
// expand macros. Used directly on TARVIK_TEXT_MAX it would give that name, not its number, so the
// rows go through TARVIK_STR below.
#define TARVIK_STR2(x) #x
// The extra call expands x before TARVIK_STR2 quotes it, so a limit's number is joined into the
// neighbouring literals at compile time and the words follow when the limit changes. It works for
// macros only: a const int would appear by its name, and a macro holding an expression would
// appear as that expression, not its result. TARVIK_SCALE_PORT and TARVIK_PRINTER_PORT are string
// literals already and are joined without it.
#define TARVIK_STR(x) TARVIK_STR2(x)

namespace {

// These masks join export bits so that a row can tell which calls may fail with its reason. This
// one holds the calls the board can refuse, so it stands alone in the SCALE_REFUSED row; the
// weight reads are left out there.
const unsigned kFromScaleExchange = kFromSendZero | kFromTare | kFromPresetTare;
// read_weight_line reads as read_standard does, and fails as it fails.
const unsigned kFromWeightReads = kFromReadStandard | kFromReadWeightLine;
// For the rows about opening the scale's port: OpenADCom can meet them, and so can the exchanges
// and weight reads. read_baseinfo is not in the set, as its one reason is BASEINFO_UNSUPPORTED.
const unsigned kFromScale = kFromOpenADCom | kFromScaleExchange | kFromWeightReads;
// The same set without OpenADCom, for failures met while talking over an open port: a line that
// failed, silence, or broken data. A new scale call that exchanges bytes belongs in one of the two
// masks joined here, and then reaches both this set and kFromScale.
const unsigned kFromScaleIo = kFromScaleExchange | kFromWeightReads;
// A status request opens COM2 and writes as every printer operation does.
const unsigned kFromPrinter = kFromBeginPrint | kFromPrinterCommand | kFromLogo | kFromPrinterState;
// Equal to kFromPrinter, since each of those calls can fail in a write as well as in the opening.
// The separate name marks the rows about writing (PRINTER_STALLED, PRINTER_WRITE_FAILED); a
// printer call that opened the port but wrote nothing would have to make the two sets differ here.
const unsigned kFromPrinterWrite = kFromPrinter;
const unsigned kFromQueue = kFromPrintText | kFromUnicodeText;

// The technician's words shared by the logo rows that have the same remedy. As a constexpr array
// at namespace scope it has a fixed address, which lets the constexpr table below point at it.
constexpr char kSaveAsMonochrome[] =
    "Save the logo as a 1-bit (monochrome) uncompressed BMP at most " TARVIK_STR(
        TARVIK_BITMAP_MAX_WIDTH) " dots wide.";
// Stands in the cashier's column of rows where the host passed a bad argument: nothing at the till
// can cure that, so the technician's words after it say what was passed.
constexpr char kTellHostsMaker[] = "A fault of the till program: tell its maker.";

// ReasonOf indexes this table by the Reason's value, so a new row goes at its enumerator's place.
// The third column is the last error when Failed is given code 0: a full queue leaves
// ERROR_INSUFFICIENT_BUFFER, while PortOpenFailure passes the system's own code, which wins.
// Failure rows therefore need a nonzero code. Codes repeat between rows, so only the reason tells
// such failures apart. ReasonWords joins detail, cashier's words, " Technician: " and technician's
// words, so each sentence brings its own full stop; what passes the caller's buffer is cut from
// the end.
constexpr ReasonRow kRows[] = {
    {Reason::kNone, "SUCCESS", ERROR_SUCCESS, false, 0, "", ""},

    {Reason::kScalePortMissing, "SCALE_PORT_MISSING", ERROR_FILE_NOT_FOUND, true, kFromScale,
     "Call the technician.",
     "Plug the board's cable or adapter in, or give its port the number 6 in the device "
     "manager."},
    {Reason::kScalePortHeld, "SCALE_PORT_HELD", ERROR_ACCESS_DENIED, true, kFromScale,
     "Close the other program or restart the till.",
     "Find what holds " TARVIK_SCALE_PORT " (on some USB adapters 5 also means the adapter was "
     "pulled)."},
    {Reason::kScalePortFailed, "SCALE_PORT_FAILED", ERROR_GEN_FAILURE, true, kFromScale,
     "Check the scale's cable, then try again.",
     "The code is the port driver's: nothing attached behind the name, a removed or failing "
     "adapter, or a driver that refuses " TARVIK_STR(TARVIK_SCALE_BAUD) " 8N1."},
    {Reason::kScaleLineFailed, "SCALE_LINE_FAILED", ERROR_NOT_READY, true, kFromScaleIo,
     "Check the scale's cable, then try again.",
     "The port failed under its handle (an adapter pulled, the board's cable cycled); the next "
     "scale call opens " TARVIK_SCALE_PORT " again."},
    {Reason::kScaleBusy, "SCALE_BUSY", ERROR_BUSY, false, kFromWeightReads,
     "Nothing: the next poll reads the weight.",
     "Another thread of the till program was in a scale call; only the weight poll answers "
     "this instead of waiting."},
    {Reason::kScaleSilent, "SCALE_SILENT", ERROR_TIMEOUT, false, kFromScaleIo,
     "Check that the scale is switched on and connected.",
     "Power, cable, and that the board runs at " TARVIK_STR(TARVIK_SCALE_BAUD) " 8N1."},
    {Reason::kScaleLineBroken, "SCALE_LINE_BROKEN", ERROR_INVALID_DATA, false, kFromScaleIo,
     "Try again.", "Noise on the line, a wrong baud rate, or a board that stalls mid-line."},
    {Reason::kScaleNoWeightLine, "SCALE_NO_WEIGHT_LINE", ERROR_INVALID_DATA, false,
     kFromTare | kFromPresetTare | kFromWeightReads, "Try again.",
     "The board talks, but sends no weight lines: a board of another protocol, or one left "
     "paused."},
    {Reason::kScaleRefused, "SCALE_REFUSED", ERROR_GEN_FAILURE, false, kFromScaleExchange,
     "Let the weight settle (empty the platter to zero) and try again.",
     "Run 'tarvikctl check --commands' to see the board's answer (it zeroes: empty the platter "
     "first)."},
    {Reason::kScaleNullBuffer, "SCALE_NULL_BUFFER", ERROR_INVALID_PARAMETER, false,
     kFromPresetTare | kFromWeightReads, kTellHostsMaker,
     "The till program passes a null pointer where the call needs a buffer."},
    {Reason::kBaseInfoUnsupported, "BASEINFO_UNSUPPORTED", ERROR_NOT_SUPPORTED, false,
     kFromReadBaseinfo, "Nothing: this call never works on this terminal.",
     "The board has no base-information command; the till program should not rely on it."},

    {Reason::kTextNull, "TEXT_NULL", ERROR_INVALID_PARAMETER, false, kFromQueue,
     kTellHostsMaker, "The till program passes a null text."},
    {Reason::kTextTooLong, "TEXT_TOO_LONG", ERROR_INSUFFICIENT_BUFFER, false, kFromQueue,
     "Print the receipt in shorter pieces.",
     "The till program queues a text over " TARVIK_STR(TARVIK_TEXT_MAX) " bytes; it must split "
     "it."},
    {Reason::kQueueFull, "QUEUE_FULL", ERROR_INSUFFICIENT_BUFFER, false, kFromQueue | kFromCodes,
     "Print what is queued (BeginPrint), then queue the rest.",
     "The till program queues more than " TARVIK_STR(TARVIK_TEXT_JOBS_MAX) " texts for one "
     "receipt."},
    {Reason::kTextNoMemory, "TEXT_NO_MEMORY", ERROR_NOT_ENOUGH_MEMORY, false,
     kFromQueue | kFromCodes,
     "Close other programs, then try again.", "The till is out of memory."},
    {Reason::kQueueEmpty, "QUEUE_EMPTY", ERROR_NO_DATA, false, kFromBeginPrint,
     "Queue the receipt with PrintText first.",
     "Nothing was sent to the printer; the printer is not at fault."},
    {Reason::kCodePageUnknown, "CODE_PAGE_UNKNOWN", ERROR_INVALID_PARAMETER, false, kFromCodePage,
     kTellHostsMaker,
     "The till program asks for a code page the printer has no table for (858, 852, 866 and "
     "the others docs/receipt-text.md lists)."},
    {Reason::kTextNotUnicode, "TEXT_NOT_UNICODE", ERROR_INVALID_DATA, false, kFromUnicodeText,
     kTellHostsMaker,
     "The till program hands over bytes that are not well-formed UTF-8 or UTF-16."},
    {Reason::kCodeBadArgument, "CODE_BAD_ARGUMENT", ERROR_INVALID_PARAMETER, false, kFromCodes,
     kTellHostsMaker,
     "The till program gives a null or empty code, a size out of range or an unknown "
     "symbology."},
    {Reason::kCodeTooLarge, "CODE_TOO_LARGE", ERROR_INSUFFICIENT_BUFFER, false, kFromCodes,
     "Print the code with less data, or smaller.",
     "The code would not fit the paper's " TARVIK_STR(TARVIK_CODE_WIDTH_DOTS) " dots, or holds "
     "more than its symbology takes."},
    {Reason::kCodeBadData, "CODE_BAD_DATA", ERROR_INVALID_DATA, false, kFromCodes,
     "Check the article's code, then try again.",
     "The barcode's data breaks its symbology: a wrong digit count, a letter, a wrong check "
     "digit."},

    {Reason::kPrinterPortMissing, "PRINTER_PORT_MISSING", ERROR_FILE_NOT_FOUND, true, kFromPrinter,
     "Call the technician.",
     "Plug the printer's cable or adapter in, or give its port the number 2 in the device "
     "manager."},
    {Reason::kPrinterPortHeld, "PRINTER_PORT_HELD", ERROR_ACCESS_DENIED, true, kFromPrinter,
     "Close the other program or restart the till.",
     "Find what holds " TARVIK_PRINTER_PORT " (a printer driver, a second till)."},
    {Reason::kPrinterPortFailed, "PRINTER_PORT_FAILED", ERROR_GEN_FAILURE, true, kFromPrinter,
     "Check the printer's cable, then try again.",
     "The code is the port driver's: nothing attached behind the name, a pulled or failing "
     "adapter, or a driver that refuses " TARVIK_STR(TARVIK_PRINTER_BAUD) " 8N1."},
    {Reason::kPrinterStalled, "PRINTER_STALLED", ERROR_TIMEOUT, false, kFromPrinterWrite,
     "Check paper, cover and power, then print again.",
     "Run 'tarvikctl check' to see the printer's status and " TARVIK_PRINTER_PORT "'s flow control."},
    {Reason::kPrinterWriteFailed, "PRINTER_WRITE_FAILED", ERROR_WRITE_FAULT, true,
     kFromPrinterWrite, "Check the printer's cable, then print again.",
     "Every attempt of a write failed with the port driver's code: a failing adapter or "
     "cable."},
    {Reason::kStatusNoAnswer, "STATUS_NO_ANSWER", ERROR_TIMEOUT, false, kFromPrinterState,
     "Nothing: print as usual; the till cannot see the printer's paper, cover or drawer.",
     "A one-way cable (only the printer's receive line wired) or a printer without real-time "
     "status: no fault by itself. A cable with the printer's send line wired lets the till "
     "see them."},
    {Reason::kStatusNotStatus, "STATUS_NOT_STATUS", ERROR_INVALID_DATA, false, kFromPrinterState,
     "Try again.",
     "Bytes came back that are no status byte: another device on " TARVIK_PRINTER_PORT ", or a "
     "printer at another speed than " TARVIK_STR(TARVIK_PRINTER_BAUD) "."},
    {Reason::kDrawerStillOpen, "DRAWER_STILL_OPEN", ERROR_TIMEOUT, false, kFromPrinterState,
     "Close the cash drawer.",
     "The drawer read open for the whole wait; a drawer that is shut and still reads open is "
     "wired the other way round (docs/host-api.md)."},
    {Reason::kStateBadArgument, "STATE_BAD_ARGUMENT", ERROR_INVALID_PARAMETER, false,
     kFromPrinterState, kTellHostsMaker,
     "The till program passes a null pointer, or a negative time-out to WaitDrawerClosed."},

    {Reason::kLogoNullPath, "LOGO_NULL_PATH", ERROR_INVALID_PARAMETER, false, kFromLogo,
     kTellHostsMaker, "The till program passes a null path."},
    {Reason::kLogoMissing, "LOGO_MISSING", ERROR_FILE_NOT_FOUND, true, kFromLogo,
     "Call the technician.", "Put the logo where the till program looks for it."},
    {Reason::kLogoDenied, "LOGO_DENIED", ERROR_ACCESS_DENIED, false, kFromLogo,
     "Call the technician.",
     "The path is a folder, or this user may not read the file."},
    {Reason::kLogoHeld, "LOGO_HELD", ERROR_SHARING_VIOLATION, false, kFromLogo, "Try again.",
     "Another program has the file open (an editor saving it); the logo is read exclusively."},
    {Reason::kLogoDevice, "LOGO_DEVICE", ERROR_BAD_FILE_TYPE, false, kFromLogo,
     "Call the technician.",
     "The till program's logo setting names a device (COM2, CON, NUL, LPT1), not a disk file."},
    {Reason::kLogoReadFailed, "LOGO_READ_FAILED", ERROR_READ_FAULT, true, kFromLogo,
     "Try again.", "The disk or share holding the logo failed a read."},
    {Reason::kLogoNoMemory, "LOGO_NO_MEMORY", ERROR_NOT_ENOUGH_MEMORY, false, kFromLogo,
     "Close other programs, then try again.", "The till is out of memory."},
    {Reason::kLogoNotBmp, "LOGO_NOT_BMP", ERROR_BAD_FORMAT, false, kFromLogo,
     "Call the technician.", kSaveAsMonochrome},
    {Reason::kLogoCutShort, "LOGO_CUT_SHORT", ERROR_BAD_FORMAT, false, kFromLogo,
     "Call the technician.", "The file was cut short (a copy that stopped): copy it again."},
    {Reason::kLogoBadHeader, "LOGO_BAD_HEADER", ERROR_BAD_FORMAT, false, kFromLogo,
     "Call the technician.", kSaveAsMonochrome},
    {Reason::kLogoColourTablePastEnd, "LOGO_COLOUR_TABLE_PAST_END", ERROR_BAD_FORMAT, false,
     kFromLogo, "Call the technician.", kSaveAsMonochrome},
    {Reason::kLogoFileTooLarge, "LOGO_FILE_TOO_LARGE", ERROR_BAD_FORMAT, false, kFromLogo,
     "Call the technician.", kSaveAsMonochrome},
    {Reason::kLogoNotOneBit, "LOGO_NOT_1_BIT", ERROR_BAD_FORMAT, false, kFromLogo,
     "Call the technician.", kSaveAsMonochrome},
    {Reason::kLogoCompressed, "LOGO_COMPRESSED", ERROR_BAD_FORMAT, false, kFromLogo,
     "Call the technician.", kSaveAsMonochrome},
    {Reason::kLogoNoSize, "LOGO_NO_SIZE", ERROR_BAD_FORMAT, false, kFromLogo,
     "Call the technician.", kSaveAsMonochrome},
    {Reason::kLogoTooWide, "LOGO_TOO_WIDE", ERROR_BAD_FORMAT, false, kFromLogo,
     "Call the technician.", kSaveAsMonochrome},
    {Reason::kLogoRowsTooLong, "LOGO_ROWS_TOO_LONG", ERROR_BAD_FORMAT, false, kFromLogo,
     "Call the technician.", kSaveAsMonochrome},
    {Reason::kLogoRowsPastEnd, "LOGO_ROWS_PAST_END", ERROR_BAD_FORMAT, false, kFromLogo,
     "Call the technician.",
     "The file ends before its last row (cut short, or a wrong image size): save it again."},
    {Reason::kLogoTooLarge, "LOGO_TOO_LARGE", ERROR_BAD_FORMAT, false, kFromLogo,
     "Call the technician.",
     "The logo is too tall for one write of " TARVIK_STR(TARVIK_BITMAP_MAX_BYTES) " bytes: "
     "make it shorter."},

    {Reason::kReasonNoBuffer, "REASON_NO_BUFFER", ERROR_INVALID_PARAMETER, false,
     kFromGetLastReason, kTellHostsMaker,
     "The till program passes a null buffer or a size of 0 or less; the words are kept."},
};

// The array takes its size from its rows, so a forgotten one would shorten it silently instead of
// leaving a gap. This needs kCount to stay the last enumerator, one past the last real reason. The
// count alone would still accept two rows that changed places.
static_assert(sizeof kRows / sizeof kRows[0] == static_cast<size_t>(Reason::kCount),
              "one row per reason");

// Runs in the compiler, through the assert below. If the rows of kTextNull and kTextTooLong were
// swapped, the first of the two places would hold a reason one higher than its index, and the
// answer would be false.
constexpr bool RowsInOrder() {
  for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i)
    if (static_cast<size_t>(kRows[i].reason) != i) return false;
  return true;
}
// Order alone would pass a table whose last row is absent, since the rows before it still match;
// only together with the count above does it prove that each Reason finds its own row.
static_assert(RowsInOrder(), "row i of the table is Reason i");

}  // namespace

// Gives the whole table for listing. The count includes row 0, the success row with empty words,
// so a list of failures starts at index 1. The rows are static: the caller frees nothing and may
// keep the pointer. `count` is written unchecked and must not be null.
const ReasonRow* ReasonTable(size_t* count) {
  *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

// Failed takes the default code from here and ReasonWords the sentences. The reference is to
// static storage, so it stays valid for as long as the library is loaded.
const ReasonRow& ReasonOf(Reason reason) {
  const size_t i = static_cast<size_t>(reason);
  // A value outside the table gets row 0 instead of a read past the end: kCount itself equals the
  // number of rows and is the first to do so. A negative value turns into a huge size_t and ends
  // there too.
  return i < sizeof kRows / sizeof kRows[0] ? kRows[i] : kRows[0];
}

// Names the exports behind one bit; calls that fail in the same ways share a bit and come back as
// one comma-separated string. A row's mask must be split first: kFromQueue as a whole matches no
// case, while its two bits give "PrintText, PrintTextByPaperWidth" and "PrintTextUtf8,
// PrintTextW".
const char* ReasonExportNames(unsigned exportBit) {
  switch (exportBit) {
    case kFromOpenADCom: return "OpenADCom";
    case kFromSendZero: return "send_zero";
    case kFromTare: return "send_tare, clear_tare, set_tare_bykey";
    case kFromPresetTare: return "send_pre_tare";
    case kFromReadStandard: return "read_standard";
    case kFromReadBaseinfo: return "read_baseinfo";
    case kFromPrintText: return "PrintText, PrintTextByPaperWidth";
    case kFromBeginPrint: return "BeginPrint";
    case kFromPrinterCommand: return "CutPaper, OpenCashDrawerEx";
    case kFromLogo: return "PrintBitmapFile, PrintBitmapFile_stdcall";
    case kFromGetLastReason: return "GetLastReason";
    case kFromCodePage: return "SetPrinterCodePage";
    case kFromUnicodeText: return "PrintTextUtf8, PrintTextW";
    case kFromCodes: return "PrintQrCode, PrintBarcode";
    case kFromPrinterState: return "GetPrinterStatus, GetDrawerState, WaitDrawerClosed";
    case kFromReadWeightLine: return "read_weight_line";
    // A combined mask, zero or an unlisted bit gives an empty string, never null, so the result
    // can be printed as it is. No assert guards this switch: a new export bit without a case here
    // compiles and is listed with no name.
    default: return "";
  }
}
