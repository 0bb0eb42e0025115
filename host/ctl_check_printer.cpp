// check's look at the receipt printer: COM2's flow control by hand, the
// printer's own status and the print steps asked for through the library.
#include <cstdint>
#include <string>
#include <vector>

#include "ctl_check_parts.h"
#include "ctl_status.h"
#include "ctl_words.h"

namespace tarvikctl {
namespace {

// One short line on every check of such a port; the long form comes with
// --verbose and is in docs/tarvikctl.md.
const char kNoFlowWarning[] = TARVIK_PRINTER_PORT
    " has no flow control: a receipt the printer cannot print is lost unseen (check --verbose "
    "says more)";
const char* const kNoFlowDetails[] = {
    "a printer that is out of paper, has its cover open or is switched off loses what is",
    "sent, and no program can know (the library answers 240); where the printer and its",
    "cable have the handshake lines, set Flow control to Hardware in " TARVIK_PRINTER_PORT "'s settings",
    "(Device Manager, Ports (COM & LPT), " TARVIK_PRINTER_PORT
    ", Properties, Port Settings), and the same",
    "on the printer",
};

// COM2's flow control as Windows has it, and what it means; true when the
// printer can hold the line.
bool ReportFlowControl(const DCB& dcb, bool verbose, std::vector<std::string>* warnings) {
  // Stays empty when no output flow control is on, which is the warning case below. CTS is tested
  // before DSR, so a port with both is named by CTS alone. RTS/CTS handshake together with fOutX
  // gives "hardware (RTS/CTS) and XON/XOFF".
  std::string kind;
  if (dcb.fOutxCtsFlow)
    kind = dcb.fRtsControl == RTS_CONTROL_HANDSHAKE ? "hardware (RTS/CTS)" : "hardware (CTS)";
  else if (dcb.fOutxDsrFlow)
    kind = dcb.fDtrControl == DTR_CONTROL_HANDSHAKE ? "hardware (DTR/DSR)" : "hardware (DSR)";
  if (dcb.fOutX) kind += kind.empty() ? "XON/XOFF" : " and XON/XOFF";
  if (kind.empty()) {
    Out("  flow control: none, as Windows has " TARVIK_PRINTER_PORT " set");
    Out(std::string("  WARNING: ") + kNoFlowWarning);
    if (verbose)
      for (const char* line : kNoFlowDetails) Out(std::string("    ") + line);
    // The whole text is kept, but RunCheck's verdict shows only what stands before the first ": ",
    // so that opening part must make sense alone.
    warnings->push_back(kNoFlowWarning);
    return false;
  }
  Out("  flow control: " + kind +
      ", as Windows has " TARVIK_PRINTER_PORT
      " set: a printer that cannot print (paper, cover, power) holds the "
      "line, and the library's write gives up after its time-out with ERROR_TIMEOUT, so the "
      "point-of-sale program knows the receipt did not print");
  return true;
}

// Asks the printer for its real-time status through the library
// (GetPrinterStatus) and says what the answer means. Returns the fault, ""
// when there is none.
std::string ReportStatus(HMODULE dll, bool flow, std::vector<std::string>* warnings) {
  typedef int(__stdcall * StatusFn)(int*);
  StatusFn getStatus = dll ? Proc<StatusFn>(dll, "GetPrinterStatus") : nullptr;
  // Neither case counts as a printer fault. CheckPrinter goes on after the empty return and deals
  // with an unloaded DLL itself.
  if (!getStatus) {
    Out(std::string("  status: not asked (") +
        (dll ? "tarvik.dll lacks GetPrinterStatus" : "tarvik.dll did not load") + ")");
    return "";
  }
  StatusAnswer answer;
  const DWORD start = GetTickCount();
  {
    WaitNotice notice("GetPrinterStatus", kPrinterDevice, WaitBoundSeconds(Wait::kPrinterWrite, 3));
    // Plants a known value, so that a call which fails without setting an error is not blamed on a
    // stale one. GetLastError must follow the call directly, before the notice's destructor runs
    // and can change it.
    SetLastError(kLastErrorPoison);
    answer.result = getStatus(&answer.flags);
    answer.error = GetLastError();
  }
  // A request the printer did not take costs the write's whole time-out; an
  // unanswered one only the status bound.
  answer.writeTimedOut = GetTickCount() - start >= TARVIK_PRINTER_WRITE_MS_CONSTANT;
  // Every finding is printed, but only the first fault is returned and so reaches the verdict.
  std::string fault;
  for (const StatusFinding& f : DescribePrinterStatus(answer, flow)) {
    switch (f.severity) {
      case Severity::kFault: {
        // The system's error words are added only when the call failed for a reason other than a
        // time-out; after RESULT_OK the last error means nothing, and a time-out is left to the
        // finding's own text.
        const std::string text =
            answer.result == RESULT_OK || answer.error == ERROR_TIMEOUT
                ? f.text
                : f.text + ": " + LastErrorWords(answer.error, Family::kPrinter);
        Out("  FAULT: " + text);
        if (fault.empty()) fault = text;
        break;
      }
      case Severity::kWarning:
        Out("  WARNING: " + f.text);
        warnings->push_back(f.text);
        break;
      case Severity::kInfo: Out("  status: " + f.text); break;
    }
  }
  return fault;
}

// The logo's one write is about the file's size.
uint32_t LogoBytes(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA file;
  // The size only feeds the wait bound of the notice, so an unreadable file counts as 0 here and
  // CheckPrinter's own open reports the reason. A non-zero high half means 4 GiB or more and is
  // capped like any size over the maximum.
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &file)) return 0;
  return file.nFileSizeHigh || file.nFileSizeLow > TARVIK_BITMAP_MAX_BYTES ? TARVIK_BITMAP_MAX_BYTES
                                                                           : file.nFileSizeLow;
}

}  // namespace

std::string CheckPrinter(HMODULE dll, const CheckOptions& options,
                         std::vector<std::string>* warnings, Untried* untried) {
  // The steps asked for, in the order they run; a step that fails leaves
  // the later ones untried, as a sale stops at its first failure, and says so.
  std::vector<std::string> steps;
  // The order and conditions here must match the step blocks below, because done indexes this
  // list. A logo brings the test slip with it: --logo with --drawer gives three entries, and if
  // the logo fails, done is 1 and the slip and the drawer are reported as untried.
  if (!options.logo.empty()) steps.push_back("logo not printed");
  if (options.print || !options.logo.empty()) steps.push_back("test slip not printed");
  if (options.drawer) steps.push_back("drawer not pulsed");
  size_t done = 0;
  // Starts at done, so finished or failed steps are not listed, and leaves done at the end, so a
  // second call would report nothing.
  auto skipRest = [&](const std::string& why) {
    for (; done < steps.size(); ++done) NotTried(untried, steps[done] + ": " + why);
  };

  Out(std::string("printer on ") + kPrinterPort + ":");
  std::string problem;
  DCB asFound;
  HANDLE h =
      OpenPort(kPrinterPort, nullptr, TARVIK_PRINTER_BAUD, kPrinterDevice, &problem, &asFound);
  if (!h) {
    Out("  FAULT: " + problem);
    skipRest(std::string(kPrinterPort) + " did not open");
    return problem;
  }
  Out("  port: opened, " + LineName(TARVIK_PRINTER_BAUD));
  const bool flow = ReportFlowControl(asFound, options.verbose, warnings);
  // The port was opened without sharing, so it must be released before the library is asked to use
  // it; otherwise its own open would be refused.
  CloseHandle(h);
  std::string fault = ReportStatus(dll, flow, warnings);
  if (!fault.empty()) {
    skipRest("the printer is not ready");
    return fault;
  }

  if (!options.logo.empty()) {
    // Opened only to get the system's reason for a bad path. This stands before the DLL test, so a
    // wrong file name is reported even when the library did not load.
    HANDLE f = CreateFileA(options.logo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
      const std::string logoFault =
          "the logo file " + options.logo + " cannot be opened: " + FileOpenWords(GetLastError());
      Out("  FAULT: " + logoFault);
      skipRest("the logo file did not open");
      return logoFault;
    }
    CloseHandle(f);
  }
  if (!dll) {
    // An empty return keeps the printer's verdict apart from the library's: RunCheck reports the
    // load problem itself and exits with 2.
    skipRest("tarvik.dll did not load");
    return "";
  }
  if (steps.empty()) {
    Out("  nothing printed (--print prints a test slip, --drawer pulses the drawer)");
    return "";
  }

  TextIntFn printText = Proc<TextIntFn>(dll, "PrintText");
  IntFn beginPrint = Proc<IntFn>(dll, "BeginPrint");
  TextIntFn printBitmap = Proc<TextIntFn>(dll, "PrintBitmapFile");
  NoArgFn drawer = Proc<NoArgFn>(dll, "OpenCashDrawerEx");
  // All four exports are required whichever steps were asked for, so a wrong DLL is found before
  // anything is printed and not halfway through.
  if (!printText || !beginPrint || !printBitmap || !drawer) {
    const std::string lacking =
        "tarvik.dll lacks a printer export: it is not the tarvik.dll this tool "
        "was built for";
    Out("  FAULT: " + lacking);
    skipRest("tarvik.dll lacks their exports");
    return lacking;
  }
  DWORD error = 0;
  std::string failed;  // the step that failed, which leaves the later ones untried
  if (!options.logo.empty()) {
    int r;
    {
      // The bound grows with the file, since a larger bitmap takes longer to send. The inner scope
      // ends the notice before the result line is printed.
      WaitNotice notice("PrintBitmapFile", kPrinterDevice,
                        WaitBoundSeconds(Wait::kPrinterBitmap, LogoBytes(options.logo)));
      SetLastError(kLastErrorPoison);
      r = printBitmap(options.logo.c_str(), 1);
      error = GetLastError();
    }
    Out("  logo: PrintBitmapFile = " + std::to_string(r) + Reason(r, error, Family::kBitmap));
    // An error still equal to the planted value means the library refused the file without giving
    // a system error, so it gets the same format advice as ERROR_BAD_FORMAT. Other errors are put
    // in words.
    if (r != RESULT_OK)
      fault = "tarvik.dll would not print the logo " + options.logo + ": " +
              (error == ERROR_BAD_FORMAT || error == kLastErrorPoison
                   ? "it must be a 1-bit uncompressed BMP at most " +
                         std::to_string(TARVIK_BITMAP_MAX_WIDTH) + " dots wide"
                   : LastErrorWords(error, Family::kBitmap));
    // Counted even on failure: the failed step is reported as the fault, and only those after it
    // as untried.
    ++done;
    if (!fault.empty()) failed = "the logo";
  }
  // Must stay the same condition as the one that added the test slip to steps, or done would point
  // at the wrong entry.
  if (fault.empty() && (options.print || !options.logo.empty())) {
    const char* lines[] = {"TARVIKCTL TEST SLIP\n", "If you can read this, the printer works.\n",
                           "\n"};
    // One failed PrintText marks the whole slip as failed, but the remaining lines are still
    // queued and BeginPrint still runs, so the report shows both results.
    int queued = RESULT_OK;
    for (const char* l : lines)
      if (printText(l, 0) != RESULT_OK) queued = RESULT_FAIL;
    int r;
    {
      WaitNotice notice("BeginPrint", kPrinterDevice, WaitBoundSeconds(Wait::kPrinterJob, 64));
      SetLastError(kLastErrorPoison);
      r = beginPrint(0);
      error = GetLastError();
    }
    Out("  test slip: PrintText = " + std::to_string(queued) + ", BeginPrint = " +
        std::to_string(r) + " (prints and cuts)" + Reason(r, error, Family::kPrinter));
    if (queued != RESULT_OK || r != RESULT_OK)
      fault = "the test slip did not go through: " + std::string(kPrinterPort) +
              " opens but the writes failed; check the printer's cable, power and paper";
    ++done;
    if (!fault.empty()) failed = "the test slip";
  }
  // The last step, so it neither advances done nor sets failed: nothing after it could be left
  // untried. A step added below would need both.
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
  // Reached only by faults from the steps themselves; earlier faults have printed their own line
  // and returned. An empty failed here means the drawer was the step that failed.
  if (!fault.empty()) {
    Out("  FAULT: " + fault);
    if (!failed.empty()) skipRest(failed + " failed first");
  }
  return fault;
}

}  // namespace tarvikctl
