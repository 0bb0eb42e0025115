// The scale link: the serial port to the weighing board on COM6, the command
// exchanges, the weight reading and the trace of the exchanges. This header is
// what other subsystems (and the tests) may call; the exports themselves are
// declared in include/tarvik.h.
//
// Contract of the link, written once here:
//
// - The port is opened by OpenADCom, or lazily by the first scale operation
//   that finds the port not open or with no usable handle, and stays open until
//   CloseADCom. The library never closes a working port on its own, not even
//   at unload.
// - Line settings are fixed (TARVIK_SCALE_BAUD, 8N1), DTR and RTS control
//   off. A port whose settings or time-outs cannot be set is closed again and
//   counts as not opened. Reads are synchronous one-byte reads that return at
//   once when a byte waits and otherwise after 2 s with no byte (interval
//   MAXDWORD, 1000 ms per byte + 1000 ms).
// - Every command write first purges the port's input, so a reply must be
//   read before the next command is written, or it is lost. Output is never
//   purged: bytes handed to the driver (or a USB adapter) go out even when
//   the next command follows at once.
// - A scale call that finds no usable handle (never opened, or an open or
//   re-open that failed) opens the port again, so the link comes back by
//   itself when the port does.
// - Every wait for the board is bounded by the tick count, whatever the board
//   sends (see the bounds below), and a line that the board broke off is
//   never taken for a reply or a weight line.
// - Every operation of the link runs under one process-wide lock (ScaleLock):
//   zero, the tare exchanges, open and close wait for a call running on
//   another thread to end and then hold the lock for their whole run; the
//   weight reading only tries it and answers 255 at once while another thread
//   holds it. So the port, its OVERLAPPED record and the line buffer are only
//   ever used by one thread at a time.
// - A read, write, purge or comm-state call on the open port that fails (a
//   USB adapter pulled, the board's line hung up) closes the port: the rest
//   of the call makes no further system call on it, and the next scale call
//   opens COM6 again as after a failed open. A read that only times out (a
//   silent board) keeps the port; the link then asks the port for its state,
//   since some drivers (Wine's on a hung-up line) answer a dead line's reads
//   with a time-out.
// - Every export tells why it failed through Answer (reasons/reasons.h),
//   once at its entry, from the Outcome its body carries up: a reason of the
//   table with the failing system call's own code, or ERROR_BUSY,
//   ERROR_TIMEOUT, ERROR_INVALID_DATA, ERROR_GEN_FAILURE,
//   ERROR_INVALID_PARAMETER, and the words of what happened; 0 after a
//   success.
#pragma once

#include "platform/win32.h"
#include "reasons/reasons.h"
#include "tarvik_contract.h"

const int kScaleCommandBufferSize = 512;
// Every purge of the link: input only. Output still in the driver or a USB
// adapter is a command on its way (the preset tare's pieces follow each
// other at once).
const DWORD kScaleInputPurge = PURGE_RXABORT | PURGE_RXCLEAR;
const int kScaleLineSize = TARVIK_WEIGHT_LINE_MAX;

// ---- Bounds of every wait for the board (tick count, milliseconds) ----
// The figures are the public contract's (tarvik_contract.h says what each
// bounds); its macros are plain ints, and these copies carry the tick count's
// DWORD, so every comparison with an elapsed time stays unsigned.

const DWORD kScaleReadWaitMs = TARVIK_SCALE_READ_WAIT_MS;
const DWORD kScaleLineBoundMs = TARVIK_SCALE_LINE_BOUND_MS;
const DWORD kWeightWaitBoundMs = TARVIK_WEIGHT_WAIT_BOUND_MS;
const int kWeightLineWaitLines = TARVIK_WEIGHT_WAIT_LINES;
const DWORD kCommandPauseMs = TARVIK_SCALE_COMMAND_PAUSE_MS;

const DWORD kWeightWaitLongestMs = TARVIK_WEIGHT_WAIT_LONGEST_MS;
const DWORD kReadStandardLongestMs = TARVIK_READ_STANDARD_LONGEST_MS;
const DWORD kSendZeroLongestMs = TARVIK_SEND_ZERO_LONGEST_MS;
const DWORD kTareLongestMs = TARVIK_TARE_LONGEST_MS;
const DWORD kSilentReadStandardMs = TARVIK_SILENT_READ_STANDARD_MS;
const DWORD kSilentSendZeroMs = TARVIK_SILENT_SEND_ZERO_MS;
const DWORD kSilentTareMs = TARVIK_SILENT_TARE_MS;

// ---- Threads ----

// The link's lock, held for the life of the object. kWait waits while another
// thread holds it; kTry takes it only when that costs no wait. The lock is
// recursive, so a thread that holds it may take it again. Taking it starts a
// scale call: the fault of the last call is forgotten.
class ScaleLock {
 public:
  enum Mode { kWait, kTry };
  explicit ScaleLock(Mode mode);
  ~ScaleLock();
  ScaleLock(const ScaleLock&) = delete;
  ScaleLock& operator=(const ScaleLock&) = delete;
  // false only for kTry when another thread held the lock.
  bool owns() const { return owns_; }

 private:
  bool owns_;
};

// ---- Trace ----

// Appends `text` (a zero-terminated mark ending in "\r\n") to the trace file
// "d:\log.txt": one fopen in text mode "a", one fwrite, one fclose, so each
// mark is on disk before the next step and every "\r\n" lands as 0D 0D 0A.
// A mark that cannot be written is dropped; no caller learns of it. The
// system's critical-error message boxes are off for the mark (an empty
// removable or optical drive D: would otherwise ask the user to insert a
// disk, at every mark); the caller's error mode is restored after it.
void TraceLog(const char* text);

// ---- Port ----

// Closes any usable handle, and opens COM6 exclusively and configures it. 1
// when the port is open and set; 0 when CreateFileA failed or a
// configuration step did (the handle is then closed again), with
// INVALID_HANDLE_VALUE left as the handle and the failing call's code in
// ScaleFault(). Does not touch the open flag.
int OpenScalePort();

// The lazy open of every scale operation: when the port is not open or has
// no usable handle, calls OpenScalePort and marks the port open when it
// returned 1. false: the open failed (ScaleFault() says why).
bool EnsureScalePortOpen();

// Whether the port has a usable handle now (a fault in this call closes it).
bool ScalePortUsable();

// The system's code of the first failure of this scale call (an open, or a
// call on the open port that closed it); 0 while there was none.
DWORD ScaleFault();
// That failure as the host hears it: which call failed, at the open or on
// the open port, and its code.
Outcome ScaleFaultOutcome();

// Drops what the board sent and nobody read (input only: output still in the
// driver or a USB adapter is a command on its way).
void PurgeScaleInput();

// The pause after a command, which the board needs before it answers; none
// once the port has been closed by a fault.
void PauseForBoard();

// The exports' bodies (the exports are thin entries over them).
Outcome OpenScaleLink();
int CloseScaleLink();
Outcome ZeroScale();
Outcome TareScale(char* field);
Outcome TareScaleByKey(char* field);
Outcome PresetScaleTare(char* field);
Outcome ReadStandardRecord(char* record);
// read_weight_line's: as ReadStandardRecord, the whole line copied; on
// success the outcome's result is the line's length (*length).
Outcome ReadWeightLine(char* line, int size, int* length);

// Sends exactly `length` bytes of `text` (1 to 512), framed by the marks
// "write_add_start\r\n" and "write_add_end\r\n", after purging the port's
// input. Stops at the first WriteFile that fails or writes nothing (a write
// time-out); a failure closes the port.
void WriteScaleCommand(const char* text, DWORD length);

// How a line read ended.
enum class LineEnd {
  kLineFeed,  // at its line feed: a whole line
  kFull,      // 32 bytes and no line feed: the rest starts the next line
  kSilent,    // broken before its first byte: the board said nothing
  kBroken,    // broken after some bytes: the board stopped or trickled
};

// Reads one line into the link's line buffer and returns its address:
// one-byte reads until a line feed has been stored (kept, with any carriage
// return before it) or 32 bytes have been stored; a 32-byte line has no
// terminating zero and the rest of it starts the next call's line.
//
// The line is broken when a read brings no byte (time-out or failure) or
// when `boundMs` have passed before the next read would start: it ends there,
// and its positions left hold the last byte received in this call, or 0
// before any came (what they would hold had the board stayed silent). So a
// silent board costs one read of 2 s. A read that fails closes the port; one
// that times out is followed by a look at the port's state, which closes it
// when that fails. *received, when given, gets the bytes this call stored.
char* ReadScaleLine(LineEnd* end = nullptr, DWORD boundMs = kScaleLineBoundMs,
                    int* received = nullptr);

// Reads lines until one begins with 'W' and returns it (in the line buffer).
// nullptr at the first broken line (a silent or stalling board, a dead
// handle), after kWeightLineWaitLines lines without a weight line, or once
// kWeightWaitBoundMs have passed; *why then says which (SCALE_SILENT for
// silence, SCALE_LINE_BROKEN for a broken line, SCALE_NO_WEIGHT_LINE for
// lines that are no weight, or the fault that closed the port).
const char* WaitForWeightLine(Outcome* why);
