/*
 * Holds what is known about each DLL function and answers lookups, failure checks and wait bounds.
 * kFunctions is written by hand, one row per function; tarvik_exports.h is then included twice
 * under different TARVIK_EXPORT macros, first to check its entries against kFunctions at build
 * time, then to build kExports, one row per export name. FindKnownExport and KnownExports hand out
 * pointers into that constant table. A row goes on to DescribeExport and CallFailed, and its wait
 * field to WaitBoundSeconds and WaitDevice.
 */
#include "ctl_exports.h"

#include "tarvik.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace tarvikctl {
namespace {

constexpr ArgSpec kInt{};
// Size stays 0 for strings, whose end is their terminator. Every size must fit ArgSpec's uint8_t:
// a constant over 255 in these braces is a narrowing error.
constexpr ArgSpec kText{ArgKind::kText, 0, true, "the text"};
constexpr ArgSpec kWideText{ArgKind::kWideText, 0, true, "the text"};
constexpr ArgSpec kData{ArgKind::kText, 0, true, "the data"};
constexpr ArgSpec kPath{ArgKind::kText, 0, true, "the file's path"};
constexpr ArgSpec kRecord{ArgKind::kOut, TARVIK_WEIGHT_RECORD_SIZE, true, "the weight record"};
constexpr ArgSpec kTareField{ArgKind::kOut, TARVIK_TARE_FIELD_SIZE, true, "the tare field"};
constexpr ArgSpec kStatusOut{ArgKind::kOut, 4, true, "the status"};
constexpr ArgSpec kWeightLine{ArgKind::kOut, TARVIK_WEIGHT_LINE_MAX + 1, true, "the weight line"};
constexpr ArgSpec kPresetField{ArgKind::kInOut, TARVIK_TARE_FIELD_SIZE, true,
                               "the preset tare field"};
// Size 0 with sizedByNext set: the argument after this one must be the byte count, as kInt is in
// GetLastReason's row.
constexpr ArgSpec kWordsBuffer{ArgKind::kOut, 0, true, "the words' buffer", true};

// What tarvikctl adds to the DLL's export table (include/tarvik_exports.h),
// per function, so every alias of one function is checked alike.
struct FunctionSpec {
  const char* function;
  Wait wait;
  Failure failure;
  Family family;
  // Checked below as argc * 4 == argBytes, each argument taking one 32-bit slot: PrintBarcode's 4
  // need 16 bytes in the export table.
  uint8_t argc;
  ArgSpec args[kMaxKnownArgs];
};

// Rows are found by name, so their order is free, but args must follow the order of the call.
// Functions that fill the text queue have Wait::kNone; the waiting falls to BeginPrint. The two
// PrintBitmapFile rows differ in Failure alone, since the stdcall one is judged by the last error
// and not by its result.
constexpr FunctionSpec kFunctions[] = {
    {"OpenPrinter", Wait::kNone, Failure::kNever, Family::kNone, 0, {}},
    {"ClosePrinterEx", Wait::kNone, Failure::kNever, Family::kNone, 0, {}},
    {"PrintText", Wait::kNone, Failure::kResultFail, Family::kQueue, 2, {kText, kInt}},
    {"BeginPrint", Wait::kPrinterJob, Failure::kResultFail, Family::kPrinter, 1, {kInt}},
    {"ShowProduct",
     Wait::kNone,
     Failure::kNever,
     Family::kNone,
     6,
     {kInt, kInt, kInt, kInt, kInt, kInt}},
    {"PrintTextByPaperWidth",
     Wait::kNone,
     Failure::kResultFail,
     Family::kQueue,
     3,
     {kText, kInt, kInt}},
    {"SetInvoiceParameter", Wait::kNone, Failure::kNever, Family::kNone, 2, {kInt, kInt}},
    {"SetUSBPrinterDirection", Wait::kNone, Failure::kNever, Family::kNone, 1, {kInt}},
    {"PrintLabelImage", Wait::kNone, Failure::kNever, Family::kNone, 4, {kInt, kInt, kInt, kInt}},
    {"PrintBitmapFile",
     Wait::kPrinterBitmap,
     Failure::kResultFail,
     Family::kBitmap,
     2,
     {kPath, kInt}},
    {"PrintBitmapFile_stdcall",
     Wait::kPrinterBitmap,
     Failure::kLastError,
     Family::kBitmap,
     2,
     {kPath, kInt}},
    {"ShowBalance", Wait::kNone, Failure::kNever, Family::kNone, 3, {kInt, kInt, kInt}},
    {"send_zero", Wait::kScaleCommand, Failure::kResultFail, Family::kScale, 0, {}},
    {"send_tare", Wait::kScaleTare, Failure::kResultFail, Family::kScale, 1, {kTareField}},
    // Always RESULT_FAIL, and no device is at fault.
    {"read_baseinfo", Wait::kNone, Failure::kResultFail, Family::kNone, 1, {kInt}},
    {"read_standard", Wait::kScaleWeight, Failure::kResultFail, Family::kScale, 1, {kRecord}},
    {"add_test", Wait::kNone, Failure::kNever, Family::kNone, 2, {kInt, kInt}},
    {"OpenADCom", Wait::kNone, Failure::kZero, Family::kScale, 2, {kInt, kInt}},
    {"CloseADCom", Wait::kNone, Failure::kNever, Family::kNone, 0, {}},
    {"OpenCashDrawerEx", Wait::kPrinterWrite, Failure::kResultFail, Family::kPrinter, 0, {}},
    {"set_tare_bykey", Wait::kScaleTare, Failure::kResultFail, Family::kScale, 1, {kTareField}},
    {"send_pre_tare", Wait::kScaleTare, Failure::kResultFail, Family::kScale, 1, {kPresetField}},
    {"CutPaper", Wait::kPrinterWrite, Failure::kResultFail, Family::kPrinter, 1, {kInt}},
    // Answers a length; a bad buffer shows in the last error only, and the
    // last error of a good call is still the failed call's.
    {"GetLastReason", Wait::kNone, Failure::kNever, Family::kNone, 2, {kWordsBuffer, kInt}},
    {"ClearPrintQueue", Wait::kNone, Failure::kNever, Family::kQueue, 0, {}},
    {"GetPrinterStatus",
     Wait::kPrinterStatus,
     Failure::kResultFail,
     Family::kStatus,
     1,
     {kStatusOut}},
    {"GetDrawerState", Wait::kPrinterStatus, Failure::kResultFail, Family::kStatus, 1, {kStatusOut}},
    {"WaitDrawerClosed", Wait::kDrawerWait, Failure::kResultFail, Family::kStatus, 1, {kInt}},
    // The size argument is the host's; the buffer holds the longest line
    // whatever size says.
    {"read_weight_line",
     Wait::kScaleWeight,
     Failure::kResultFail,
     Family::kScale,
     2,
     {kWeightLine, kInt}},
    {"SetPrinterCodePage", Wait::kNone, Failure::kResultFail, Family::kQueue, 1, {kInt}},
    {"PrintTextUtf8", Wait::kNone, Failure::kResultFail, Family::kQueue, 2, {kText, kInt}},
    {"PrintTextW", Wait::kNone, Failure::kResultFail, Family::kQueue, 2, {kWideText, kInt}},
    {"PrintQrCode", Wait::kNone, Failure::kResultFail, Family::kQueue, 3, {kData, kInt, kInt}},
    {"PrintBarcode",
     Wait::kNone,
     Failure::kResultFail,
     Family::kQueue,
     4,
     {kInt, kData, kInt, kInt}},
};

// A string comparison that can run in a constant expression, which the static_asserts need. "ab"
// against "abc" stops at the first one's terminator and compares 0 with 'c', so a prefix does not
// match.
constexpr bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr int FunctionIndex(const char* function) {
  for (int i = 0; i < static_cast<int>(sizeof kFunctions / sizeof kFunctions[0]); ++i)
    if (SameText(kFunctions[i].function, function)) return i;
  // The first static_assert below turns this into a build error, so TARVIK_SPEC never indexes with
  // -1.
  return -1;
}

// A new function in the DLL's table, or a changed argument count, stops the
// build here until its argument kinds are written down above.
#define TARVIK_EXPORT(name, ordinal, argBytes, convention, function)                           \
  static_assert(FunctionIndex(#function) >= 0, "tarvikctl: no argument kinds for " #function); \
  static_assert(kFunctions[FunctionIndex(#function)].argc * 4 == (argBytes),                   \
                "tarvikctl: argument kinds of " #function " do not match its argument bytes");
#include "tarvik_exports.h"
#undef TARVIK_EXPORT

#define TARVIK_SPEC(function) kFunctions[FunctionIndex(#function)]
// Second pass over the table: each entry becomes one KnownExport, so aliases of a function get the
// same spec. An array member cannot be initialised from another array, hence the six args written
// out; raising kMaxKnownArgs without adding to them would leave the further ones as default kInt.
#define TARVIK_EXPORT(name, ordinal, argBytes, convention, function)                             \
  {#name,                                                                                        \
   ordinal,                                                                                      \
   SameText(#convention, "cdecl"),                                                               \
   TARVIK_SPEC(function).wait,                                                                   \
   TARVIK_SPEC(function).failure,                                                                \
   TARVIK_SPEC(function).family,                                                                 \
   TARVIK_SPEC(function).argc,                                                                   \
   {TARVIK_SPEC(function).args[0], TARVIK_SPEC(function).args[1], TARVIK_SPEC(function).args[2], \
    TARVIK_SPEC(function).args[3], TARVIK_SPEC(function).args[4], TARVIK_SPEC(function).args[5]}},
const KnownExport kExports[] = {
#include "tarvik_exports.h"
};
#undef TARVIK_EXPORT
#undef TARVIK_SPEC

double Seconds(double ms) { return ms / 1000.0; }

std::string Lower(const std::string& s) {
  std::string out = s;
  // tolower is undefined for most negative values, hence the cast through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Levenshtein distance kept in one row: before step i, row[j] is the cost of turning the first i -
// 1 characters of a into the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1,
// so the answer is 1.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      // Drop a character of a, insert one of b, or replace one, which is free when they match.
      // diag is the old row[j - 1], already overwritten by now, so up saves the old row[j] for the
      // next column.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

const KnownExport* FindKnownExport(const std::string& target) {
  if (target.empty()) return nullptr;
  if (target[0] == '#') {
    // Kept as a long and not cut to 16 bits, so "#65585" does not match ordinal 49. Without digits
    // the value is 0.
    long ord = std::strtol(target.c_str() + 1, nullptr, 10);
    for (const KnownExport& e : kExports)
      if (e.ordinal == ord) return &e;
    return nullptr;
  }
  for (const KnownExport& e : kExports)
    if (target == e.name) return &e;
  return nullptr;
}

std::string SuggestExport(const std::string& name) {
  if (name.empty() || name[0] == '#') return "";
  const std::string lower = Lower(name);
  std::string best;
  size_t bestDistance = 0;
  for (const KnownExport& e : kExports) {
    size_t d = EditDistance(lower, Lower(e.name));
    // Strictly less, so the earlier row wins a tie.
    if (best.empty() || d < bestDistance) {
      best = e.name;
      bestDistance = d;
    }
  }
  // A case slip, or a typo or two in a name of some length; a short word
  // far from every name is not worth a guess.
  size_t allowed = std::max<size_t>(1, std::min<size_t>(3, name.size() / 4));
  // The limit is a quarter of the length, held between 1 and 3: 1 edit for up to 7 characters, 2
  // for 8 to 11, 3 from 12 on. "send_zro" has 8 characters and may be 2 edits off; "send_zero" is
  // 1 away.
  return bestDistance <= allowed ? best : "";
}

const KnownExport* KnownExports(size_t* count) {
  *count = sizeof kExports / sizeof kExports[0];
  return kExports;
}

// Writes arguments much as a call line takes them; read_weight_line's come out as buf:N, int, with
// N from kWeightLine.
std::string DescribeExport(const KnownExport& e) {
  std::string s = std::string(e.name) + "(";
  for (int i = 0; i < e.argc; ++i) {
    const ArgSpec& a = e.args[i];
    if (i) s += ", ";
    switch (a.kind) {
      case ArgKind::kInt: s += "int"; break;
      case ArgKind::kText: s += "\"text\""; break;
      case ArgKind::kWideText: s += "\"text\" (as UTF-16)"; break;
      case ArgKind::kOut:
      case ArgKind::kInOut: s += "buf:" + std::to_string(a.size); break;
    }
  }
  s += ")  #" + std::to_string(e.ordinal) + (e.callerCleans ? ", cdecl" : ", stdcall");
  return s;
}

// The library's own bounds, from its public header, so that the notice
// cannot drift from what the library does.
double WaitBoundSeconds(Wait wait, uint32_t largestWrite) {
  switch (wait) {
    case Wait::kNone: return 0;
    case Wait::kScaleCommand: return Seconds(TARVIK_SEND_ZERO_LONGEST_MS);
    case Wait::kScaleTare: return Seconds(TARVIK_TARE_LONGEST_MS);
    case Wait::kScaleWeight: return Seconds(TARVIK_READ_STANDARD_LONGEST_MS);
    case Wait::kPrinterWrite:
    case Wait::kPrinterJob:
    case Wait::kPrinterBitmap:
      // largestWrite matters only for these three kinds; passed as a double, it makes the macro
      // compute with it in floating point.
      return Seconds(TARVIK_PRINTER_WRITE_TIMEOUT_MS(static_cast<double>(largestWrite)));
    case Wait::kPrinterStatus:
      return Seconds(TARVIK_PRINTER_STATUS_LONGEST_MS + TARVIK_PRINTER_WRITE_TIMEOUT_MS(3.0));
    case Wait::kDrawerWait: return Seconds(TARVIK_DRAWER_WAIT_MAX_MS);
  }
  return 0;
}

bool CallFailed(const KnownExport& e, uint32_t result, uint32_t lastError) {
  switch (e.failure) {
    case Failure::kNever: return false;
    case Failure::kResultFail: return result == RESULT_FAIL;
    case Failure::kZero: return result == 0;
    // The result says nothing in this mode, so the last error alone decides; the other modes do
    // not look at lastError.
    case Failure::kLastError: return lastError != 0;
  }
  return false;
}

const char* WaitDevice(Wait wait) {
  switch (wait) {
    // An empty name makes WaitNotice do nothing.
    case Wait::kNone: return "";
    case Wait::kScaleCommand:
    case Wait::kScaleTare:
    case Wait::kScaleWeight: return "the scale board";
    // Takes the printer waits and kDrawerWait; a new wait on another device needs its own case, or
    // it is reported as the printer.
    default: return "the printer";
  }
}

}  // namespace tarvikctl
