// tarvikctl check: the technician's first look at a terminal. Each port is
// opened here first, without the DLL, so that a fault gets the system's own
// reason; only then does the DLL run the same path a point-of-sale program
// would. Nothing here changes the scale's zero or tare.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ctl_common.h"
#include "ctl_exports.h"
#include "ctl_status.h"
#include "ctl_words.h"
#include "tarvik.h"

namespace tarvikctl {
namespace {

const char kScalePort[] = TARVIK_SCALE_PORT;
const char kPrinterPort[] = TARVIK_PRINTER_PORT;
const char kScaleDevice[] = "the scale board";
const char kPrinterDevice[] = "the printer";
// The board answers a command at once; a second is generous.
const DWORD kReplyWaitMs = 1000;
const DWORD kStatusWaitMs = 250;
const char kNoFlowWarning[] =
    TARVIK_PRINTER_PORT " has no flow control: a printer that is out of paper, has its cover "
    "open or is switched off loses what is sent, and no program can know (the library answers "
    "240); where the printer and its cable have the handshake lines, set Flow control to "
    "Hardware in " TARVIK_PRINTER_PORT "'s settings (Device Manager, Ports (COM & LPT), "
    TARVIK_PRINTER_PORT ", Properties, Port Settings), and the same on the printer";

typedef int(__stdcall* NoArgFn)();
typedef int(__stdcall* PtrFn)(char*);
typedef int(__stdcall* TextIntFn)(const char*, int);
typedef int(__stdcall* IntFn)(int);

template <class Fn>
Fn Proc(HMODULE dll, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

void Out(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Shown(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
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

// Opens a COM port the way the DLL does (exclusive, read and write) and sets
// it; null with *problem set when it will not serve. With `settings` the line
// is built from that text, as the scale link does; without, only the speed
// and framing change, as the printer link does, so the port keeps the flow
// control Windows has for it. *asFound: the settings the port had.
HANDLE OpenPort(const char* port, const char* settings, DWORD baud, const std::string& device,
                std::string* problem, DCB* asFound = nullptr) {
  std::string path = std::string("\\\\.\\") + port;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         0, nullptr);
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
    *problem = std::string(port) + " refuses its time-outs (error " + std::to_string(error) +
               ": " + SystemMessage(error) + ")";
    return nullptr;
  }
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return h;
}

// Lines as the board sends them, each with its line end stripped.
class LineReader {
 public:
  explicit LineReader(HANDLE h) : h_(h) {}
  // Reads what has come, for at most ms; false when nothing came at all.
  void Pump(DWORD ms, std::vector<std::string>* lines) {
    DWORD start = GetTickCount();
    do {
      char buf[256];
      DWORD n = 0;
      if (ReadFile(h_, buf, sizeof buf, &n, nullptr) && n > 0) {
        bytes_ += n;
        for (DWORD i = 0; i < n; ++i) {
          if (buf[i] == '\n') {
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            lines->push_back(partial_);
            partial_.clear();
          } else if (partial_.size() < 200) {
            partial_ += buf[i];
          }
        }
        continue;
      }
      Sleep(10);
    } while (GetTickCount() - start < ms);
  }
  // Reads until a line starting "RET:" comes or ms pass; "" when none came.
  std::string Reply(DWORD ms) {
    DWORD start = GetTickCount();
    std::vector<std::string> lines;
    do {
      Pump(20, &lines);
      for (const std::string& l : lines)
        if (l.compare(0, 4, "RET:") == 0) return l;
      lines.clear();
    } while (GetTickCount() - start < ms);
    return "";
  }
  size_t bytes() const { return bytes_; }
  const std::string& partial() const { return partial_; }

 private:
  HANDLE h_;
  std::string partial_;
  size_t bytes_ = 0;
};

// "9600 8N1", as a technician names a line.
std::string LineName(int baud) {
  return std::to_string(baud) + " " + std::to_string(TARVIK_LINE_DATA_BITS) + "N" +
         std::to_string(TARVIK_LINE_STOP_BITS);
}

// The same line as a mode text for BuildCommDCB.
std::string LineMode(int baud) {
  return "baud=" + std::to_string(baud) + " parity=N data=" + std::to_string(TARVIK_LINE_DATA_BITS) +
         " stop=" + std::to_string(TARVIK_LINE_STOP_BITS);
}

// A reply as LineReader gives it, without its line end.
std::string WithoutLineEnd(const std::string& line) {
  const std::string end = TARVIK_BOARD_END;
  return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0
             ? line.substr(0, line.size() - end.size())
             : line;
}

bool IsWeightLine(const std::string& l) { return l.size() >= 18 && l[0] == 'W' && l[1] == ':'; }

bool WriteCommand(HANDLE h, const char* text) {
  DWORD len = static_cast<DWORD>(std::strlen(text)), written = 0;
  return WriteFile(h, text, len, &written, nullptr) && written == len;
}

// The board by hand, then through the DLL. Returns the fault, "" when fine.
std::string CheckScale(HMODULE dll, const CheckOptions& options) {
  Out(std::string("scale board on ") + kScalePort + ":");
  if (options.commands)
    Out("  --commands sends ZERO, which zeroes the scale: the platter must be empty");
  std::string problem;
  HANDLE h = OpenPort(kScalePort, LineMode(TARVIK_SCALE_BAUD).c_str(), TARVIK_SCALE_BAUD,
                      kScaleDevice, &problem);
  if (!h) {
    Out("  FAULT: " + problem);
    return problem;
  }
  Out("  port: opened, " + LineName(TARVIK_SCALE_BAUD));

  LineReader reader(h);
  std::vector<std::string> lines;
  reader.Pump(static_cast<DWORD>(options.listenMs), &lines);
  size_t weights = 0;
  std::string lastWeight, firstOther;
  for (const std::string& l : lines) {
    if (IsWeightLine(l)) {
      ++weights;
      lastWeight = l;
    } else if (firstOther.empty()) {
      firstOther = l;
    }
  }
  double seconds = options.listenMs / 1000.0;
  char rate[160];
  std::snprintf(rate, sizeof rate, "  stream: %u weight line(s) in %.1f s (%.1f a second), %u other line(s), %u bytes",
                static_cast<unsigned>(weights), seconds, weights / seconds,
                static_cast<unsigned>(lines.size() - weights), static_cast<unsigned>(reader.bytes()));
  Out(rate);
  if (!lastWeight.empty())
    Out("  last weight line: " + Shown(lastWeight) +
        (lastWeight.size() > 2 && lastWeight[2] == 'U' ? " (unstable)" : ""));
  if (!firstOther.empty()) Out("  first other line: " + Shown(firstOther));

  // PAUSE and RESUME change nothing on the board but prove it takes commands.
  // A board may take those and still refuse ZERO and TARE, which only a
  // command that changes something shows: ZERO, between them, as the
  // library sends it.
  auto answered = [](const std::string& reply) {
    return reply.empty() ? std::string("nothing") : Shown(reply);
  };
  std::string pause = WriteCommand(h, TARVIK_BOARD_PAUSE) ? reader.Reply(kReplyWaitMs) : "";
  std::string zero;
  if (options.commands) zero = WriteCommand(h, TARVIK_BOARD_ZERO) ? reader.Reply(kReplyWaitMs) : "";
  std::string resume = WriteCommand(h, TARVIK_BOARD_RESUME) ? reader.Reply(kReplyWaitMs) : "";
  Out("  commands: PAUSE answered " + answered(pause) +
      (options.commands ? ", ZERO answered " + answered(zero) : std::string()) +
      ", RESUME answered " + answered(resume));
  CloseHandle(h);

  bool answers = !pause.empty() || !resume.empty();
  const std::string ok = WithoutLineEnd(TARVIK_BOARD_REPLY_OK);
  bool accepts = pause == ok && resume == ok;
  std::string fault;
  if (reader.bytes() == 0) {
    fault = "the board is silent: nothing in " + std::to_string(options.listenMs) +
            " ms and no answer to a command; it is unplugged, switched off or on another "
            "port; check its cable and power";
  } else if (weights == 0 && !answers) {
    fault = std::string(kScalePort) + " carries bytes, but no weight lines and no answers: " +
            "another device is on " + kScalePort + ", or it does not run at " +
            LineName(TARVIK_SCALE_BAUD);
  } else if (!answers) {
    fault = "the board streams weight but does not answer commands within 1 s: zero and "
            "tare will fail; check the board's settings (command mode) or replace it";
  } else if (!accepts) {
    fault = "the board refuses commands (answered " +
            Shown(pause == ok ? resume : pause) + " where " + ok +
            " was due): zero and tare will fail; check the board's settings";
  } else if (options.commands && zero.empty()) {
    fault = "the board does not answer ZERO within 1 s, though it answers PAUSE and RESUME: "
            "send_zero and the tares will fail; check the board's settings (command mode)";
  } else if (options.commands && zero != ok) {
    fault = "the board answers ZERO with " + zero +
            ": it takes commands but refuses to zero, so send_zero and the tares fail "
            "(ERROR_GEN_FAILURE); a board refuses while the platter is loaded or unsteady: "
            "empty it and keep it still, then check the board's zero range and settings";
  } else if (weights == 0) {
    fault = "the board answers commands but sends no weight lines: reading the weight will "
            "fail; check that the board is set to stream";
  }
  if (!fault.empty()) {
    Out("  FAULT: " + fault);
    return fault;
  }

  if (dll) {
    PtrFn readStandard = Proc<PtrFn>(dll, "read_standard");
    NoArgFn closePort = Proc<NoArgFn>(dll, "CloseADCom");
    if (!readStandard || !closePort) {
      fault = "tarvik.dll has no read_standard or CloseADCom export: it is not the tarvik.dll "
              "this tool was built for";
    } else {
      char record[TARVIK_WEIGHT_RECORD_SIZE];
      std::memset(record, 0xCC, sizeof record);
      int result;
      DWORD error;
      {
        WaitNotice notice("read_standard", kScaleDevice,
                          WaitBoundSeconds(Wait::kScaleWeight, 0));
        SetLastError(kLastErrorPoison);
        result = readStandard(record);
        error = GetLastError();
      }
      closePort();
      Out("  through tarvik.dll: read_standard = " + std::to_string(result) +
          (result == RESULT_OK ? ", record " + Shown(std::string(record, sizeof record))
                               : ", last error = " + LastErrorWords(error, Family::kScale)));
      if (result != RESULT_OK)
        fault = "the board streams, but tarvik.dll read no weight line from it; another "
                "program may have taken " + std::string(kScalePort) + " meanwhile; run check again";
    }
    if (!fault.empty()) {
      Out("  FAULT: " + fault);
      return fault;
    }
  }
  return "";
}

// COM2's flow control as Windows has it, and what it means; true when the
// printer can hold the line.
bool ReportFlowControl(const DCB& dcb, std::vector<std::string>* warnings) {
  std::string kind;
  if (dcb.fOutxCtsFlow)
    kind = dcb.fRtsControl == RTS_CONTROL_HANDSHAKE ? "hardware (RTS/CTS)" : "hardware (CTS)";
  else if (dcb.fOutxDsrFlow)
    kind = dcb.fDtrControl == DTR_CONTROL_HANDSHAKE ? "hardware (DTR/DSR)" : "hardware (DSR)";
  if (dcb.fOutX) kind += kind.empty() ? "XON/XOFF" : " and XON/XOFF";
  if (kind.empty()) {
    Out("  flow control: none, as Windows has " TARVIK_PRINTER_PORT " set");
    Out(std::string("  WARNING: ") + kNoFlowWarning);
    warnings->push_back(kNoFlowWarning);
    return false;
  }
  Out("  flow control: " + kind + ", as Windows has " TARVIK_PRINTER_PORT
      " set: a printer that cannot print (paper, cover, power) holds the "
      "line, and the library's write gives up after its time-out with ERROR_TIMEOUT, so the "
      "point-of-sale program knows the receipt did not print");
  return true;
}

// Asks the printer for its real-time status (DLE EOT 1 to 4) and says what
// the answers mean. Returns the fault, "" when there is none.
std::string ReportStatus(HANDLE h, bool flow, std::vector<std::string>* warnings) {
  StatusReply replies[kStatusRequests];
  bool held = false;
  for (int n = 1; n <= kStatusRequests; ++n) {
    const uint8_t request[3] = {0x10, 0x04, static_cast<uint8_t>(n)};
    DWORD written = 0;
    if (!WriteFile(h, request, sizeof request, &written, nullptr) || written != sizeof request) {
      held = true;
      break;
    }
    // A printer answers at once; a quarter second is generous.
    std::vector<uint8_t> got;
    DWORD start = GetTickCount();
    do {
      uint8_t buf[64];
      DWORD read = 0;
      if (ReadFile(h, buf, sizeof buf, &read, nullptr) && read > 0) {
        if (got.size() < 256) got.insert(got.end(), buf, buf + read);
        replies[n - 1] = ReadStatusReply(got.data(), got.size());
        if (replies[n - 1].kind == StatusReply::kStatus) break;
        continue;
      }
      Sleep(10);
    } while (GetTickCount() - start < kStatusWaitMs);
    // One that answers nothing to the first answers nothing to the others.
    if (n == 1 && replies[0].kind == StatusReply::kNone) break;
  }
  if (held) {
    const std::string fault =
        flow ? "the printer holds the line and takes nothing: it is out of paper, its cover is "
               "open, it is offline or switched off; see to it, then run check again"
             : TARVIK_PRINTER_PORT " takes nothing, though it has no flow control: the port or "
               "its adapter is stuck; unplug the adapter and plug it in again";
    Out("  FAULT: " + fault);
    return fault;
  }
  std::string fault;
  for (const StatusFinding& f : DescribePrinterStatus(replies)) {
    switch (f.severity) {
      case Severity::kFault:
        Out("  FAULT: " + f.text);
        if (fault.empty()) fault = f.text;
        break;
      case Severity::kWarning:
        Out("  WARNING: " + f.text);
        warnings->push_back(f.text);
        break;
      case Severity::kInfo: Out("  status: " + f.text); break;
    }
  }
  return fault;
}

// ", last error = ..." after a call through the DLL that failed.
std::string Reason(int result, DWORD error, Family family) {
  return result == RESULT_OK ? "" : ", last error = " + LastErrorWords(error, family);
}

// The logo's one write is about the file's size.
uint32_t LogoBytes(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA file;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &file)) return 0;
  return file.nFileSizeHigh || file.nFileSizeLow > TARVIK_BITMAP_MAX_BYTES ? TARVIK_BITMAP_MAX_BYTES
                                                                          : file.nFileSizeLow;
}

std::string CheckPrinter(HMODULE dll, const CheckOptions& options,
                         std::vector<std::string>* warnings) {
  Out(std::string("printer on ") + kPrinterPort + ":");
  std::string problem;
  DCB asFound;
  HANDLE h = OpenPort(kPrinterPort, nullptr, TARVIK_PRINTER_BAUD, kPrinterDevice, &problem,
                      &asFound);
  if (!h) {
    Out("  FAULT: " + problem);
    return problem;
  }
  Out("  port: opened, " + LineName(TARVIK_PRINTER_BAUD));
  const bool flow = ReportFlowControl(asFound, warnings);
  std::string fault = ReportStatus(h, flow, warnings);
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);  // requests a held line still holds
  CloseHandle(h);
  if (!fault.empty()) {
    if (dll && (options.print || options.drawer || !options.logo.empty()))
      Out("  nothing printed: the printer is not ready");
    return fault;
  }

  if (!options.logo.empty()) {
    HANDLE f = CreateFileA(options.logo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
      std::string fault =
          "the logo file " + options.logo + " cannot be opened: " + FileOpenWords(GetLastError());
      Out("  FAULT: " + fault);
      return fault;
    }
    CloseHandle(f);
  }
  if (!dll || (!options.print && !options.drawer && options.logo.empty())) {
    if (dll) Out("  nothing printed (--print prints a test slip, --drawer pulses the drawer)");
    return "";
  }

  TextIntFn printText = Proc<TextIntFn>(dll, "PrintText");
  IntFn beginPrint = Proc<IntFn>(dll, "BeginPrint");
  TextIntFn printBitmap = Proc<TextIntFn>(dll, "PrintBitmapFile");
  NoArgFn drawer = Proc<NoArgFn>(dll, "OpenCashDrawerEx");
  if (!printText || !beginPrint || !printBitmap || !drawer) {
    std::string fault = "tarvik.dll lacks a printer export: it is not the tarvik.dll this tool "
                        "was built for";
    Out("  FAULT: " + fault);
    return fault;
  }
  DWORD error = 0;
  if (!options.logo.empty()) {
    int r;
    {
      WaitNotice notice("PrintBitmapFile", kPrinterDevice,
                        WaitBoundSeconds(Wait::kPrinterBitmap, LogoBytes(options.logo)));
      SetLastError(kLastErrorPoison);
      r = printBitmap(options.logo.c_str(), 1);
      error = GetLastError();
    }
    Out("  logo: PrintBitmapFile = " + std::to_string(r) + Reason(r, error, Family::kBitmap));
    if (r != RESULT_OK)
      fault = "tarvik.dll would not print the logo " + options.logo + ": " +
              (error == ERROR_BAD_FORMAT || error == kLastErrorPoison
                   ? "it must be a 1-bit uncompressed BMP at most " +
                         std::to_string(TARVIK_BITMAP_MAX_WIDTH) + " dots wide"
                   : LastErrorWords(error, Family::kBitmap));
  }
  if (fault.empty() && (options.print || !options.logo.empty())) {
    const char* lines[] = {"TARVIKCTL TEST SLIP\n", "If you can read this, the printer works.\n",
                           "\n"};
    int queued = RESULT_OK;
    for (const char* l : lines)
      if (printText(l, 0) != RESULT_OK) queued = RESULT_FAIL;
    int r;
    {
      WaitNotice notice("BeginPrint", kPrinterDevice,
                        WaitBoundSeconds(Wait::kPrinterJob, 64));
      SetLastError(kLastErrorPoison);
      r = beginPrint(0);
      error = GetLastError();
    }
    Out("  test slip: PrintText = " + std::to_string(queued) + ", BeginPrint = " +
        std::to_string(r) + " (prints and cuts)" + Reason(r, error, Family::kPrinter));
    if (queued != RESULT_OK || r != RESULT_OK)
      fault = "the test slip did not go through: " + std::string(kPrinterPort) +
              " opens but the writes failed; check the printer's cable, power and paper";
  }
  if (fault.empty() && options.drawer) {
    int r;
    {
      WaitNotice notice("OpenCashDrawerEx", kPrinterDevice,
                        WaitBoundSeconds(Wait::kPrinterWrite, 5));
      SetLastError(kLastErrorPoison);
      r = drawer();
      error = GetLastError();
    }
    Out("  drawer: OpenCashDrawerEx = " + std::to_string(r) + Reason(r, error, Family::kPrinter));
    if (r != RESULT_OK)
      fault = "the drawer pulse did not go through; check the printer's cable and power";
  }
  if (!fault.empty()) Out("  FAULT: " + fault);
  return fault;
}

}  // namespace

int RunCheck(HMODULE dll, const std::string& loadProblem, const CheckOptions& options) {
  if (dll)
    Out("tarvikctl check: tarvik.dll " + DescribeModule(dll));
  else
    Out("tarvikctl check: FAULT: " + loadProblem + "; the ports are checked without it");
  std::string scale = CheckScale(dll, options);
  std::vector<std::string> warnings;
  std::string printer = CheckPrinter(dll, options, &warnings);
  // The verdict names the fault; the advice was given above it. A warning
  // is no fault: the device works now, but a failure may go unseen or come.
  auto brief = [](const std::string& fault) { return fault.substr(0, fault.find("; ")); };
  std::string noted;
  for (const std::string& w : warnings)
    noted += (noted.empty() ? " (warning: " : "; ") + w.substr(0, w.find(": "));
  if (!noted.empty()) noted += ")";
  Out("verdict: scale board " + (scale.empty() ? std::string("OK") : "FAULT: " + brief(scale)));
  Out("verdict: printer " + (printer.empty() ? "OK" + noted : "FAULT: " + brief(printer)));
  if (!dll) {
    Out("verdict: tarvik.dll FAULT: " + loadProblem);
    return 2;
  }
  if (!scale.empty() && !printer.empty()) return 7;
  if (!scale.empty()) return 5;
  return printer.empty() ? 0 : 6;
}

}  // namespace tarvikctl
