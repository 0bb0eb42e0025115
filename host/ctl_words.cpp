/*
 * Turns Win32 error codes into messages that say what went wrong and what to try. Each public
 * function knows one situation, loading a DLL, opening a port or opening a file, and picks its
 * advice by error code, because the same code calls for different help in each. Codes without
 * their own wording fall back on the system's text from SystemMessage. The number appears in every
 * one of these messages, and nothing is kept between calls.
 */
#include "ctl_words.h"

namespace tarvikctl {

// Returns the bare text without the code, cleaned so that callers can set it in the middle of a
// sentence.
std::string SystemMessage(DWORD error) {
  char text[512] = {0};
  // Inserts are left unexpanded because no values are passed for them; a message containing %1
  // keeps it as written.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
  // The count is 0 when the system has no text for the code, which gives an empty string.
  std::string s(text, n < sizeof text ? n : 0);
  // System messages usually end in a full stop and a line break, which would clash with the ";
  // check that" that PortOpenWords adds.
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

namespace {

// Puts the number first, as in "error 5: access denied; check the file's permissions".
std::string WithCode(DWORD error, const std::string& words) {
  return "error " + std::to_string(error) + ": " + words;
}

// Still names the code when the system has no text for it, so the message is never empty.
std::string Fallback(DWORD error) {
  std::string sys = SystemMessage(error);
  return WithCode(error, sys.empty() ? "no description from the system" : sys);
}

}  // namespace

std::string LoadLibraryWords(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    // Windows gives this same code when a DLL that the requested one depends on is missing, so the
    // wording covers both cases.
    case ERROR_MOD_NOT_FOUND:
      return WithCode(error,
                      "the DLL, or a DLL it needs, was not found; check the path given with "
                      "--dll (under Wine a Windows path such as Z:/home/me/tarvik.dll) or put "
                      "tarvik.dll beside tarvikctl.exe");
    case ERROR_BAD_EXE_FORMAT:
      return WithCode(error,
                      "not a 32-bit Windows DLL (a 64-bit build, or not a DLL at all); use the "
                      "32-bit tarvik.dll that was built with this tarvikctl.exe");
    case ERROR_ACCESS_DENIED:
      return WithCode(error, "access denied; check the file's permissions");
    case ERROR_DLL_INIT_FAILED:
      return WithCode(error, "the DLL refused to start (its entry point failed)");
    case ERROR_PROC_NOT_FOUND:
      return WithCode(error,
                      "a function the DLL imports is missing from this Windows; the DLL was "
                      "built for another system");
    default:
      return Fallback(error);
  }
}

// The port and device are set into the sentence as given: error 2 with "COM2" and "the printer"
// gives "COM2 does not exist (error 2); plug the printer in, or ...".
std::string PortOpenWords(DWORD error, const std::string& port, const std::string& device) {
  const std::string code = " (error " + std::to_string(error) + ")";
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
    // These codes are grouped because they point to a name that exists with no usable serial
    // device behind it, so the advice is about the cable or port mapping and not about other
    // programs.
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_HANDLE:
    case ERROR_GEN_FAILURE:
      return port + " opens but is not a working serial port" + code +
             ": nothing is attached behind the name, or its adapter was pulled; plug " +
             device + " in again, or map " + port + " to the port it is on";
    default: {
      std::string sys = SystemMessage(error);
      // With no system text the colon is dropped too, so the sentence runs from the code straight
      // to the advice.
      return port + " cannot be used" + code + (sys.empty() ? "" : ": " + sys) +
             "; check that " + device + " is plugged in and no other program holds " + port;
    }
  }
}

// Returns a phrase without the file's name, so the caller has to supply that.
std::string FileOpenWords(DWORD error) {
  const std::string code = " (error " + std::to_string(error) + ")";
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such file" + code +
             "; check the path (a relative path starts from the folder tarvikctl runs in)";
    case ERROR_ACCESS_DENIED:
      return "access denied" + code + "; it is a folder, or this user may not read it";
    case ERROR_SHARING_VIOLATION:
      return "another program holds it open" + code + "; close that program and try again";
    default: {
      std::string sys = SystemMessage(error);
      // The code comes last here, after either the system's text or the stock phrase, and no
      // advice follows.
      return (sys.empty() ? std::string("it cannot be read") : sys) + code;
    }
  }
}

}  // namespace tarvikctl
