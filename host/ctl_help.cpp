/*
 * Prints the help: the whole usage, one export's arguments, or all of them. The usage is one
 * string literal assembled at build time, with port names and buffer sizes taken from header
 * macros so that the text follows them. PrintHelp chooses by topic and leaves the knowledge of
 * exports to FindKnownExport, SuggestExport and DescribeExport. Its output goes to stdout, for an
 * unknown topic too.
 */
#include "ctl_help.h"

#include <cstdio>

#include "ctl_exports.h"
#include "tarvik_contract.h"

// The header's figures as text, for the usage below.
#define CTL_TEXT_OF(figure) #figure
// Two steps are needed because # takes its argument unexpanded:
// CTL_TEXT_OF(TARVIK_TARE_FIELD_SIZE) alone would give that name, while this outer macro expands
// it first. The figure should be defined as a plain number, since an expression would appear in
// the help as written.
#define CTL_TEXT(figure) CTL_TEXT_OF(figure)

namespace tarvikctl {

// extern gives the array external linkage, which a const at namespace scope lacks by default. The
// port macros must be string literals, as they are joined to their neighbours by adjacency,
// whereas numbers go through CTL_TEXT. Backslashes of the call syntax are escaped once more for
// C++: \\r here is \r on screen.
extern const char kUsageText[] =
    "usage: tarvikctl [--dll PATH] [--raw] [--stop-on-failure] [--version] [CALL...]\n"
    "       tarvikctl [--dll PATH] check [--commands [--zero-anyway]] [--print] [--drawer]\n"
    "                                    [--logo FILE] [--listen MS] [--verbose]\n"
    "       tarvikctl [--dll PATH] status | drawer [--wait MS] | weightline\n"
    "\n"
    "Loads tarvik.dll (by default the one beside tarvikctl.exe) and runs each\n"
    "CALL given as one command-line argument, or, when none is given, one call\n"
    "per line of standard input, all in this one process.\n"
    "check opens " TARVIK_SCALE_PORT " and " TARVIK_PRINTER_PORT
    " itself, watches the scale board, and gives a\n"
    "verdict per device (exit 0 fine, 5 scale board, 6 printer, 7 both); it asks\n"
    "the printer for its status (through GetPrinterStatus) and shows COM2's flow\n"
    "control. --commands also sends ZERO, which zeroes the scale, to prove the\n"
    "board takes commands; it does so only while the board shows an empty,\n"
    "still platter, unless --zero-anyway. --verbose gives the warnings' long form.\n"
    "status asks GetPrinterStatus and names each flag; drawer asks GetDrawerState,\n"
    "or with --wait MS waits for the drawer to be shut (WaitDrawerClosed);\n"
    "weightline shows the board's whole weight line (read_weight_line). Each\n"
    "exits 0 when its call succeeded, 1 when it failed.\n"
    "\n"
    "A call:   [raw] [cdecl|stdcall] NAME|#ORDINAL [ARG...] [=> EXPECTED [error CODE]]\n"
    "  ARG      an integer (12, -5, 0xF0; any 32-bit value)\n"
    "           \"text\" with escapes \\r \\n \\t \\\\ \\\" \\xHH (passed as a pointer)\n"
    "           null (a 0 pointer)\n"
    "           buf:N or buf:N:XX (an N-byte buffer filled with 0xCC, or with XX)\n"
    "           hex:0102AB (a buffer holding those bytes)\n"
    "  EXPECTED an integer, or 'unbound' when the export must be missing;\n"
    "           error CODE also states the thread's last error after the call\n"
    "  Every call is stdcall (the callee removes its arguments) except\n"
    "  add_test / #53, which is cdecl; a first word cdecl or stdcall overrides.\n"
    "  A known export's pointer arguments are checked before the call (a buffer\n"
    "  it writes must be there and large enough: read_standard buf:"
    CTL_TEXT(TARVIK_WEIGHT_RECORD_SIZE) ", the tare\n"
    "  calls buf:" CTL_TEXT(TARVIK_TARE_FIELD_SIZE)
    "); raw, or --raw for the whole run, calls without the check.\n"
    "Other lines:\n"
    "  help [NAME|exports]  this text, one export's arguments, or all of them\n"
    "  quit, exit           end the run (so does the end of input)\n"
    "  addr NAME|#ORDINAL   print the address the export binds to\n"
    "  echo TEXT            print TEXT\n"
    "  stop-on-failure      end the run at the next call that fails (as the option\n"
    "                       --stop-on-failure does for the whole run)\n"
    "  sleep MS             wait MS milliseconds\n"
    "  blank lines and lines starting with ';' are ignored\n"
    "\n"
    "Output:  NAME(ARG, ...) = RESULT, then '  argN [size] = bytes |text|'\n"
    "         for every buf:/hex: argument, and after a failed call\n"
    "         '  last error = N (NAME): why'.\n"
    "Exit:    0 all fine; 1 an expectation failed, an export was missing, or\n"
    "         a call failed under stop-on-failure;\n"
    "         2 a bad or refused line or option, or the DLL did not load;\n"
    "         3 stack imbalance; 4 an export crashed (the run stops there).\n"
    "While a call waits on a device for over a second, stderr says so and for\n"
    "how long it may wait.\n";

void PrintHelp(const std::string& topic) {
  size_t count = 0;
  const KnownExport* all = KnownExports(&count);
  if (topic.empty()) {
    // fputs and not printf, so a percent sign added to the usage would print as it stands.
    std::fputs(kUsageText, stdout);
    std::printf("help exports lists every export with its arguments.\n");
    return;
  }
  // Tested before the lookup, so this word always means the whole list.
  if (topic == "exports") {
    for (size_t i = 0; i < count; ++i) std::printf("  %s\n", DescribeExport(all[i]).c_str());
    return;
  }
  // Takes "#" and an ordinal as well as a name; a name must match in case too.
  if (const KnownExport* e = FindKnownExport(topic)) {
    std::printf("  %s\n", DescribeExport(*e).c_str());
    return;
  }
  // Empty when no name is near enough or the topic starts with '#', and then no question is added.
  // "read_standrd" is one edit from "read_standard", within the 3 allowed for its 12 characters.
  std::string guess = SuggestExport(topic);
  // The joined string is a temporary that lives to the end of this statement, so its c_str() is
  // still valid while printf reads it.
  std::printf("%s: not a known export%s\n", topic.c_str(),
              guess.empty() ? "" : ("; did you mean " + guess + "?").c_str());
}

}  // namespace tarvikctl
