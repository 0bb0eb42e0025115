// The scale link's state: one record for the port to the board, as a serial
// library keeps one per port. Only the link's own files (and its tests) see
// its fields; everything else goes through scale.h.
#pragma once

#include "platform/process_lock.h"
#include "platform/win32.h"
#include "scale/scale.h"

struct ScaleLink {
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
  // The one line buffer ReadScaleLine fills; the next read overwrites it.
  char m_line[kScaleLineSize] = {};
  // The bytes of the command being written.
  char m_command[kScaleCommandBufferSize] = {};
  // The system's code of the first failure of the scale call running now.
  DWORD m_dwFault = 0;
  ProcessLock m_lock;
};

extern ScaleLink g_scaleLink;
