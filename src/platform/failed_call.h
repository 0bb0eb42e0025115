// The code a failed system call leaves, the one rule every link reports by.
#pragma once

#include "platform/win32.h"

// The code of the call that just failed; a driver that failed a call without
// setting one has still failed it, so the caller never takes it for success.
inline DWORD FailedCallCode(DWORD fallback = ERROR_GEN_FAILURE) {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}
