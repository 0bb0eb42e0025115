/*
 * Words Win32 error codes for people. Failures to load the DLL, open a port or open a file each
 * have a switch with advice for the codes it knows, and other codes fall back on the system's
 * message text. Failed library calls take another path: UseLibraryReasons stores the DLL's
 * GetLastReason in a pointer shared by the whole process, and LastErrorWords asks it first, using
 * the system's text when it gives nothing. UseLibraryReasons therefore has to run before the first
 * LastErrorWords.
 */
#include "ctl_words.h"

#include "tarvik.h"

namespace tarvikctl {

std::string SystemMessage(DWORD error) {
  char text[512] = {0};
  // Inserts are ignored because some system messages hold placeholders such as %1 and no arguments
  // are passed to fill them.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
  // FormatMessageA returns the length without the terminator, and 0 when it fails, so an unknown
  // code gives an empty string.
  std::string s(text, n < sizeof text ? n : 0);
  // System messages usually end in a full stop and a line break. Both go, so that callers can
  // carry on the sentence with their own punctuation.
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  // Breaks inside the text become spaces, one for each character, so an inner CR LF leaves two
  // spaces.
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

namespace {

std::string WithCode(DWORD error, const std::string& words) {
  return "error " + std::to_string(error) + ": " + words;
}

// Keeps the words after the code from being empty when the system has no text for it.
std::string Fallback(DWORD error) {
  std::string sys = SystemMessage(error);
  return WithCode(error, sys.empty() ? "no description from the system" : sys);
}

}  // namespace

std::string LoadLibraryWords(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND:
      return WithCode(error,
                      "the DLL, or a DLL it needs, was not found; check the path given with "
                      "--dll (under Wine a Windows path such as Z:/home/me/tarvik.dll) or put "
                      "tarvik.dll beside tarvikctl.exe");
    case ERROR_BAD_EXE_FORMAT:
      // A process loads DLLs of its own width only: name both, and the way out.
      return WithCode(error,
                      sizeof(void*) == 8
                          ? "not a 64-bit Windows DLL (a 32-bit build, or not a DLL at "
                            "all); a 32-bit tarvik.dll needs the 32-bit tarvikctl.exe "
                            "(build/dll), or use the 64-bit tarvik.dll built with this one"
                          : "not a 32-bit Windows DLL (a 64-bit build, or not a DLL at "
                            "all); a 64-bit tarvik.dll needs the 64-bit tarvikctl.exe "
                            "(build/dll64), or use the 32-bit tarvik.dll built with this one");
    case ERROR_ACCESS_DENIED: return WithCode(error, "access denied; check the file's permissions");
    case ERROR_DLL_INIT_FAILED:
      return WithCode(error, "the DLL refused to start (its entry point failed)");
    case ERROR_PROC_NOT_FOUND:
      return WithCode(error,
                      "a function the DLL imports is missing from this Windows; the DLL was "
                      "built for another system");
    default: return Fallback(error);
  }
}

namespace {

std::string CodeShown(DWORD error) { return " (error " + std::to_string(error) + ")"; }

// `code` is CodeShown(error) on a line of its own, "" where the line already
// leads with the code (a last error).
std::string PortWords(DWORD error, const std::string& port, const std::string& device,
                      const std::string& code) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return port + " does not exist" + code + "; plug " + device +
             " in, or give its adapter the port number " + port + " (Device Manager, Ports)";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return port + " is held by another program or may not be opened by this user" + code +
             "; close the program that has it (the point-of-sale program, another "
             "tarvikctl, a terminal program) and try again";
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_HANDLE:
    case ERROR_GEN_FAILURE:
      return port + " opens but is not a working serial port" + code +
             ": nothing is attached behind the name, or its adapter was pulled; plug " + device +
             " in again, or map " + port + " to the port it is on";
    // The system's text is put in only when there is some. For COM6 and error 121 the line starts
    // "COM6 cannot be used (error 121): ", then the text, then the advice.
    default: {
      std::string sys = SystemMessage(error);
      return port + " cannot be used" + code + (sys.empty() ? "" : ": " + sys) + "; check that " +
             device + " is plugged in and no other program holds " + port;
    }
  }
}

std::string FileWords(DWORD error, const std::string& code) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such file" + code +
             "; check the path (a relative path starts from the folder tarvikctl runs in)";
    case ERROR_ACCESS_DENIED:
      return "access denied" + code + "; it is a folder, or this user may not read it";
    case ERROR_SHARING_VIOLATION:
      return "another program holds it open" + code + "; close that program and try again";
    // Here the words come before the code, and a stock phrase stands in when the system has none,
    // so the line never starts with the bare code.
    default: {
      std::string sys = SystemMessage(error);
      return (sys.empty() ? std::string("it cannot be read") : sys) + code;
    }
  }
}

}  // namespace

std::string PortOpenWords(DWORD error, const std::string& port, const std::string& device) {
  return PortWords(error, port, device, CodeShown(error));
}

std::string FileOpenWords(DWORD error) { return FileWords(error, CodeShown(error)); }

}  // namespace tarvikctl

namespace tarvikctl {

// Returns string literals, never null, so the result needs no freeing and a caller can test its
// first character for "not listed".
const char* ErrorName(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return "ERROR_SUCCESS";
    case ERROR_INVALID_FUNCTION: return "ERROR_INVALID_FUNCTION";
    case ERROR_FILE_NOT_FOUND: return "ERROR_FILE_NOT_FOUND";
    case ERROR_PATH_NOT_FOUND: return "ERROR_PATH_NOT_FOUND";
    case ERROR_ACCESS_DENIED: return "ERROR_ACCESS_DENIED";
    case ERROR_INVALID_HANDLE: return "ERROR_INVALID_HANDLE";
    case ERROR_NOT_ENOUGH_MEMORY: return "ERROR_NOT_ENOUGH_MEMORY";
    case ERROR_BAD_FORMAT: return "ERROR_BAD_FORMAT";
    case ERROR_INVALID_DATA: return "ERROR_INVALID_DATA";
    case ERROR_NOT_READY: return "ERROR_NOT_READY";
    case ERROR_BAD_COMMAND: return "ERROR_BAD_COMMAND";
    case ERROR_WRITE_FAULT: return "ERROR_WRITE_FAULT";
    case ERROR_READ_FAULT: return "ERROR_READ_FAULT";
    case ERROR_GEN_FAILURE: return "ERROR_GEN_FAILURE";
    case ERROR_SHARING_VIOLATION: return "ERROR_SHARING_VIOLATION";
    case ERROR_NOT_SUPPORTED: return "ERROR_NOT_SUPPORTED";
    case ERROR_INVALID_PARAMETER: return "ERROR_INVALID_PARAMETER";
    case ERROR_INSUFFICIENT_BUFFER: return "ERROR_INSUFFICIENT_BUFFER";
    case ERROR_INVALID_NAME: return "ERROR_INVALID_NAME";
    case ERROR_BUSY: return "ERROR_BUSY";
    case ERROR_BAD_FILE_TYPE: return "ERROR_BAD_FILE_TYPE";
    case ERROR_NO_DATA: return "ERROR_NO_DATA";
    case ERROR_OPERATION_ABORTED: return "ERROR_OPERATION_ABORTED";
    case ERROR_DEVICE_NOT_CONNECTED: return "ERROR_DEVICE_NOT_CONNECTED";
    case ERROR_TIMEOUT: return "ERROR_TIMEOUT";
    case ERROR_DEVICE_REMOVED: return "ERROR_DEVICE_REMOVED";
    default: return "";
  }
}

namespace {

// A DLL without GetLastReason: the system's words, which for the library's
// own codes may say little (every reason is worded once, in the library).
std::string GeneralWords(DWORD error) {
  if (error == ERROR_SUCCESS) return "no error";
  std::string sys = SystemMessage(error);
  return "the system's words: " + (sys.empty() ? std::string("none") : sys);
}

}  // namespace

std::string ErrorShown(DWORD error) {
  // The marker is spelled out in this text, so it must change together with kLastErrorPoison.
  // Without this test it would show as the decimal 3735879681.
  if (error == kLastErrorPoison) return "0xDEAD0001 (not set)";
  const char* name = ErrorName(error);
  return std::to_string(error) + (*name ? std::string(" (") + name + ")" : std::string());
}

namespace {

// Null until UseLibraryReasons finds the export; LibraryReason then returns "".
TARVIK_PFN_GetLastReason g_getLastReason = nullptr;
// Separates the two parts of a reason. The spaces on both sides belong to the mark, so neither
// part keeps them.
const char kTechnicianMark[] = " Technician: ";

}  // namespace

// A null `dll`, or one without the export, clears the pointer, which also drops an earlier DLL's
// function. The pointer leads into the DLL's code, so it may be called only while that DLL stays
// loaded.
void UseLibraryReasons(HMODULE dll) {
  g_getLastReason =
      dll ? reinterpret_cast<TARVIK_PFN_GetLastReason>(
                reinterpret_cast<void (*)()>(GetProcAddress(dll, "GetLastReason")))
          : nullptr;
}

std::string LibraryReason() {
  if (!g_getLastReason) return "";
  // The last error is saved and put back around the call, so asking for the reason does not change
  // the code the caller may still want to read.
  const DWORD kept = GetLastError();
  char words[2048] = {0};
  const int length = g_getLastReason(words, static_cast<int>(sizeof words));
  SetLastError(kept);
  // The length only decides whether there is a reason; the text itself is read up to its
  // terminator.
  if (length <= 0) return "";
  return std::string(words);
}

// Cuts at the first mark. "No paper. Technician: check the roll" gives "No paper." here and "check
// the roll" below; a reason without the mark is returned whole here and as "" there.
std::string LibraryReasonForCashier(const std::string& reason) {
  const size_t mark = reason.find(kTechnicianMark);
  return mark == std::string::npos ? reason : reason.substr(0, mark);
}

std::string LibraryReasonForTechnician(const std::string& reason) {
  const size_t mark = reason.find(kTechnicianMark);
  // sizeof counts the literal's terminator, hence the - 1: the mark is 13 characters, so one found
  // at 9 makes the rest start at 22.
  return mark == std::string::npos ? "" : reason.substr(mark + sizeof kTechnicianMark - 1);
}

// Tries the sources in order: the marker, the library's reason, the system's text. The reason is
// not looked up by `error` but is the calling thread's last failure, so call this on the thread
// that made the failed call, before it calls the library again.
std::string LastErrorWords(DWORD error, Family) {
  if (error == kLastErrorPoison)
    return ErrorShown(error) + ": the library left no reason (tarvikctl's marker is still there)";
  // A code of 0 skips the library and ends as "0 (ERROR_SUCCESS): no error".
  if (error != ERROR_SUCCESS) {
    const std::string reason = LibraryReason();
    if (!reason.empty()) return ErrorShown(error) + ": " + LibraryReasonForCashier(reason);
  }
  const std::string words = GeneralWords(error);
  return ErrorShown(error) + ": " + words;
}

}  // namespace tarvikctl
