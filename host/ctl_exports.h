// What tarvikctl knows of tarvik.dll's exports: the kind of each argument
// (so a call that would let the DLL write through a missing or short buffer
// is refused before it is made), the device a call talks to, how long the
// library may hold that call, which results mean it failed and in whose
// terms its last error is explained. Names, ordinals and conventions come from
// the DLL's own export table (include/tarvik_exports.h); what tarvikctl adds
// is one table per function in ctl_exports.cpp, checked against it at build
// time.
#pragma once

#include <cstdint>
#include <string>

namespace tarvikctl {

enum class ArgKind : uint8_t {
  kInt,    // any 32-bit value; the export never dereferences it
  kText,   // a zero-terminated string the export reads
  kWideText,  // the same given as UTF-8, passed as zero-terminated UTF-16
  kOut,    // a buffer the export writes `size` bytes into
  kInOut,  // a buffer the export reads `size` bytes from, then writes
};

struct ArgSpec {
  ArgKind kind = ArgKind::kInt;
  uint8_t size = 0;       // kOut, kInOut: bytes the export touches
  bool nullOk = true;     // a 0 pointer is handled by the export
  const char* what = "";  // for messages: "the weight record", "the tare field"
  // kOut: the next argument, an integer, is how many bytes the export may
  // write (`size` is 0 then).
  bool sizedByNext = false;
};

// What the library waits on during a call, for the "waiting for ..." notice.
enum class Wait : uint8_t {
  kNone,           // no device I/O, or only an open
  kScaleCommand,   // one board exchange (zero)
  kScaleTare,      // an exchange, then a weight line
  kScaleWeight,    // one weight line
  kPrinterWrite,   // one short write to COM2
  kPrinterJob,     // every queued text, then the cut
  kPrinterBitmap,  // a logo file, in one write
  kPrinterStatus,  // status requests and their answers
  kDrawerWait,     // as long as the host asked, at most TARVIK_DRAWER_WAIT_MAX_MS
};

// Which results of an export mean it failed, so that tarvikctl reports the
// reason the library left in the thread's last error.
enum class Failure : uint8_t {
  kNever,       // a do-nothing entry, CloseADCom, add_test: no result is a failure
  kResultFail,  // RESULT_FAIL
  kZero,        // OpenADCom: 0
  kLastError,   // PrintBitmapFile_stdcall: always RESULT_OK, a last error other than 0
};

// Whose terms explain a failure's code: a time-out is the board's silence
// for a scale call, paper or power for a printer call.
enum class Family : uint8_t {
  kNone,     // touches no device
  kScale,    // the board on the scale port
  kQueue,    // the text queue, in memory
  kPrinter,  // a write to the printer port
  kBitmap,   // a logo file, then the printer port
  kStatus,   // the printer's answer to a status request
};

const int kMaxKnownArgs = 6;

struct KnownExport {
  const char* name;
  uint16_t ordinal;
  bool callerCleans;  // cdecl
  Wait wait;
  Failure failure;
  Family family;
  uint8_t argc;
  ArgSpec args[kMaxKnownArgs];
};

// Whether a call that answered `result` and left `lastError` failed.
bool CallFailed(const KnownExport& e, uint32_t result, uint32_t lastError);

// By exact name or by "#ordinal"; null when tarvikctl does not know it.
const KnownExport* FindKnownExport(const std::string& target);
// The known name closest to a misspelt one, or "" when none is near.
std::string SuggestExport(const std::string& name);
// Every known export, in ordinal order, for `help`.
const KnownExport* KnownExports(size_t* count);
// "read_standard(record buf:16) ordinal 49, stdcall"
std::string DescribeExport(const KnownExport& e);

// The longest the library can hold a call of this kind, in seconds, when the
// device does not answer. A printer operation waits out at most one write
// time-out (once a write times out, its later writes fail at once), so its
// bound is that of its largest write: `largestWrite` bytes (a logo is one
// write; a receipt one write per queued text).
double WaitBoundSeconds(Wait wait, uint32_t largestWrite);
// "the scale board", "the printer", "" for kNone.
const char* WaitDevice(Wait wait);

}  // namespace tarvikctl
