// The scale link: the serial port to the weighing board on COM6, the command
// exchanges, the weight reading and the trace of the exchanges. This header is
// what other subsystems (and the tests) may call; the exports themselves are
// declared in include/tarvik.h.
//
// Contract of the link, written once here:
//
// - The port is opened by OpenADCom, or lazily by the first scale operation
//   that finds g_scalePortOpen at 0, and stays open until CloseADCom. The
//   library never closes it on its own, not even at unload.
// - Line settings are fixed: 9600 baud, no parity, 8 data bits, 1 stop bit,
//   DTR and RTS control off. Reads are synchronous one-byte reads that return
//   at once when a byte waits and otherwise after 2 s with no byte
//   (interval MAXDWORD, 1000 ms per byte + 1000 ms).
// - Every command write first purges both directions of the port, so a reply
//   must be read before the next command is written, or it is lost.
// - Every export of the link runs under one process-wide lock (ScaleLock):
//   send_zero, the tare exchanges, OpenADCom and CloseADCom wait for a call
//   running on another thread to end and then hold the lock for their whole
//   run; read_standard only tries it and answers 255 at once while another
//   thread holds it. So the port, its OVERLAPPED record and the line buffer
//   below are only ever used by one thread at a time. g_scaleIdle keeps its
//   meaning (0 while an exchange runs) but no longer guards anything.
#pragma once

#include "platform/win32.h"

// ---- State, process-wide, with its values at load ----

// 0 at load and after CloseADCom; the handle after a successful open;
// INVALID_HANDLE_VALUE after an open whose CreateFileA failed. Only 0 counts
// as "no port" anywhere in the link.
extern HANDLE g_hScalePort;
// 1 once OpenADCom or a lazy open got a handle; 0 at load and after
// CloseADCom. A failed re-open through OpenADCom leaves it at 1.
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
const int kScaleLineSize = 32;
// How many lines a wait for a weight line reads before giving up when none
// of them begins with 'W'.
const int kWeightLineWaitLines = 64;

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
// A mark that cannot be written is dropped; no caller learns of it.
void TraceLog(const char* text);

// ---- Port ----

// Renews g_scaleCommandBuffer, closes any handle that is not 0, and opens
// COM6 exclusively. 1 when CreateFileA gave a handle (the configuration steps
// after it may have failed: they are not reported, the port is used as it
// is); 0 when it failed, with INVALID_HANDLE_VALUE left in g_hScalePort.
// Does not touch g_scalePortOpen.
int OpenScalePort();

// The lazy open of every scale operation: when g_scalePortOpen is 0, calls
// OpenScalePort and sets the flag when it returned 1. false: the open failed.
bool EnsureScalePortOpen();

// Sends exactly `length` bytes of `text` (1 to 512), framed by the marks
// "write_add_start\r\n" and "write_add_end\r\n", after purging the port.
// Stops at the first WriteFile that fails or writes nothing; the outcome is
// not reported, since no caller could do anything with it.
void WriteScaleCommand(const char* text, DWORD length);

// Reads one line into g_scaleLine and returns its address: one-byte reads
// until a line feed has been stored (kept, with any carriage return before it)
// or 32 bytes have been stored; a 32-byte line has no terminating zero and
// the rest of it starts the next call's line. A read that brings no byte
// (time-out or failure) still takes up its position, holding the last byte
// received in this call, or 0 before any came; so a silent board costs 32
// reads of 2 s. `received`, when given, gets the number of bytes that really
// came.
char* ReadScaleLine(int* received = nullptr);

// Reads lines until one begins with 'W' and returns it (in g_scaleLine).
// nullptr when a line brought no byte at all (a silent board, a dead handle)
// or after kWeightLineWaitLines lines without a weight line.
const char* WaitForWeightLine();

// ---- Host build only (scale_testing.cpp) ----

// Puts every item of the state above back to its value at load: forgets the
// handle without closing it (the Win32 stand-in is reset on its own), frees
// the command buffer, and drops trace marks until a path is set.
void ResetScaleForTesting();
// Where TraceLog appends in the host build ("" drops every mark).
void SetScaleTracePathForTesting(const char* path);
