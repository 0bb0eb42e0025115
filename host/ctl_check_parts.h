// The parts of tarvikctl check: the scale board's, the printer's, and what
// both use to open a port and to print their lines.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ctl_common.h"
#include "ctl_exports.h"
#include "tarvik.h"

namespace tarvikctl {

inline constexpr char kScalePort[] = TARVIK_SCALE_PORT;
inline constexpr char kPrinterPort[] = TARVIK_PRINTER_PORT;
inline constexpr char kScaleDevice[] = "the scale board";
inline constexpr char kPrinterDevice[] = "the printer";

typedef int(__stdcall* NoArgFn)();
typedef int(__stdcall* PtrFn)(char*);
typedef int(__stdcall* TextIntFn)(const char*, int);
typedef int(__stdcall* IntFn)(int);

template <class Fn>
Fn Proc(HMODULE dll, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// One line of check's report on stdout, flushed.
void Out(const std::string& line);
// Bytes in quotes, anything outside 0x20-0x7E as \xHH.
std::string Shown(const std::string& bytes);
// "9600 8N1", as a technician names a line; LineMode: the same for BuildCommDCB.
std::string LineName(int baud);
std::string LineMode(int baud);
// ", last error = ..." after a call through the DLL that failed, "" after RESULT_OK.
std::string Reason(int result, DWORD error, Family family);

// Opens a COM port the way the DLL does (exclusive, read and write) and sets
// it; null with *problem set when it will not serve. With `settings` the line
// is built from that text, as the scale link does; without, only the speed
// and framing change, as the printer link does, so the port keeps the flow
// control Windows has for it. *asFound: the settings the port had. Reads
// return at once with what has come.
HANDLE OpenPort(const char* port, const char* settings, DWORD baud, const std::string& device,
                std::string* problem, DCB* asFound = nullptr);

// What a device's check did not try, each a phrase that says what and why
// ("drawer not pulsed: the logo failed first"). Each is reported where it
// happens and repeated in the verdict, so that no step asked for is skipped
// in silence.
using Untried = std::vector<std::string>;
// Reports one, as a line of the device's section, and keeps it.
void NotTried(Untried* untried, const std::string& phrase);

// The board by hand, then through the DLL. Returns the fault, "" when fine.
std::string CheckScale(HMODULE dll, const CheckOptions& options, Untried* untried);
// COM2 by hand (flow control, status), then the DLL's print steps asked
// for. Returns the fault, "" when fine; *warnings gets what is no fault.
std::string CheckPrinter(HMODULE dll, const CheckOptions& options,
                         std::vector<std::string>* warnings, Untried* untried);

}  // namespace tarvikctl
