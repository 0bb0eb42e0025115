// Prints a COM port's flow control as Windows reports it (GetCommState's
// DCB), once as opened and once after a SetCommState that changes only the
// line settings, as tarvik's printer link does. Run under Wine by
// tests/wine/printer_flow_wine_test.cpp, which sets the line's terminal
// settings and reads what comes out here.
#include <windows.h>

#include <cstdio>

namespace {

void Print(const char* when, const DCB& dcb) {
  std::printf("%s: outxCts=%u outxDsr=%u dtr=%u rts=%u outX=%u inX=%u baud=%lu\n", when,
              unsigned(dcb.fOutxCtsFlow), unsigned(dcb.fOutxDsrFlow), unsigned(dcb.fDtrControl),
              unsigned(dcb.fRtsControl), unsigned(dcb.fOutX), unsigned(dcb.fInX),
              static_cast<unsigned long>(dcb.BaudRate));
}

}  // namespace

int main(int argc, char** argv) {
  const char* port = argc > 1 ? argv[1] : "COM2";
  HANDLE h = CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("CreateFileA(%s) failed: %lu\n", port, GetLastError());
    return 1;
  }
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    std::printf("GetCommState failed: %lu\n", GetLastError());
    return 1;
  }
  Print("opened", dcb);
  dcb.BaudRate = 38400;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  DCB again = {};
  again.DCBlength = sizeof again;
  if (!SetCommState(h, &dcb) || !GetCommState(h, &again)) {
    std::printf("SetCommState failed: %lu\n", GetLastError());
    return 1;
  }
  Print("set", again);
  CloseHandle(h);
  return 0;
}
