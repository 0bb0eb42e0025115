// The scale link's state: one object for the port to the board, as a serial
// library keeps one record per port. Its fields are its own; the link's
// functions in scale.h work through it, and a test sees it only through the
// read-only views below.
#pragma once

#include "platform/process_lock.h"
#include "platform/win32.h"
#include "scale/scale.h"

class ScaleLink {
 public:
  // `tracePath`: where TraceLog appends (the product's is fixed; "" drops
  // every mark). A longer path than the link keeps drops every mark too.
  explicit ScaleLink(const char* tracePath = TARVIK_SCALE_TRACE_PATH);
  ScaleLink(const ScaleLink&) = delete;
  // Takes every field of `fresh` but the lock, which stays this object's:
  // the tests' way back to the state at load, between calls (no thread
  // holds the lock then).
  ScaleLink& operator=(ScaleLink&& fresh);

  // ---- Views ----
  HANDLE Handle() const { return m_hPort; }
  int MarkedOpen() const { return m_bOpen; }
  const char* Line() const { return m_line; }
  DWORD Fault() const { return m_dwFault; }
  const char* FaultCall() const { return m_faultCall; }  // the system call that gave it
  bool FaultAtOpen() const { return m_faultAtOpen; }      // while opening the port
  bool Usable() const { return m_hPort != nullptr && m_hPort != INVALID_HANDLE_VALUE; }

  // ---- What scale.h's functions do (see there) ----
  bool Enter(ScaleLock::Mode mode);  // starts a scale call: its fault forgotten
  void Leave() { m_lock.Leave(); }
  int OpenPort();
  bool EnsureOpen();
  void MarkOpen() { m_bOpen = 1; }
  void Drop();
  void Fail(DWORD error, const char* call);
  void FailOpen(DWORD error, const char* call);
  void PurgeInput();
  void WriteCommand(const char* text, DWORD length);
  char* ReadLine(LineEnd* end, DWORD boundMs, int* received);
  void Trace(const char* text) const;

 private:
  static const int kTracePathSize = 260;  // a Windows path's longest
  void ReleaseHandle();

  // 0 at load and after CloseADCom or a fault; the handle after a successful
  // open; INVALID_HANDLE_VALUE after an open that failed. Either of those
  // last two means "no usable handle".
  HANDLE m_hPort = nullptr;
  // 1 once OpenADCom or a lazy open got a handle; 0 at load, after
  // CloseADCom and after a fault. A failed re-open through OpenADCom leaves
  // it at 1 (over no usable handle, which the next scale call opens again).
  int m_bOpen = 0;
  // Passed to every ReadFile and WriteFile on the port; offsets and event 0.
  OVERLAPPED m_overlapped = {};
  // The one line buffer ReadLine fills; the next read overwrites it.
  char m_line[kScaleLineSize] = {};
  // The bytes of the command being written.
  char m_command[kScaleCommandBufferSize] = {};
  // The system's code of the first failure of the scale call running now,
  // the call that gave it, and whether it came while opening the port.
  DWORD m_dwFault = 0;
  const char* m_faultCall = "";
  bool m_faultAtOpen = false;
  // "d:\log.txt" in the product.
  char m_tracePath[kTracePathSize] = {};
  ProcessLock m_lock;
};

extern ScaleLink g_scaleLink;
