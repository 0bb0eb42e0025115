/*
 * tarvik_contract.h: the figures of tarvik.dll's contract (ports, line
 * settings, sizes, the bounds of every wait), each written once. tarvik.h
 * includes it; a host needs nothing else. Every figure is a plain #define of
 * an int (milliseconds for times), so it reads the same in C89 and C++98 on,
 * in a resource script and to a tool that reads this file.
 */
#ifndef TARVIK_CONTRACT_H
#define TARVIK_CONTRACT_H

/* ---- Both serial lines ---- */

/* Data bits of both lines, which have no parity ("8N1"). */
#define TARVIK_LINE_DATA_BITS 8
/* Stop bits of both lines. */
#define TARVIK_LINE_STOP_BITS 1

/* ---- The weighing board ---- */

/* The port the board is on; the library opens it exclusively. */
#define TARVIK_SCALE_PORT "COM6"
/* Its baud rate; the framing is TARVIK_LINE_DATA_BITS, no parity, TARVIK_LINE_STOP_BITS. */
#define TARVIK_SCALE_BAUD 9600
/* The trace file every scale exchange appends its steps to. */
#define TARVIK_SCALE_TRACE_PATH "d:\\log.txt"

/* One read's wait for a byte from the board: a silent board costs this once per line. */
#define TARVIK_SCALE_READ_WAIT_MS 2000
/* A line read starts no further read after this long; the line then counts as broken. */
#define TARVIK_SCALE_LINE_BOUND_MS 4000
/* A wait for a weight line starts no further read after this long... */
#define TARVIK_WEIGHT_WAIT_BOUND_MS 5000
/* ...or after this many lines, none of them a weight line. */
#define TARVIK_WEIGHT_WAIT_LINES 64
/* The pause after each command, which the board needs before it answers or streams. */
#define TARVIK_SCALE_COMMAND_PAUSE_MS 80
/* Commands an exchange sends (PAUSE, the command, RESUME), each followed by the pause. */
#define TARVIK_SCALE_EXCHANGE_COMMANDS 3

/* The longest one line can take: a read that started just before the bound. 6000 ms. */
#define TARVIK_SCALE_LINE_LONGEST_MS (TARVIK_SCALE_LINE_BOUND_MS + TARVIK_SCALE_READ_WAIT_MS)
/* The longest one wait for a weight line can take. 7000 ms. */
#define TARVIK_WEIGHT_WAIT_LONGEST_MS (TARVIK_WEIGHT_WAIT_BOUND_MS + TARVIK_SCALE_READ_WAIT_MS)
/* The pauses of one exchange. 240 ms. */
#define TARVIK_SCALE_EXCHANGE_PAUSES_MS \
  (TARVIK_SCALE_EXCHANGE_COMMANDS * TARVIK_SCALE_COMMAND_PAUSE_MS)

/* The longest read_standard takes, whatever the board sends. 7000 ms. */
#define TARVIK_READ_STANDARD_LONGEST_MS TARVIK_WEIGHT_WAIT_LONGEST_MS
/* The longest send_zero takes: its pauses and the reply line. 6240 ms. */
#define TARVIK_SEND_ZERO_LONGEST_MS (TARVIK_SCALE_EXCHANGE_PAUSES_MS + TARVIK_SCALE_LINE_LONGEST_MS)
/* The longest a tare takes (send_tare, clear_tare, set_tare_bykey, send_pre_tare):
 * its pauses, the reply line and the weight line after it. 13240 ms. */
#define TARVIK_TARE_LONGEST_MS \
  (TARVIK_SCALE_EXCHANGE_PAUSES_MS + TARVIK_SCALE_LINE_LONGEST_MS + TARVIK_WEIGHT_WAIT_LONGEST_MS)

/* A silent board ends a line at its first read, so these calls fail sooner. 2000 ms. */
#define TARVIK_SILENT_READ_STANDARD_MS TARVIK_SCALE_READ_WAIT_MS
/* send_zero on a silent board: its pauses and one read. 2240 ms. */
#define TARVIK_SILENT_SEND_ZERO_MS (TARVIK_SCALE_EXCHANGE_PAUSES_MS + TARVIK_SCALE_READ_WAIT_MS)
/* A tare on a silent board: its pauses and two reads (reply, weight line). 4240 ms. */
#define TARVIK_SILENT_TARE_MS (TARVIK_SCALE_EXCHANGE_PAUSES_MS + 2 * TARVIK_SCALE_READ_WAIT_MS)

/* The board's commands, byte for byte as the library writes them; a tool or
 * a simulator that talks to the board itself uses these. An exchange is
 * PAUSE, its command, RESUME; the board answers each with one line. */
#define TARVIK_BOARD_PAUSE "PAUSE\r\n"
/* The board streams weight lines again. */
#define TARVIK_BOARD_RESUME "RESUME\r\n"
/* send_zero's command. */
#define TARVIK_BOARD_ZERO "ZERO\r\n"
/* The tares' command (send_tare, clear_tare, set_tare_bykey). */
#define TARVIK_BOARD_TARE "\r\nTARE\r\n"
/* send_pre_tare's command: this, the six value bytes as the host gave them, TARVIK_BOARD_END. */
#define TARVIK_BOARD_PRESET_TARE "\r\nYTARE"
/* What ends a line, each way. */
#define TARVIK_BOARD_END "\r\n"
/* The only reply that counts as done. */
#define TARVIK_BOARD_REPLY_OK "RET:OK\r\n"

/* Size of the record read_standard fills (a TARVIK_WEIGHT_RECORD, in tarvik.h). */
#define TARVIK_WEIGHT_RECORD_SIZE 16
/* Size of the value field the tare exchanges hand back (5 or 6 bytes used). */
#define TARVIK_TARE_FIELD_SIZE 6

/* ---- The receipt printer ---- */

/* The port the printer is on; each printer call opens it exclusively and closes it again. */
#define TARVIK_PRINTER_PORT "COM2"
/* Its baud rate; the framing as the board's; flow control stays as installed. */
#define TARVIK_PRINTER_BAUD 38400

/* One write of n bytes gives up after n * TARVIK_PRINTER_WRITE_MS_PER_BYTE
 * + TARVIK_PRINTER_WRITE_MS_CONSTANT ms (a byte takes 0.26 ms at 38400 baud). */
#define TARVIK_PRINTER_WRITE_MS_PER_BYTE 1
/* See TARVIK_PRINTER_WRITE_MS_PER_BYTE. */
#define TARVIK_PRINTER_WRITE_MS_CONSTANT 5000
/* The time-out of one write of `bytes` bytes. A printer call waits out one at
 * most, beside the time its bytes took to go: after a write times out, every
 * later write of the same call fails at once. */
#define TARVIK_PRINTER_WRITE_TIMEOUT_MS(bytes) \
  (TARVIK_PRINTER_WRITE_MS_CONSTANT + (bytes) * TARVIK_PRINTER_WRITE_MS_PER_BYTE)
/* BeginPrint's pause after its cut, for the cutter, before it closes the port. */
#define TARVIK_PRINTER_CUT_PAUSE_MS 100
/* Each real-time status request's answer is awaited at most this long (a
 * printer answers at once, before anything it prints). */
#define TARVIK_PRINTER_STATUS_WAIT_MS 250
/* GetPrinterStatus asks three requests: it takes at most this long, and one
 * write time-out more where the printer holds the line. */
#define TARVIK_PRINTER_STATUS_LONGEST_MS (3 * TARVIK_PRINTER_STATUS_WAIT_MS)
/* WaitDrawerClosed asks the drawer's state this often. */
#define TARVIK_DRAWER_POLL_MS 100
/* A pulse is a command the printer runs after what it has still to print,
 * while a status request is answered at once: just after this library's own
 * OpenCashDrawerEx the drawer still reads shut. WaitDrawerClosed called
 * within this long of that pulse first waits, up to the end of it, for the
 * drawer to open (a drawer that never reads open: not wired, or wired the
 * other way) before it takes "shut" for an answer. */
#define TARVIK_DRAWER_OPEN_WAIT_MS 2000
/* The longest WaitDrawerClosed waits, whatever it is asked. */
#define TARVIK_DRAWER_WAIT_MAX_MS 300000
/* The longest line the library reads from the board, its CR LF included: a
 * buffer of TARVIK_WEIGHT_LINE_MAX + 1 bytes always holds read_weight_line's
 * line and its zero. */
#define TARVIK_WEIGHT_LINE_MAX 32

/* Longest text PrintText queues (bytes before its zero). */
#define TARVIK_TEXT_MAX 2047
/* How many texts one receipt (one BeginPrint) may hold. */
#define TARVIK_TEXT_JOBS_MAX 512
/* PrintText styles from this one up print one centred double-size line;
 * lower styles send the text's bytes as they are. */
#define TARVIK_TEXT_STYLE_LARGE 30

/* Widest logo PrintBitmapFile prints, in dots (48 bytes a row). */
#define TARVIK_BITMAP_MAX_WIDTH 384
/* Most bytes PrintBitmapFile sends for one logo, in its one write. */
#define TARVIK_BITMAP_MAX_BYTES 1000000

/* The printer table PrintTextUtf8 and PrintTextW convert into until
 * SetPrinterCodePage chooses another: the printer's own after power-on. */
#define TARVIK_CODE_PAGE_DEFAULT 437

/* Widest QR code or barcode the library sends, in dots with its quiet zone
 * (4 modules each side of a QR code, 10 of a barcode): the 58 mm paper. */
#define TARVIK_CODE_WIDTH_DOTS 384
/* Most bytes of data in one QR code: version 40 at error correction M. */
#define TARVIK_QR_DATA_MAX 2331
/* PrintQrCode's module sizes: 1 to this many dots. */
#define TARVIK_QR_MODULE_MAX 16
/* A barcode's narrowest bar, in dots (GS w). */
#define TARVIK_BARCODE_MODULE_DOTS 2
/* PrintBarcode's heights: 1 to this many dots. */
#define TARVIK_BARCODE_HEIGHT_MAX 255
/* Most characters of a CODE128 barcode that fit TARVIK_CODE_WIDTH_DOTS:
 * 11 modules a character, 35 for start, check and stop, 20 of quiet zone. */
#define TARVIK_CODE128_DATA_MAX 12

#endif /* TARVIK_CONTRACT_H */
