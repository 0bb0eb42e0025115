/*
 * Gives the scale and printer checks their shared report output and serial port handling. OpenPort
 * yields either a configured handle, which the caller owns and must close, or null with a worded
 * problem and nothing left open. NotTried prints through Out and also keeps the phrase for the
 * verdict. Nothing here holds state between calls.
 */
#include "ctl_check_parts.h"

#include <cstdio>

#include "ctl_words.h"

namespace tarvikctl {

// The flush makes a line appear before a following call that may block for seconds, even when
// stdout is a pipe.
void Out(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void NotTried(Untried* untried, const std::string& phrase) {
  Out("  " + phrase);
  untried->push_back(phrase);
}

std::string Shown(const std::string& bytes) {
  std::string s;
  for (char ch : bytes) {
    // Where char is signed, byte 0xE9 would otherwise sign-extend and format as FFFFFFE9 instead
    // of \xE9.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return "\"" + s + "\"";
}

HANDLE OpenPort(const char* port, const char* settings, DWORD baud, const std::string& device,
                std::string* problem, DCB* asFound) {
  std::string path = std::string("\\\\.\\") + port;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *problem = PortOpenWords(GetLastError(), port, device);
    return nullptr;
  }
  DCB dcb;
  ZeroMemory(&dcb, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    DWORD error = GetLastError();
    CloseHandle(h);
    *problem = PortOpenWords(error, port, device);
    return nullptr;
  }
  // Copied before the DCB is changed below, so the caller sees the port's own flow control.
  if (asFound) *asFound = dcb;
  bool set;
  if (settings) {
    set = BuildCommDCBA(settings, &dcb) && SetCommState(h, &dcb);
  } else {
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    set = SetCommState(h, &dcb);
  }
  if (!set) {
    // Read before CloseHandle, which may overwrite the last error.
    DWORD error = GetLastError();
    CloseHandle(h);
    *problem = std::string(port) + " refuses the settings " + std::to_string(baud) +
               " 8N1 (error " + std::to_string(error) + ": " + SystemMessage(error) +
               "); it is not a serial port the library can use";
    return nullptr;
  }
  // Reads return at once with what has come; the loops below pace themselves.
  COMMTIMEOUTS t;
  ZeroMemory(&t, sizeof t);
  t.ReadIntervalTimeout = MAXDWORD;
  t.WriteTotalTimeoutConstant = 2000;
  if (!SetCommTimeouts(h, &t)) {
    DWORD error = GetLastError();
    CloseHandle(h);
    *problem = std::string(port) + " refuses its time-outs (error " + std::to_string(error) + ": " +
               SystemMessage(error) + ")";
    return nullptr;
  }
  // Drops bytes that arrived before the new settings took effect, so they are not read as data.
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return h;
}

// "9600 8N1", as a technician names a line.
std::string LineName(int baud) {
  return std::to_string(baud) + " " + std::to_string(TARVIK_LINE_DATA_BITS) + "N" +
         std::to_string(TARVIK_LINE_STOP_BITS);
}

// The same line as a mode text for BuildCommDCB.
std::string LineMode(int baud) {
  return "baud=" + std::to_string(baud) +
         " parity=N data=" + std::to_string(TARVIK_LINE_DATA_BITS) +
         " stop=" + std::to_string(TARVIK_LINE_STOP_BITS);
}

// ", last error = ..." after a call through the DLL that failed.
std::string Reason(int result, DWORD error, Family family) {
  // The caller must capture error straight after the DLL call, since printing in between could
  // change it.
  return result == RESULT_OK ? "" : ", last error = " + LastErrorWords(error, family);
}

}  // namespace tarvikctl
