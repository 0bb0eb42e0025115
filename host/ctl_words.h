// Win32 error codes in words, with what a person can do about each.
#pragma once

#include <windows.h>

#include <string>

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

}  // namespace tarvikctl
