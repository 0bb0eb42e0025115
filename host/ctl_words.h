// Win32 error codes in words, with what a person can do about each.
#pragma once

#include <windows.h>

#include <string>

#include "ctl_exports.h"

namespace tarvikctl {

// The system's own text for an error code, on one line ("" when it has none).
std::string SystemMessage(DWORD error);

// Why LoadLibrary failed and what to do: "not found: ...".
std::string LoadLibraryWords(DWORD error);

// Why a COM port would not open or would not act as a serial port, and what
// to do; `device` names what should be on it ("the scale board").
std::string PortOpenWords(DWORD error, const std::string& port, const std::string& device);

// Why a file would not open for reading ("not found: ...").
std::string FileOpenWords(DWORD error);

// Put in the thread's last error before every call: still there afterwards,
// it shows that the export did not set one.
const DWORD kLastErrorPoison = 0xDEAD0001;

// The Win32 name of a code ("ERROR_TIMEOUT"), or "" for one not listed.
const char* ErrorName(DWORD error);

// "1460 (ERROR_TIMEOUT)", "0xDEAD0001 (not set)", "4242".
std::string ErrorShown(DWORD error);

// A failed call's last error for the cashier and the technician: the code,
// then the library's own words for the calling thread's last failure
// (GetLastReason: what happened, what the cashier does), "1460
// (ERROR_TIMEOUT): COM6: the board sent nothing for 2 s after ZERO. Check
// ...". A DLL without GetLastReason: the system's words for the code (the
// family is kept for the callers; the library's words need none).
std::string LastErrorWords(DWORD error, Family family);

// Takes the library's words from `dll` from now on (when it exports
// GetLastReason).
void UseLibraryReasons(HMODULE dll);
// The calling thread's last failure in the library's words ("" after a
// success, or without GetLastReason), whole.
std::string LibraryReason();
// Its parts: what happened and what the cashier does; what the technician
// looks at ("" when the library gives none).
std::string LibraryReasonForCashier(const std::string& reason);
std::string LibraryReasonForTechnician(const std::string& reason);

}  // namespace tarvikctl
