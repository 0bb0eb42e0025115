#include "port_cases.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/win32.h"

namespace {

// The scale link's read time-outs: a one-byte read waits at most 2 s.
COMMTIMEOUTS LinkTimeouts() {
  COMMTIMEOUTS t = {};
  t.ReadIntervalTimeout = MAXDWORD;
  // The limit is the multiplier times the bytes asked for, plus the constant: 1000 * 1 + 1000 =
  // 2000 ms for one byte, but 6000 ms for a single read of five.
  t.ReadTotalTimeoutMultiplier = 1000;
  t.ReadTotalTimeoutConstant = 1000;
  t.WriteTotalTimeoutMultiplier = 1000;
  t.WriteTotalTimeoutConstant = 1000;
  return t;
}

std::string Bool(BOOL ok) { return ok ? "TRUE" : "FALSE"; }

// The bytes that come back within `reads` one-byte reads.
std::string ReadBack(HANDLE port, int reads) {
  // Ends at the first read that fails or brings nothing, so silence costs one time-out and not one
  // per byte still wanted. The result may be shorter than `reads`.
  std::string got;
  for (int i = 0; i < reads; ++i) {
    char byte = 0;
    DWORD n = 0;
    // A read that times out still succeeds, with n at 0, so the count has to be checked as well.
    if (!ReadFile(port, &byte, 1, &n, nullptr) || n != 1) break;
    got += byte;
  }
  return got;
}

// A short write counts as a failure too. The text's closing zero is not sent.
bool Send(HANDLE port, const char* text) {
  DWORD n = 0;
  return WriteFile(port, text, static_cast<DWORD>(std::strlen(text)), &n, nullptr) &&
         n == std::strlen(text);
}

// Which fields BuildCommDCBA changed in a DCB poisoned with `fill`, by name
// and new value.
std::string FieldsChanged(uint8_t fill) {
  DCB poisoned;
  std::memset(&poisoned, fill, sizeof poisoned);
  // The untouched copy supplies the "before" value of each field.
  DCB dcb = poisoned;
  if (!BuildCommDCBA("baud=9600 parity=N data=8 stop=1", &dcb)) return "FALSE";
  std::string changed;
  auto note = [&](const char* name, unsigned before, unsigned after) {
    // A field set to the value the fill already gave it goes unseen, hence two fills: Parity=0
    // shows over 0xFF (255 becomes 0) but not over 0x00.
    if (before == after) return;
    char text[64];
    std::snprintf(text, sizeof text, "%s%s=%u", changed.empty() ? "" : " ", name, after);
    changed += text;
  };
  note("DCBlength", poisoned.DCBlength, dcb.DCBlength);
  note("BaudRate", poisoned.BaudRate, dcb.BaudRate);
  note("fBinary", poisoned.fBinary, dcb.fBinary);
  note("fParity", poisoned.fParity, dcb.fParity);
  note("fOutxCtsFlow", poisoned.fOutxCtsFlow, dcb.fOutxCtsFlow);
  note("fOutxDsrFlow", poisoned.fOutxDsrFlow, dcb.fOutxDsrFlow);
  note("fDtrControl", poisoned.fDtrControl, dcb.fDtrControl);
  note("fDsrSensitivity", poisoned.fDsrSensitivity, dcb.fDsrSensitivity);
  note("fTXContinueOnXoff", poisoned.fTXContinueOnXoff, dcb.fTXContinueOnXoff);
  note("fOutX", poisoned.fOutX, dcb.fOutX);
  note("fInX", poisoned.fInX, dcb.fInX);
  note("fErrorChar", poisoned.fErrorChar, dcb.fErrorChar);
  note("fNull", poisoned.fNull, dcb.fNull);
  note("fRtsControl", poisoned.fRtsControl, dcb.fRtsControl);
  note("fAbortOnError", poisoned.fAbortOnError, dcb.fAbortOnError);
  note("XonLim", poisoned.XonLim, dcb.XonLim);
  note("XoffLim", poisoned.XoffLim, dcb.XoffLim);
  note("ByteSize", poisoned.ByteSize, dcb.ByteSize);
  note("Parity", poisoned.Parity, dcb.Parity);
  note("StopBits", poisoned.StopBits, dcb.StopBits);
  // The character fields may be signed; without the cast 0xFF would be widened to 4294967295 and
  // not 255.
  note("XonChar", static_cast<uint8_t>(poisoned.XonChar), static_cast<uint8_t>(dcb.XonChar));
  note("XoffChar", static_cast<uint8_t>(poisoned.XoffChar), static_cast<uint8_t>(dcb.XoffChar));
  note("ErrorChar", static_cast<uint8_t>(poisoned.ErrorChar), static_cast<uint8_t>(dcb.ErrorChar));
  note("EofChar", static_cast<uint8_t>(poisoned.EofChar), static_cast<uint8_t>(dcb.EofChar));
  note("EvtChar", static_cast<uint8_t>(poisoned.EvtChar), static_cast<uint8_t>(dcb.EvtChar));
  return changed.empty() ? "nothing" : changed;
}

// "FALSE, error N" or "TRUE".
std::string Outcome(BOOL ok) {
  return ok ? "TRUE" : "FALSE, error " + std::to_string(GetLastError());
}

std::string TimedRead(HANDLE port) {
  char byte;
  DWORD n = 7;
  const DWORD start = GetTickCount();
  const BOOL ok = ReadFile(port, &byte, 1, &n, nullptr);
  const DWORD took = GetTickCount() - start;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %lu bytes, %s", Bool(ok).c_str(),
                static_cast<unsigned long>(n),
                took >= 1800 && took <= 2800 ? "about 2 s" : std::to_string(took).c_str());
  return std::string(text);
}

// `run` borrows the open port and must not close it. Its answer has to equal `expected` to the
// letter.
struct PortCase {
  const char* name;
  const char* expected;
  std::function<std::string(HANDLE)> run;
};

const std::vector<PortCase>& Cases() {
  static const std::vector<PortCase> cases = {
      {"a read on a silent line", "TRUE, 0 bytes, about 2 s", TimedRead},
      {"written bytes come back from the far end", "abc",
       [](HANDLE port) { return Send(port, "abc") ? ReadBack(port, 3) : "write failed"; }},
      {"a purge of input keeps output on its way", "hello",
       [](HANDLE port) {
         if (!Send(port, "hello")) return std::string("write failed");
         PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR);
         return ReadBack(port, 5);
       }},
      {"a purge of input drops what has come in", "TRUE, nothing read",
       [](HANDLE port) {
         if (!Send(port, "xy")) return std::string("write failed");
         Sleep(900);
         const BOOL ok = PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR);
         const std::string left = ReadBack(port, 1);
         return Bool(ok) + (left.empty() ? ", nothing read" : ", read " + left);
       }},
      // How much of the purged write still reaches the far end is a race on a
      // pty (the bytes its far side has taken in stay); the stand-in drops all
      // of it. Both agree that what arrives is a head of it, then the next write.
      {"a purge of output keeps no more than a head of the write", "TRUE, a head, then the next",
       [](HANDLE port) {
         if (!Send(port, "lost")) return std::string("write failed");
         const BOOL ok = PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR);
         if (!Send(port, "ok")) return std::string("write failed");
         const std::string back = ReadBack(port, 6);
         const bool head =
             back.size() >= 2 && back.compare(back.size() - 2, 2, "ok") == 0 &&
             std::string("lost").compare(0, back.size() - 2, back, 0, back.size() - 2) == 0;
         return Bool(ok) + (head ? ", a head, then the next" : ", came back " + back);
       }},
      {"time-outs read back as set", "same",
       [](HANDLE port) {
         COMMTIMEOUTS got;
         std::memset(&got, 0xFF, sizeof got);
         COMMTIMEOUTS set = LinkTimeouts();
         if (!GetCommTimeouts(port, &got)) return std::string("GetCommTimeouts failed");
         return std::string(std::memcmp(&got, &set, sizeof got) == 0 ? "same" : "differ");
       }},
      {"BuildCommDCBA over 0x00", "DCBlength=28 BaudRate=9600 ByteSize=8",
       [](HANDLE) { return FieldsChanged(0x00); }},
      {"BuildCommDCBA over 0xFF", "DCBlength=28 BaudRate=9600 ByteSize=8 Parity=0 StopBits=0",
       [](HANDLE) { return FieldsChanged(0xFF); }},
      // The printer link's reads: they return at once, with what has come or
      // nothing, and its bounded read polls them on the tick count.
      {"a read with the printer's time-outs", "TRUE, 0 bytes, at once; then s, at once",
       [](HANDLE port) {
         COMMTIMEOUTS printer = {};
         printer.ReadIntervalTimeout = MAXDWORD;
         printer.WriteTotalTimeoutMultiplier = 1;
         printer.WriteTotalTimeoutConstant = 5000;
         if (!SetCommTimeouts(port, &printer)) return std::string("SetCommTimeouts failed");
         char bytes[16];
         DWORD n = 7;
         DWORD start = GetTickCount();
         BOOL ok = ReadFile(port, bytes, sizeof bytes, &n, nullptr);
         std::string answer = Bool(ok) + ", " + std::to_string(n) + " bytes, " +
                              (GetTickCount() - start < 300 ? "at once" : "it waited");
         if (!Send(port, "s")) return std::string("write failed");
         Sleep(500);
         n = 0;
         start = GetTickCount();
         ok = ReadFile(port, bytes, sizeof bytes, &n, nullptr);
         answer += "; then " + (ok && n == 1 ? std::string(bytes, 1) : std::to_string(n)) + ", " +
                   (GetTickCount() - start < 300 ? "at once" : "it waited");
         COMMTIMEOUTS link = LinkTimeouts();
         SetCommTimeouts(port, &link);
         return answer;
       }},
      // The value is also the process's own pseudo-handle, whose close is a no-op.
      {"CloseHandle(INVALID_HANDLE_VALUE)", "TRUE",
       [](HANDLE) {
         SetLastError(0);
         const BOOL ok = CloseHandle(INVALID_HANDLE_VALUE);
         return Bool(ok) + (ok ? "" : ", error " + std::to_string(GetLastError()));
       }},
  };
  return cases;
}

// After the far end has hung the line up under the open handle (a USB
// adapter pulled): its reads only time out, so a silent board and a dead
// line differ in the writes and the line's state alone.
const std::vector<PortCase>& HungUpCases() {
  static const std::vector<PortCase> cases = {
      {"a read after the line hung up", "TRUE, 0 bytes, about 2 s", TimedRead},
      {"a write after the line hung up", "FALSE, error 21",
       [](HANDLE port) {
         DWORD n = 0;
         return Outcome(WriteFile(port, "x", 1, &n, nullptr));
       }},
      {"GetCommState after the line hung up", "FALSE, error 21",
       [](HANDLE port) {
         DCB dcb = {};
         dcb.DCBlength = sizeof dcb;
         return Outcome(GetCommState(port, &dcb));
       }},
      {"a purge after the line hung up", "TRUE",
       [](HANDLE port) { return Outcome(PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR)); }},
  };
  return cases;
}

}  // namespace

int RunPortCases(const char* portName, std::string* report) {
  int differ = 0;
  HANDLE port =
      CreateFileA(portName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    *report += std::string("cannot open ") + portName + "\n";
    return 1;
  }
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  COMMTIMEOUTS timeouts = LinkTimeouts();
  if (!GetCommState(port, &dcb) || !BuildCommDCBA("baud=9600 parity=N data=8 stop=1", &dcb) ||
      !SetCommState(port, &dcb) || !SetCommTimeouts(port, &timeouts)) {
    *report += std::string("cannot set up ") + portName + "\n";
    CloseHandle(port);
    return 1;
  }
  auto run = [&](const std::vector<PortCase>& cases) {
    for (const PortCase& c : cases) {
      const std::string answer = c.run(port);
      *report += std::string(c.name) + ": " + answer;
      if (answer != c.expected) {
        *report += "  (expected: " + std::string(c.expected) + ")";
        ++differ;
      }
      *report += "\n";
    }
  };
  run(Cases());
  // The far end hangs up when it hears this, and echoes nothing of it.
  if (!Send(port, kHangUpRequest)) {
    *report += "the hang-up request could not be sent\n";
    ++differ;
  }
  Sleep(1000);
  run(HungUpCases());
  if (!CloseHandle(port)) {
    *report += "closing the port failed\n";
    ++differ;
  }
  return differ;
}

#ifdef TARVIK_PORT_CASES_MAIN
// port_cases.exe PORT: the table under Windows or Wine; exit code = cases that differ.
int main(int argc, char** argv) {
  std::string report;
  const int differ = RunPortCases(argc > 1 ? argv[1] : "COM6", &report);
  std::fputs(report.c_str(), stdout);
  return differ;
}
#endif
