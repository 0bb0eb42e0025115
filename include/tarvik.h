/*
 * tarvik.h: the interface of tarvik.dll for host programs (C89 and later, C++98 and later).
 *
 * tarvik.dll drives a weighing terminal: the scale's weighing board on COM6
 * and an ESC/POS receipt printer on COM2. It comes in two builds of the same
 * code, both named tarvik.dll: a 32-bit (x86) one for 32-bit host processes
 * and a 64-bit (x64) one for 64-bit processes. A process loads only the one
 * of its own width; the other fails to load with ERROR_BAD_EXE_FORMAT (193;
 * in .NET a BadImageFormatException). This header serves both.
 *
 * Calling: every export is a plain C function of int and pointer arguments
 * returning an int. On 32-bit x86 all use __stdcall (the export removes its
 * arguments) except add_test, which is __cdecl; x64 has one calling
 * convention, and both keywords mean it. Names are exported undecorated, at
 * the same fixed ordinals in both builds (1 to 63, 54 empty, and the names
 * added later at 64 and up). Each
 * declaration below gives the ordinal first; names of one function are listed
 * together. tarvik_exports.h holds the same table as data (name, ordinal,
 * 32-bit argument bytes, 32-bit convention).
 *
 * Binding: link the import library tarvik.lib (mingw: -L<dir> -ltarvik or the
 * file's path; MSVC-style linkers: tarvik.lib), or at run time
 * LoadLibraryA("tarvik.dll") and GetProcAddress(module, "CutPaper") or
 * GetProcAddress(module, MAKEINTRESOURCEA(63)), cast to the function-pointer
 * type declared for each export: TARVIK_PFN_CutPaper, and so on.
 *
 * Results: RESULT_OK (240) when the operation was done, RESULT_FAIL (255)
 * when it failed; nothing is thrown or shown.
 * Exceptions: OpenADCom (1/0), CloseADCom (always 1), add_test (a sum).
 *
 * Reasons: after a failure (and OpenADCom's 0) the calling thread's last
 * error names the cause; read it right after the call, before any other
 * system call: GetLastError() (C, C++, Delphi), Marshal.GetLastWin32Error()
 * with SetLastError = true on the import (C#). After RESULT_OK it is 0
 * (ERROR_SUCCESS). Each group of exports below lists the codes it can leave,
 * as "CODE NAME [REASON]: what it means; what the cashier does; what the
 * technician looks at", where REASON names the row of the library's table of
 * reasons (docs/host-api.md shows it whole). It is per thread: a code never
 * shows on another thread. GetLastReason (below) gives the same in words,
 * with what happened in this call.
 *
 * Buffers: the buffer arguments are byte arrays that the call fills without a
 * terminating zero (a tare field of TARVIK_TARE_FIELD_SIZE bytes, a weight
 * record of TARVIK_WEIGHT_RECORD_SIZE); declare them as byte arrays of that
 * size, not as strings.
 *
 * Texts: PrintText's text and PrintBitmapFile's path are zero-terminated byte
 * strings. Text bytes go to the printer unchanged, so they must be in the
 * printer's code page: a UTF-8 "Caf\xC3\xA9" prints as two characters for
 * its "\xC3\xA9". Paths are in the ANSI code page. PrintTextUtf8 (UTF-8)
 * and PrintTextW (UTF-16, a TARVIK_WCHAR string) take Unicode and convert it
 * into the printer's table that SetPrinterCodePage chose.
 *
 * Blocking: each call runs to its end on the caller's thread. "Blocks" below
 * gives the worst case when a device misbehaves; a well-behaved device
 * answers in a fraction of that.
 *
 * Threads: any thread may call any export, several at once. Scale calls
 * share one lock: send_zero, the tares, OpenADCom and CloseADCom wait for
 * another thread's scale call to end (its own bound at most), read_standard
 * answers 255 at once instead of waiting. BeginPrint, CutPaper,
 * OpenCashDrawerEx and PrintBitmapFile share another and run one after the
 * other, each whole. PrintText never waits for the printer: a text queued
 * during a BeginPrint goes to the next one.
 *
 * With <windows.h>: winspool.h declares its own OpenPrinter (a macro for
 * OpenPrinterA/W). Under _WIN32 this header includes <windows.h> and
 * <winspool.h> itself and then removes that macro, so OpenPrinter is this
 * library's export whichever header comes first; call winspool's as
 * OpenPrinterA or OpenPrinterW. A host built without the Windows headers
 * defines TARVIK_NO_WINDOWS_H and must then include tarvik.h after any
 * winspool.h of its own.
 */
#ifndef TARVIK_H
#define TARVIK_H

#ifdef _WIN32
#ifndef TARVIK_NO_WINDOWS_H
#include <windows.h>
#include <winspool.h>
#endif
#ifdef OpenPrinter
#undef OpenPrinter
#endif
#define TARVIK_CALL __stdcall
#define TARVIK_CDECL __cdecl
#ifdef TARVIK_BUILDING_DLL
#define TARVIK_API
#else
#define TARVIK_API __declspec(dllimport)
#endif
#else /* the native build of the library's code, for its tests */
#define TARVIK_CALL
#define TARVIK_CDECL
#define TARVIK_API
#endif

#define RESULT_OK 240
#define RESULT_FAIL 255

/* The ports, line settings, sizes and the bounds of every wait. */
#include "tarvik_contract.h"
/* The library's version, as its version resource gives it. */
#include "tarvik_version.h"

/* One UTF-16 unit of PrintTextW's text: wchar_t on Windows, where it is 16
 * bits; a 16-bit type of the same size where wchar_t is not (the library's
 * native test build). */
#ifdef _WIN32
typedef wchar_t TARVIK_WCHAR;
#else
typedef unsigned short TARVIK_WCHAR;
#endif

/* PrintBarcode's symbologies (the numbers are ESC/POS's own, GS k m). */
#define TARVIK_BARCODE_UPCA 65
#define TARVIK_BARCODE_EAN13 67
#define TARVIK_BARCODE_EAN8 68
#define TARVIK_BARCODE_CODE128 73

/* The 16-byte record read_standard fills, as ASCII bytes taken from the
 * board's weight line (no terminating zero anywhere):
 * read_standard((char*)&record). */
typedef struct TARVIK_WEIGHT_RECORD {
  char sign;    /* 0: weight line byte 4 ('+' or '-' on the simulated board) */
  char net[6];  /* 1..6: weight line bytes 5..10, the net weight */
  char zero1;   /* 7: always '0' */
  char mark;    /* 8: always 'P' */
  char tare[6]; /* 9..14: weight line bytes 12..17, the tare */
  char zero2;   /* 15: always '0' */
} TARVIK_WEIGHT_RECORD;
typedef char TARVIK_WEIGHT_RECORD_IS_16_BYTES[sizeof(TARVIK_WEIGHT_RECORD) == TARVIK_WEIGHT_RECORD_SIZE ? 1 : -1];

/* Declares an export, its function-pointer type for GetProcAddress
 * (TARVIK_PFN_<name>) and its ordinal (TARVIK_ORDINAL_<name>). */
#define TARVIK_DECLARE(ordinal, convention, name, parameters) \
  TARVIK_API int convention name parameters;                  \
  typedef int (convention *TARVIK_PFN_##name) parameters;      \
  enum { TARVIK_ORDINAL_##name = ordinal }

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scale: weighing board on COM6 ----
 * The scale port opens on the first scale call, or explicitly with OpenADCom,
 * and stays open until CloseADCom; after a failed open every scale call opens
 * it again. Each exchange traces its steps in d:\log.txt.
 * Blocks: a silent board makes read_standard, send_zero and a tare fail after
 * TARVIK_SILENT_READ_STANDARD_MS, TARVIK_SILENT_SEND_ZERO_MS and
 * TARVIK_SILENT_TARE_MS; whatever the board sends, no call takes longer than
 * TARVIK_READ_STANDARD_LONGEST_MS, TARVIK_SEND_ZERO_LONGEST_MS or
 * TARVIK_TARE_LONGEST_MS (tarvik_contract.h gives each figure). A
 * well-behaved board answers a tare in about a quarter of a second.
 * A port that fails under its handle (a USB adapter pulled, the board's cable
 * cycled) is closed at once, and the next scale call opens COM6 again: when
 * the board is back, the host weighs again without calling OpenADCom.
 *
 * Reasons of the scale calls (CloseADCom leaves the last error alone):
 *   2 ERROR_FILE_NOT_FOUND, 3 ERROR_PATH_NOT_FOUND [SCALE_PORT_MISSING]: there
 *     is no COM6. Cashier: call the technician. Technician: plug the board's
 *     cable or adapter in, or give its port the number 6 in the device manager.
 *   5 ERROR_ACCESS_DENIED, 32 ERROR_SHARING_VIOLATION [SCALE_PORT_HELD]:
 *     another program holds COM6 (or, on some USB adapters, the adapter was
 *     pulled). Cashier: close the other program or restart the till.
 *     Technician: find what holds COM6.
 *   Any other code of the system (1 ERROR_INVALID_FUNCTION, 31
 *     ERROR_GEN_FAILURE from a driver, ...) [SCALE_PORT_FAILED]: opening or
 *     setting up COM6 failed with that code; the port is closed again.
 *     Cashier: check the scale's cable, then try again. Technician: the code
 *     is the port driver's; nothing attached behind the name, a removed or
 *     failing adapter, or a driver that refuses the board's line settings
 *     (TARVIK_SCALE_BAUD, 8N1).
 *   Any code of the system (21 ERROR_NOT_READY, 22 ERROR_BAD_COMMAND, 995
 *     ERROR_OPERATION_ABORTED, 1617 ERROR_DEVICE_REMOVED, ...)
 *     [SCALE_LINE_FAILED]: a read, write or purge on the open COM6 failed
 *     with that code; the port has been closed and the next call opens it
 *     again. Cashier: check the scale's cable, then try again.
 *   170 ERROR_BUSY [SCALE_BUSY] (read_standard only): another thread's scale
 *     call is running. Cashier: nothing; the next poll reads the weight.
 *   1460 ERROR_TIMEOUT [SCALE_SILENT]: the board sent nothing within its
 *     bound (a reply, or a weight line, within TARVIK_SCALE_READ_WAIT_MS).
 *     Cashier: check that the scale is switched on and connected.
 *     Technician: power, cable, and that the board runs at TARVIK_SCALE_BAUD,
 *     8N1.
 *   13 ERROR_INVALID_DATA [SCALE_LINE_BROKEN]: the board's line was broken
 *     off (a reply without its line end). [SCALE_NO_WEIGHT_LINE]: lines came,
 *     but no weight line within the wait's bound. Cashier: try again.
 *     Technician: noise on the line, a wrong baud rate, or a board of another
 *     protocol.
 *   31 ERROR_GEN_FAILURE [SCALE_REFUSED] (zero and tares): the board
 *     answered, but not "RET:OK": it refused the command. Cashier: let the
 *     weight settle (empty the platter to zero) and try again. Technician:
 *     'tarvikctl check --commands' shows the board's answer.
 *   87 ERROR_INVALID_PARAMETER [SCALE_NULL_BUFFER]: a null buffer where the
 *     call needs one (send_pre_tare, read_standard): a fault of the host
 *     program. */

/* Opens (or re-opens) COM6; both arguments are ignored. 1: opened and set up,
 * 0: it could not be opened, or not be set up (it is then closed again).
 * Reasons after 0: 2, 3, 5 or the system's code of the failing step.
 * Blocks: only for the port's open. */
TARVIK_DECLARE(55, TARVIK_CALL, OpenADCom, (int unused1, int unused2));
/* Closes COM6. Always 1. */
TARVIK_DECLARE(56, TARVIK_CALL, CloseADCom, (void));

/* Zeroes the scale. RESULT_OK when the board answered "RET:OK".
 * Reasons: the port's (2, 3, 5, the system's code), 1460, 13, 31. */
TARVIK_DECLARE(43, TARVIK_CALL, send_zero, (void));
TARVIK_DECLARE(44, TARVIK_CALL, send_zero_stdcall, (void));

/* Tares. `field` is null or points to TARVIK_TARE_FIELD_SIZE bytes; it receives the weight line's
 * value field after the tare: 5 bytes when the field starts with a space, else 6,
 * with no terminating zero. RESULT_OK when the board answered "RET:OK" and
 * a weight line came. Reasons: the port's, 1460, 13, 31. */
TARVIK_DECLARE(45, TARVIK_CALL, send_tare, (char* field));
TARVIK_DECLARE(46, TARVIK_CALL, send_tare_stdcall, (char* field));
TARVIK_DECLARE(51, TARVIK_CALL, clear_tare, (char* field));
TARVIK_DECLARE(52, TARVIK_CALL, clear_tare_stdcall, (char* field));
TARVIK_DECLARE(59, TARVIK_CALL, set_tare_bykey, (char* field));
TARVIK_DECLARE(60, TARVIK_CALL, set_tare_bykey_stdcall, (char* field));

/* Preset tare: sends the TARVIK_TARE_FIELD_SIZE bytes at `field` as they are, then fills `field`
 * like send_tare. A null `field` gives RESULT_FAIL with nothing sent.
 * Reasons: those of send_tare, and 87 for a null `field`. */
TARVIK_DECLARE(61, TARVIK_CALL, send_pre_tare, (char* field));
TARVIK_DECLARE(62, TARVIK_CALL, send_pre_tare_stdcall, (char* field));

/* Reads the next weight line into the record at `record`
 * (a TARVIK_WEIGHT_RECORD). RESULT_FAIL (record untouched) while an exchange
 * runs, when the port cannot be opened, when the board sends no weight line,
 * or for a null `record`.
 * Reasons: 170 while another thread's scale call runs, the port's, 1460, 13,
 * and 87 for a null `record` (a weight line is consumed all the same). */
TARVIK_DECLARE(49, TARVIK_CALL, read_standard, (char* record));
TARVIK_DECLARE(50, TARVIK_CALL, read_standard_stdcall, (char* record));

/* Reads the next weight line as read_standard does (the same lock, the same
 * drop of what the board sent before, the same bounds and reasons) and
 * copies the whole line, without its CR LF, zero-terminated, into `line`
 * (`size` bytes), cut to size - 1 characters where it is longer. The board's
 * own status bytes are in it: the simulated board's byte 2 is 'S' for a
 * stable weight and 'U' for one in motion. A buffer of
 * TARVIK_WEIGHT_LINE_MAX + 1 bytes always holds it.
 * Returns the line's length before any cut (so a result of size or more
 * says it was cut), or RESULT_FAIL: while an exchange runs, when the port
 * cannot be opened, when the board sends no weight line, or for a null
 * `line` or a `size` of 0 or less (the line untouched).
 * Reasons: read_standard's: 170, the port's, 1460, 13, and 87 for a null
 * `line` or a size below 1 (a weight line is consumed all the same).
 * The library adds no judgement of its own: a trade-scale host prices only a
 * line its board marks stable (docs/scale.md). */
TARVIK_DECLARE(69, TARVIK_CALL, read_weight_line, (char* line, int size));

/* Always RESULT_FAIL at once, with the last error 50 ERROR_NOT_SUPPORTED
 * [BASEINFO_UNSUPPORTED]; the argument is ignored. */
TARVIK_DECLARE(47, TARVIK_CALL, read_baseinfo, (int unused));
TARVIK_DECLARE(48, TARVIK_CALL, read_baseinfo_stdcall, (int unused));

/* ---- Receipt printer on COM2 ----
 * Each printer call opens COM2, sends its bytes and closes it again.
 * Blocks: as long as the printer takes the bytes. A printer that stops
 * taking them makes a call give up after one write time-out
 * (TARVIK_PRINTER_WRITE_TIMEOUT_MS) and return RESULT_FAIL, with nothing more
 * sent.
 *
 * A command cut off: when a write stops part-way (the printer stalled in the
 * middle of a logo), the printer is left inside that command, and an image
 * would read the next receipt as dots. The library remembers how many bytes
 * the command still expects; the next printer call, whichever it is, first
 * sends that many zero bytes (blank dots) and a line feed, and ESC 2 when the
 * logo's ESC 3 0 went out and its band's ESC 2 did not (so the next
 * receipt's lines feed as before), then its own bytes, in the same write and
 * under the same bound, so a printer that never comes back costs no extra
 * wait. A host's own text is sent as characters: a text cut off owes
 * nothing.
 *
 * Reasons of the printer calls (PrintText, PrintTextByPaperWidth, BeginPrint,
 * CutPaper, OpenCashDrawerEx):
 *   2 ERROR_FILE_NOT_FOUND, 3 ERROR_PATH_NOT_FOUND [PRINTER_PORT_MISSING]:
 *     there is no COM2. Cashier: call the technician. Technician: plug the
 *     printer's cable or adapter in, or give its port the number 2 in the
 *     device manager.
 *   5 ERROR_ACCESS_DENIED, 32 ERROR_SHARING_VIOLATION [PRINTER_PORT_HELD]:
 *     another program holds COM2. Cashier: close the other program or restart
 *     the till. Technician: find what holds COM2 (a printer driver, a second
 *     till).
 *   Any other code of the system (1 ERROR_INVALID_FUNCTION, 31
 *     ERROR_GEN_FAILURE, ...) [PRINTER_PORT_FAILED]: opening or setting up
 *     COM2 failed with that code. Cashier: check the printer's cable, then try
 *     again. Technician: the code is the port driver's; nothing attached
 *     behind the name, a failing adapter, or a driver that refuses 38400 8N1.
 *   Any code of the system (29 ERROR_WRITE_FAULT, 995
 *     ERROR_OPERATION_ABORTED, ...) [PRINTER_WRITE_FAILED]: all five attempts
 *     of a write failed with that code. Cashier: check the printer's cable,
 *     then print again.
 *   1460 ERROR_TIMEOUT [PRINTER_STALLED]: the printer stopped taking bytes
 *     within the write time-out. Cashier: check paper, cover and power, then
 *     print again. Technician: 'tarvikctl check' shows the printer's status
 *     and COM2's flow control.
 *   232 ERROR_NO_DATA [QUEUE_EMPTY] (BeginPrint): nothing is queued: a fault
 *     of the host program (queue the receipt with PrintText first).
 *   122 ERROR_INSUFFICIENT_BUFFER (PrintText): the text is over
 *     TARVIK_TEXT_MAX bytes [TEXT_TOO_LONG], or TARVIK_TEXT_JOBS_MAX texts are
 *     queued [QUEUE_FULL]. The host prints what is queued (BeginPrint) and
 *     queues the rest.
 *   87 ERROR_INVALID_PARAMETER [TEXT_NULL] (PrintText): a null text: a fault
 *     of the host.
 *   8 ERROR_NOT_ENOUGH_MEMORY [TEXT_NO_MEMORY]: no memory for the text's
 *     copy. Cashier: close other programs, then try again.
 * After a failed BeginPrint the queue is kept when nothing was sent (COM2's
 * open failed: call BeginPrint again as it is) and empty otherwise (1460 or a
 * write's code: queue the receipt again); docs/host-api.md has the table. */

/* Queues a copy of `text` (at most TARVIK_TEXT_MAX bytes before its zero; at
 * most TARVIK_TEXT_JOBS_MAX texts per receipt); sends nothing and does not
 * block. A style below TARVIK_TEXT_STYLE_LARGE: sent as its bytes; from it
 * up: one centred double-size line. RESULT_FAIL for a null
 * or too long text, a full queue, or no memory. */
TARVIK_DECLARE(5, TARVIK_CALL, PrintText, (const char* text, int style));
TARVIK_DECLARE(6, TARVIK_CALL, PrintText_stdcall, (const char* text, int style));
/* As PrintText; `unused` is ignored. */
TARVIK_DECLARE(10, TARVIK_CALL, PrintTextByPaperWidth, (const char* text, int style, int unused));
TARVIK_DECLARE(11, TARVIK_CALL, PrintTextByPaperWidth_stdcall, (const char* text, int style, int unused));
/* Prints every queued text in order, then cuts the paper itself (no CutPaper
 * needed) and empties the queue. RESULT_FAIL with nothing sent for an empty
 * queue or when COM2 cannot be opened (the queue is kept); RESULT_FAIL also
 * when a piece could not be sent (the rest is still sent and the queue
 * emptied). `unused` is ignored. Blocks: the writes, then
 * TARVIK_PRINTER_CUT_PAUSE_MS for the cutter. */
TARVIK_DECLARE(7, TARVIK_CALL, BeginPrint, (int unused));
TARVIK_DECLARE(42, TARVIK_CALL, BeginPrint_stdcall, (int unused));

/* ---- Text in the shop's letters, and codes ----
 * These queue like PrintText: nothing is sent until BeginPrint, which prints
 * every queued text and code in the order queued.
 *
 * Reasons (beside those of PrintText: 122 for a full queue [QUEUE_FULL], 8
 * for memory [TEXT_NO_MEMORY]):
 *   87 ERROR_INVALID_PARAMETER: a null text [TEXT_NULL] or data, an empty
 *     code, a module size or height out of range, an unknown symbology
 *     [CODE_BAD_ARGUMENT]; a code page with no table [CODE_PAGE_UNKNOWN]: a
 *     fault of the host program.
 *   13 ERROR_INVALID_DATA: the text is not well-formed UTF-8 or UTF-16 (a
 *     lone surrogate) [TEXT_NOT_UNICODE]; EAN or UPC data that are not
 *     digits or whose check digit is wrong; CODE128 data outside printable
 *     ASCII [CODE_BAD_DATA]. Nothing is queued.
 *   122 ERROR_INSUFFICIENT_BUFFER: the converted text is over TARVIK_TEXT_MAX
 *     bytes [TEXT_TOO_LONG]; the code's data are over their bound, or the
 *     code would be wider than TARVIK_CODE_WIDTH_DOTS dots [CODE_TOO_LARGE]:
 *     use less data or a smaller module.
 * After RESULT_OK from PrintTextUtf8 or PrintTextW the last error is 0; the
 * characters the table lacks were queued as '?', and GetLastReason's words say
 * how many. */

/* The printer's character table, by its Windows code page: 437, 850, 852,
 * 857, 858, 860, 863, 865, 866, 1250, 1251, 1252, 1253, 1254, 1257, 1258.
 * Each is selected with ESC t n (n in docs/receipt-text.md) before every
 * text PrintTextUtf8 and PrintTextW queue. Process-wide; kept until changed;
 * TARVIK_CODE_PAGE_DEFAULT until set. Takes effect for texts queued after it.
 * RESULT_FAIL (87) for a code page with no table. */
TARVIK_DECLARE(70, TARVIK_CALL, SetPrinterCodePage, (int codePage));
/* As PrintText (styles, sizes, queue), for zero-terminated UTF-8 text,
 * converted into the table SetPrinterCodePage chose. A character the table
 * lacks prints as '?'. RESULT_FAIL with nothing queued for text that is not
 * well-formed UTF-8 (13). */
TARVIK_DECLARE(71, TARVIK_CALL, PrintTextUtf8, (const char* text, int style));
/* As PrintTextUtf8, for zero-terminated UTF-16 (a .NET, VB6 or JavaScript
 * string as it is); a lone surrogate is refused (13). */
TARVIK_DECLARE(72, TARVIK_CALL, PrintTextW, (const TARVIK_WCHAR* text, int style));
/* Queues a QR code of the zero-terminated `text` (1 to TARVIK_QR_DATA_MAX
 * bytes, as given; UTF-8 for a phone), model 2, error correction M, each
 * module `moduleDots` dots (1 to TARVIK_QR_MODULE_MAX). alignment: 0 left, 1
 * centre, 2 right (texts after it are left aligned), any other value leaves
 * the printer's. */
TARVIK_DECLARE(73, TARVIK_CALL, PrintQrCode, (const char* text, int moduleDots, int alignment));
/* Queues a barcode with its human-readable line below: `symbology` one of
 * TARVIK_BARCODE_*, `heightDots` 1 to TARVIK_BARCODE_HEIGHT_MAX, alignment
 * as PrintQrCode's. EAN-13, EAN-8 and UPC-A take 12, 7 or 11 digits (the
 * library adds the check digit) or 13, 8 or 12 (the last is checked);
 * CODE128 takes 1 to TARVIK_CODE128_DATA_MAX printable ASCII characters. */
TARVIK_DECLARE(74, TARVIK_CALL, PrintBarcode, (int symbology, const char* data, int heightDots, int alignment));

/* Prints the 1-bit uncompressed BMP file at `path` (zero-terminated) as
 * 24-dot bit images, at most TARVIK_BITMAP_MAX_WIDTH dots wide, in one write
 * of at most TARVIK_BITMAP_MAX_BYTES; the darker of its two colours is black.
 * alignment: 0 left, 1 centre, 2 right, any other value leaves the printer's.
 * RESULT_FAIL with nothing sent for a null path, a path that is no disk file
 * (COM2, CON), or a missing, held, malformed, compressed or too large file.
 * PrintBitmapFile_stdcall runs the same job and always returns RESULT_OK;
 * its last error, 0 or one of the codes below, tells whether the logo printed.
 * Reasons: the printer's above (COM2's 2, 5, 31 ERROR_GEN_FAILURE or
 *   another code of its open, 1460 ERROR_TIMEOUT, a write's own code such as
 *   29 ERROR_WRITE_FAULT), and:
 *   2 ERROR_FILE_NOT_FOUND, 3 ERROR_PATH_NOT_FOUND [LOGO_MISSING], 5
 *     ERROR_ACCESS_DENIED [LOGO_DENIED]: the logo file is missing, its folder
 *     is, or it may not be read (the same codes from COM2 come only once the
 *     file has opened; the words say which). Technician: put the logo where
 *     the till program looks for it.
 *   32 ERROR_SHARING_VIOLATION [LOGO_HELD]: another program has the file
 *     open (the open is exclusive; an editor saving it). Cashier: try again.
 *   11 ERROR_BAD_FORMAT: not a BMP this library prints, each rule its own
 *     reason and words: not "BM" [LOGO_NOT_BMP], cut short [LOGO_CUT_SHORT],
 *     an info header under 40 bytes [LOGO_BAD_HEADER], a colour table past
 *     its end [LOGO_COLOUR_TABLE_PAST_END], 4 GiB or more
 *     [LOGO_FILE_TOO_LARGE], not 1 bit per pixel [LOGO_NOT_1_BIT],
 *     compressed [LOGO_COMPRESSED], a width or height under 1 [LOGO_NO_SIZE],
 *     wider than TARVIK_BITMAP_MAX_WIDTH dots [LOGO_TOO_WIDE], rows stored
 *     longer than the printer's [LOGO_ROWS_TOO_LONG], rows past the file's end
 *     [LOGO_ROWS_PAST_END], or more than one write holds [LOGO_TOO_LARGE].
 *     Technician: save it as a 1-bit (monochrome) uncompressed BMP.
 *   222 ERROR_BAD_FILE_TYPE [LOGO_DEVICE]: the path names a device, not a
 *     disk file: CON, NUL, AUX, PRN, COM0 to COM9, LPT0 to LPT9 (any case,
 *     any extension, in any folder) and anything under \\.\ are refused by
 *     their name, before any open, whether or not the device is there; other
 *     devices once opened. A fault of the host's settings.
 *   87 ERROR_INVALID_PARAMETER [LOGO_NULL_PATH]: a null path: a fault of the
 *     host program.
 *   8 ERROR_NOT_ENOUGH_MEMORY [LOGO_NO_MEMORY]: no memory for the file or the
 *     job.
 *   30 ERROR_READ_FAULT, or a read's or an open's own code
 *     [LOGO_READ_FAILED]: the file could not be opened or read.
 * After a cut-off logo the next printer call completes the band (above). */
TARVIK_DECLARE(36, TARVIK_CALL, PrintBitmapFile, (const char* path, int alignment));
TARVIK_DECLARE(37, TARVIK_CALL, PrintBitmapFile_stdcall, (const char* path, int alignment));

/* Cuts the paper: mode 1 sends ESC i, any other mode ESC m. */
TARVIK_DECLARE(63, TARVIK_CALL, CutPaper, (int mode));
/* Pulses the cash drawer (pin 2, 286 ms on, 318 ms off). */
TARVIK_DECLARE(57, TARVIK_CALL, OpenCashDrawerEx, (void));
TARVIK_DECLARE(58, TARVIK_CALL, OpenCashDrawerEx_stdcall, (void));

/* ---- The reason of the last failure, in words ----
 * Every export that sets the last error also leaves words for it on the
 * calling thread: what happened, with its figures ("COM6: the board sent
 * nothing for 2 s after ZERO"), what the cashier (or, for a fault of the
 * host program, its developer) does, and, after " Technician: ", what the
 * technician looks at. Show them beside the code instead of FormatMessage's
 * text, which for this library's codes is wrong or empty (232 "Pipe
 * closed"). After a success the words are empty; like the last error, they
 * never show on another thread, and calls that leave the last error alone
 * (CloseADCom, the entries kept for hosts) leave the words alone. */

/* Copies the calling thread's words into `buffer` (at most `size` - 1 bytes
 * and a terminating zero, cut short to fit) and answers their whole length
 * without the zero, so a result of `size` or more means they were cut; "" and
 * 0 after a success. The thread's last error is left as the failed call left
 * it. A null `buffer` or a `size` of 0 or less: nothing is written, the
 * length is still answered, and the last error is
 * 87 ERROR_INVALID_PARAMETER [REASON_NO_BUFFER] (the words stay). Never
 * blocks. */
TARVIK_DECLARE(64, TARVIK_CALL, GetLastReason, (char* buffer, int size));

/* Empties the receipt text queue and answers how many texts it dropped (0
 * when it was empty); last error 0. Safe beside a BeginPrint on another
 * thread: a BeginPrint that has taken its texts prints them whole, one that
 * has not finds the queue empty (232). Never blocks on the printer. */
TARVIK_DECLARE(65, TARVIK_CALL, ClearPrintQueue, (void));
/* ---- The printer's and the drawer's state ----
 * Each call is a printer operation of its own: it waits for another
 * thread's printer call to end, opens COM2, asks the printer's real-time
 * status (DLE EOT 1, 2 and 4; GetDrawerState and WaitDrawerClosed only
 * DLE EOT 1), reads each answer within TARVIK_PRINTER_STATUS_WAIT_MS and
 * closes COM2. A command left cut off is completed first, in the request's
 * own write (above). Blocks: at most TARVIK_PRINTER_STATUS_LONGEST_MS, and
 * one write time-out more where the printer holds the line.
 *
 * The drawer's switch is read on pin 3 of its connector. The drawers this
 * library is set up for give pin 3 high when open, and that reads as open;
 * a drawer wired the other way reads the other way round (its open is
 * reported shut): invert TARVIK_STATUS_DRAWER_OPEN and GetDrawerState's
 * answer for it, and wait for it in the host's own loop.
 *
 * Reasons: the printer's above, for COM2 and the requests' write (2
 * ERROR_FILE_NOT_FOUND [PRINTER_PORT_MISSING], 5 ERROR_ACCESS_DENIED
 * [PRINTER_PORT_HELD], 31 ERROR_GEN_FAILURE [PRINTER_PORT_FAILED], 1460
 * ERROR_TIMEOUT [PRINTER_STALLED], 29 ERROR_WRITE_FAULT
 * [PRINTER_WRITE_FAILED]), and:
 *   1460 ERROR_TIMEOUT [STATUS_NO_ANSWER]: no status came back within its
 *     bound: a one-way cable (only the printer's receive line wired) or a
 *     printer without real-time status. No fault by itself: the printer may
 *     print all the same, but the library cannot see its paper, cover or
 *     drawer.
 *   1460 ERROR_TIMEOUT [DRAWER_STILL_OPEN] (WaitDrawerClosed): the drawer
 *     was still open when the wait ran out.
 *   13 ERROR_INVALID_DATA [STATUS_NOT_STATUS]: bytes came back, but none a
 *     status byte (each has bits 1 and 4 set, 0 and 7 clear): another device
 *     on COM2, or the printer runs at another speed than TARVIK_PRINTER_BAUD.
 *     Nothing is guessed from them.
 *   87 ERROR_INVALID_PARAMETER [STATE_BAD_ARGUMENT]: a null pointer, or a
 *     negative time-out: a fault of the host program. */

/* The printer's state (GetPrinterStatus's *status), any of them at once. */
#define TARVIK_STATUS_ONLINE 0x01         /* on line: it prints what it gets */
#define TARVIK_STATUS_COVER_OPEN 0x02     /* its cover is open */
#define TARVIK_STATUS_PAPER_NEAR_END 0x04 /* the roll is near its end (an empty one too) */
#define TARVIK_STATUS_PAPER_OUT 0x08      /* no paper: it stopped */
#define TARVIK_STATUS_DRAWER_OPEN 0x10    /* the drawer's pin 3 is high: open (wiring above) */
#define TARVIK_STATUS_ERROR 0x20          /* it reports an error: cutter, mechanism, unrecoverable */

/* RESULT_OK with the printer's TARVIK_STATUS_* flags in *status; RESULT_FAIL
 * with *status 0 when the status could not be read (reasons above). */
TARVIK_DECLARE(66, TARVIK_CALL, GetPrinterStatus, (int* status));
/* RESULT_OK with *open 1 while the drawer is open, 0 when shut; RESULT_FAIL
 * with *open 0 when the state could not be read. */
TARVIK_DECLARE(67, TARVIK_CALL, GetDrawerState, (int* open));
/* Waits until the drawer is shut: RESULT_OK once it is (at once when it
 * is); RESULT_FAIL with 1460 when it is still open after `timeoutMs` (at most
 * TARVIK_DRAWER_WAIT_MAX_MS; more waits that long), 87 for a negative one,
 * or at once with the reason when the state cannot be read. It looks every
 * TARVIK_DRAWER_POLL_MS, each look a printer operation of its own, so other
 * threads' printer calls go out between two looks. Within
 * TARVIK_DRAWER_OPEN_WAIT_MS of this library's own OpenCashDrawerEx a shut
 * drawer is one the pulse has yet to open (the printer runs the pulse after
 * what it still has to print, and answers the status at once): the wait
 * goes on looking until the drawer reads open, then waits for it to shut;
 * one that never reads open in that time (no drawer, another wiring) is
 * taken as shut at its end. */
TARVIK_DECLARE(68, TARVIK_CALL, WaitDrawerClosed, (int timeoutMs));

/* ---- Entries kept for hosts that call them: they answer at once and touch
 * no device, nor the thread's last error; every argument is ignored ---- */

/* RESULT_OK. */
TARVIK_DECLARE(1, TARVIK_CALL, OpenPrinter, (void));
TARVIK_DECLARE(2, TARVIK_CALL, OpenPrinter_stdcall, (void));
TARVIK_DECLARE(3, TARVIK_CALL, ClosePrinterEx, (void));
TARVIK_DECLARE(4, TARVIK_CALL, ClosePrinterEx_stdcall, (void));
TARVIK_DECLARE(8, TARVIK_CALL, ShowProduct, (int a, int b, int c, int d, int e, int f));
TARVIK_DECLARE(9, TARVIK_CALL, ShowProduct_stdcall, (int a, int b, int c, int d, int e, int f));
TARVIK_DECLARE(12, TARVIK_CALL, SetInvoiceParameter, (int a, int b));
TARVIK_DECLARE(13, TARVIK_CALL, SetInvoiceParameter_stdcall, (int a, int b));
TARVIK_DECLARE(34, TARVIK_CALL, PrintLabelImage, (int a, int b, int c, int d));
TARVIK_DECLARE(35, TARVIK_CALL, PrintLabelImage_stdcall, (int a, int b, int c, int d));
TARVIK_DECLARE(38, TARVIK_CALL, ShowBalance, (int a, int b, int c));
TARVIK_DECLARE(39, TARVIK_CALL, ShowBalance_stdcall, (int a, int b, int c));

/* The setting entry, one function under 22 names: RESULT_OK. */
TARVIK_DECLARE(14, TARVIK_CALL, SetUSBPrinterDirection, (int value));
TARVIK_DECLARE(15, TARVIK_CALL, SetUSBPrinterDirection_stdcall, (int value));
TARVIK_DECLARE(16, TARVIK_CALL, SetTakeupMotorDirection, (int value));
TARVIK_DECLARE(17, TARVIK_CALL, SetTakeupMotorDirection_stdcall, (int value));
TARVIK_DECLARE(18, TARVIK_CALL, SetRealPrintHeaderWidth, (int value));
TARVIK_DECLARE(19, TARVIK_CALL, SetRealPrintHeaderWidth_stdcall, (int value));
TARVIK_DECLARE(20, TARVIK_CALL, SetHeaderReserveRows, (int value));
TARVIK_DECLARE(21, TARVIK_CALL, SetHeaderReserveRows_stdcall, (int value));
TARVIK_DECLARE(22, TARVIK_CALL, SetDataRows, (int value));
TARVIK_DECLARE(23, TARVIK_CALL, SetDataRows_stdcall, (int value));
TARVIK_DECLARE(24, TARVIK_CALL, SetPrintContrast, (int value));
TARVIK_DECLARE(25, TARVIK_CALL, SetPrintContrast_stdcall, (int value));
TARVIK_DECLARE(26, TARVIK_CALL, SetPrintSpeed, (int value));
TARVIK_DECLARE(27, TARVIK_CALL, SetPrintSpeed_stdcall, (int value));
TARVIK_DECLARE(28, TARVIK_CALL, SetPrintOffset, (int value));
TARVIK_DECLARE(29, TARVIK_CALL, SetPrintOffset_stdcall, (int value));
TARVIK_DECLARE(30, TARVIK_CALL, SetDefaultPaperWidth, (int value));
TARVIK_DECLARE(31, TARVIK_CALL, SetDefaultPaperWidth_stdcall, (int value));
TARVIK_DECLARE(32, TARVIK_CALL, SetTakeLabelSensor, (int value));
TARVIK_DECLARE(33, TARVIK_CALL, SetTakeLabelSensor_stdcall, (int value));
TARVIK_DECLARE(40, TARVIK_CALL, SetScaleType, (int value));
TARVIK_DECLARE(41, TARVIK_CALL, SetScaleType_stdcall, (int value));

/* a + b, wrapping on overflow. The only __cdecl export. */
TARVIK_DECLARE(53, TARVIK_CDECL, add_test, (int a, int b));

#ifdef __cplusplus
}
#endif

#endif /* TARVIK_H */
