// The scale link: the serial port to the weighing board on COM6, the command
// exchanges, the weight reading and the trace of the exchanges. This header is
// what other subsystems (and the tests) may call; the exports themselves are
// declared in include/tarvik.h.
//
// Contract of the link, written once here:
//
// - The port is opened by OpenADCom, or lazily by the first scale operation
//   that finds g_scalePortOpen at 0 or no usable handle, and stays open until
//   CloseADCom. The library never closes a working port on its own, not even
//   at unload.
// - Line settings are fixed: 9600 baud, no parity, 8 data bits, 1 stop bit,
//   DTR and RTS control off. A port whose settings or time-outs cannot be set
//   is closed again and counts as not opened. Reads are synchronous one-byte
//   reads that return at once when a byte waits and otherwise after 2 s with
//   no byte (interval MAXDWORD, 1000 ms per byte + 1000 ms).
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
//   holds it. So the port, its OVERLAPPED record and the line buffer below are
//   only ever used by one thread at a time. g_scaleIdle keeps its meaning (0
//   while an exchange runs) but no longer guards anything.
#pragma once

#include "platform/win32.h"

// ---- State, process-wide, with its values at load ----

// 0 at load and after CloseADCom; the handle after a successful open;
// INVALID_HANDLE_VALUE after an open that failed (CreateFileA, or the
// configuration after it). Either of those two means "no usable handle".
extern HANDLE g_hScalePort;
// 1 once OpenADCom or a lazy open got a handle; 0 at load and after
// CloseADCom. A failed re-open through OpenADCom leaves it at 1 (over no
// usable handle, which the next scale call opens again).
extern int g_scalePortOpen;
// 512 bytes from the heap, renewed by every OpenScalePort; none at load.
// It outlives CloseADCom.
extern char* g_scaleCommandBuffer;
// Bytes of the command being written that have not gone out yet.
extern int g_scaleBytesLeft;
// The one line buffer ReadScaleLine fills; the next call overwrites it.
extern char g_scaleLine[32];
// Passed to every ReadFile and WriteFile on the port; offsets and event 0.
extern OVERLAPPED g_scaleOverlapped;
// 1 between exchanges, 0 while one runs; 1 at load.
extern int g_scaleIdle;

const int kScaleCommandBufferSize = 512;
// Every purge of the link: input only. Output still in the driver or a USB
// adapter is a command on its way (the preset tare's pieces follow each
// other at once).
const DWORD kScaleInputPurge = PURGE_RXABORT | PURGE_RXCLEAR;
const int kScaleLineSize = 32;

// ---- Bounds of every wait for the board (tick count, milliseconds) ----

// One read's wait for a byte, as the port's read time-outs set it.
const DWORD kScaleReadWaitMs = 2000;
// A line read starts no further read after this long; the line then counts
// as broken.
const DWORD kScaleLineBoundMs = 4000;
// A wait for a weight line starts no further read after this long, or after
// kWeightLineWaitLines lines none of which began with 'W'.
const DWORD kWeightWaitBoundMs = 5000;
const int kWeightLineWaitLines = 64;
// The pause after each command of an exchange, which the board needs before
// it answers or streams; an exchange has three.
const DWORD kCommandPauseMs = 80;

// So the longest a call can take, a read that started just before a bound
// included. With a silent board a line ends at its first read: read_standard
// and send_zero give up after one read's wait (2 s, plus the pauses), a tare
// after two (about 4.3 s).
const DWORD kScaleLineLongestMs = kScaleLineBoundMs + kScaleReadWaitMs;            // 6 s
const DWORD kWeightWaitLongestMs = kWeightWaitBoundMs + kScaleReadWaitMs;          // 7 s
const DWORD kReadStandardLongestMs = kWeightWaitLongestMs;                         // 7 s
const DWORD kSendZeroLongestMs = 3 * kCommandPauseMs + kScaleLineLongestMs;        // 6.24 s
const DWORD kTareLongestMs =
    3 * kCommandPauseMs + kScaleLineLongestMs + kWeightWaitLongestMs;              // 13.24 s
const DWORD kSilentReadStandardMs = kScaleReadWaitMs;                              // 2 s
const DWORD kSilentSendZeroMs = 3 * kCommandPauseMs + kScaleReadWaitMs;            // 2.24 s
const DWORD kSilentTareMs = 3 * kCommandPauseMs + 2 * kScaleReadWaitMs;            // 4.24 s

// ---- Threads ----

// The link's lock, held for the life of the object. kWait waits while another
// thread holds it; kTry takes it only when that costs no wait. The lock is
// recursive, so a thread that holds it may take it again.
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

// Renews g_scaleCommandBuffer, closes any usable handle, and opens COM6
// exclusively and configures it. 1 when the port is open and set; 0 when
// CreateFileA failed or a configuration step did (the handle is then closed
// again), with INVALID_HANDLE_VALUE left in g_hScalePort. Does not touch
// g_scalePortOpen.
int OpenScalePort();

// The lazy open of every scale operation: when g_scalePortOpen is 0 or there
// is no usable handle, calls OpenScalePort and sets the flag when it returned
// 1. false: the open failed.
bool EnsureScalePortOpen();

// The exports' bodies (the exports are thin entries over them).
int OpenScaleLink();
int CloseScaleLink();
int ZeroScale();
int TareScale(char* field);
int TareScaleByKey(char* field);
int PresetScaleTare(char* field);
int ReadStandardRecord(char* record);

// Sends exactly `length` bytes of `text` (1 to 512), framed by the marks
// "write_add_start\r\n" and "write_add_end\r\n", after purging the port's
// input. Stops at the first WriteFile that fails or writes nothing; the
// outcome is not reported, since no caller could do anything with it.
void WriteScaleCommand(const char* text, DWORD length);

// Reads one line into g_scaleLine and returns its address: one-byte reads
// until a line feed has been stored (kept, with any carriage return before it)
// or 32 bytes have been stored; a 32-byte line has no terminating zero and
// the rest of it starts the next call's line.
//
// The line is broken when a read brings no byte (time-out or failure) or
// when `boundMs` have passed before the next read would start: it ends there,
// and its positions left hold the last byte received in this call, or 0
// before any came (what they would hold had the board stayed silent). So a
// silent board costs one read of 2 s. `received`, when given, gets the number
// of bytes that really came; `broken`, whether the line was broken.
char* ReadScaleLine(int* received = nullptr, bool* broken = nullptr,
                    DWORD boundMs = kScaleLineBoundMs);

// Reads lines until one begins with 'W' and returns it (in g_scaleLine).
// nullptr at the first broken line (a silent or stalling board, a dead
// handle), after kWeightLineWaitLines lines without a weight line, or once
// kWeightWaitBoundMs have passed.
const char* WaitForWeightLine();

// ---- Host build only (scale_testing.cpp) ----

// Puts every item of the state above back to its value at load: forgets the
// handle without closing it (the Win32 stand-in is reset on its own), frees
// the command buffer, and drops trace marks until a path is set.
void ResetScaleForTesting();
// Where TraceLog appends in the host build ("" drops every mark).
void SetScaleTracePathForTesting(const char* path);
