#include "ctl_exports.h"

#include "printer/printer.h"
#include "scale/scale.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace tarvikctl {
namespace {

const ArgSpec kInt{};
const ArgSpec kText{ArgKind::kText, 0, true, "the text"};
const ArgSpec kPath{ArgKind::kText, 0, true, "the file's path"};
const ArgSpec kRecord{ArgKind::kOut, 16, true, "the weight record"};
const ArgSpec kTareField{ArgKind::kOut, 6, true, "the tare field"};
const ArgSpec kPresetField{ArgKind::kInOut, 6, true, "the preset tare field"};

// Every export and alias of the DLL, by ordinal; ordinal 54 is empty.
const KnownExport kExports[] = {
    {"OpenPrinter", 1, false, Wait::kNone, 0, {}},
    {"OpenPrinter_stdcall", 2, false, Wait::kNone, 0, {}},
    {"ClosePrinterEx", 3, false, Wait::kNone, 0, {}},
    {"ClosePrinterEx_stdcall", 4, false, Wait::kNone, 0, {}},
    {"PrintText", 5, false, Wait::kNone, 2, {kText, kInt}},
    {"PrintText_stdcall", 6, false, Wait::kNone, 2, {kText, kInt}},
    {"BeginPrint", 7, false, Wait::kPrinterJob, 1, {kInt}},
    {"ShowProduct", 8, false, Wait::kNone, 6, {kInt, kInt, kInt, kInt, kInt, kInt}},
    {"ShowProduct_stdcall", 9, false, Wait::kNone, 6, {kInt, kInt, kInt, kInt, kInt, kInt}},
    {"PrintTextByPaperWidth", 10, false, Wait::kNone, 3, {kText, kInt, kInt}},
    {"PrintTextByPaperWidth_stdcall", 11, false, Wait::kNone, 3, {kText, kInt, kInt}},
    {"SetInvoiceParameter", 12, false, Wait::kNone, 2, {kInt, kInt}},
    {"SetInvoiceParameter_stdcall", 13, false, Wait::kNone, 2, {kInt, kInt}},
    {"SetUSBPrinterDirection", 14, false, Wait::kNone, 1, {kInt}},
    {"SetUSBPrinterDirection_stdcall", 15, false, Wait::kNone, 1, {kInt}},
    {"SetTakeupMotorDirection", 16, false, Wait::kNone, 1, {kInt}},
    {"SetTakeupMotorDirection_stdcall", 17, false, Wait::kNone, 1, {kInt}},
    {"SetRealPrintHeaderWidth", 18, false, Wait::kNone, 1, {kInt}},
    {"SetRealPrintHeaderWidth_stdcall", 19, false, Wait::kNone, 1, {kInt}},
    {"SetHeaderReserveRows", 20, false, Wait::kNone, 1, {kInt}},
    {"SetHeaderReserveRows_stdcall", 21, false, Wait::kNone, 1, {kInt}},
    {"SetDataRows", 22, false, Wait::kNone, 1, {kInt}},
    {"SetDataRows_stdcall", 23, false, Wait::kNone, 1, {kInt}},
    {"SetPrintContrast", 24, false, Wait::kNone, 1, {kInt}},
    {"SetPrintContrast_stdcall", 25, false, Wait::kNone, 1, {kInt}},
    {"SetPrintSpeed", 26, false, Wait::kNone, 1, {kInt}},
    {"SetPrintSpeed_stdcall", 27, false, Wait::kNone, 1, {kInt}},
    {"SetPrintOffset", 28, false, Wait::kNone, 1, {kInt}},
    {"SetPrintOffset_stdcall", 29, false, Wait::kNone, 1, {kInt}},
    {"SetDefaultPaperWidth", 30, false, Wait::kNone, 1, {kInt}},
    {"SetDefaultPaperWidth_stdcall", 31, false, Wait::kNone, 1, {kInt}},
    {"SetTakeLabelSensor", 32, false, Wait::kNone, 1, {kInt}},
    {"SetTakeLabelSensor_stdcall", 33, false, Wait::kNone, 1, {kInt}},
    {"PrintLabelImage", 34, false, Wait::kNone, 4, {kInt, kInt, kInt, kInt}},
    {"PrintLabelImage_stdcall", 35, false, Wait::kNone, 4, {kInt, kInt, kInt, kInt}},
    {"PrintBitmapFile", 36, false, Wait::kPrinterBitmap, 2, {kPath, kInt}},
    {"PrintBitmapFile_stdcall", 37, false, Wait::kPrinterBitmap, 2, {kPath, kInt}},
    {"ShowBalance", 38, false, Wait::kNone, 3, {kInt, kInt, kInt}},
    {"ShowBalance_stdcall", 39, false, Wait::kNone, 3, {kInt, kInt, kInt}},
    {"SetScaleType", 40, false, Wait::kNone, 1, {kInt}},
    {"SetScaleType_stdcall", 41, false, Wait::kNone, 1, {kInt}},
    {"BeginPrint_stdcall", 42, false, Wait::kPrinterJob, 1, {kInt}},
    {"send_zero", 43, false, Wait::kScaleCommand, 0, {}},
    {"send_zero_stdcall", 44, false, Wait::kScaleCommand, 0, {}},
    {"send_tare", 45, false, Wait::kScaleTare, 1, {kTareField}},
    {"send_tare_stdcall", 46, false, Wait::kScaleTare, 1, {kTareField}},
    {"read_baseinfo", 47, false, Wait::kNone, 1, {kInt}},
    {"read_baseinfo_stdcall", 48, false, Wait::kNone, 1, {kInt}},
    {"read_standard", 49, false, Wait::kScaleWeight, 1, {kRecord}},
    {"read_standard_stdcall", 50, false, Wait::kScaleWeight, 1, {kRecord}},
    {"clear_tare", 51, false, Wait::kScaleTare, 1, {kTareField}},
    {"clear_tare_stdcall", 52, false, Wait::kScaleTare, 1, {kTareField}},
    {"add_test", 53, true, Wait::kNone, 2, {kInt, kInt}},
    {"OpenADCom", 55, false, Wait::kNone, 2, {kInt, kInt}},
    {"CloseADCom", 56, false, Wait::kNone, 0, {}},
    {"OpenCashDrawerEx", 57, false, Wait::kPrinterWrite, 0, {}},
    {"OpenCashDrawerEx_stdcall", 58, false, Wait::kPrinterWrite, 0, {}},
    {"set_tare_bykey", 59, false, Wait::kScaleTare, 1, {kTareField}},
    {"set_tare_bykey_stdcall", 60, false, Wait::kScaleTare, 1, {kTareField}},
    {"send_pre_tare", 61, false, Wait::kScaleTare, 1, {kPresetField}},
    {"send_pre_tare_stdcall", 62, false, Wait::kScaleTare, 1, {kPresetField}},
    {"CutPaper", 63, false, Wait::kPrinterWrite, 1, {kInt}},
};

// The library's own bounds, from its headers, so that the notice cannot
// drift from what the library does.
const double kSendZeroSeconds = kSendZeroLongestMs / 1000.0;
const double kTareSeconds = kTareLongestMs / 1000.0;
const double kReadStandardSeconds = kReadStandardLongestMs / 1000.0;
const double kPrinterSecondsPerWrite = kWriteMsConstant / 1000.0;
const double kPrinterSecondsPerByte = kWriteMsPerByte / 1000.0;

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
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
    if (best.empty() || d < bestDistance) {
      best = e.name;
      bestDistance = d;
    }
  }
  // A case slip, or a typo or two in a name of some length; a short word
  // far from every name is not worth a guess.
  size_t allowed = std::max<size_t>(1, std::min<size_t>(3, name.size() / 4));
  return bestDistance <= allowed ? best : "";
}

const KnownExport* KnownExports(size_t* count) {
  *count = sizeof kExports / sizeof kExports[0];
  return kExports;
}

std::string DescribeExport(const KnownExport& e) {
  std::string s = std::string(e.name) + "(";
  for (int i = 0; i < e.argc; ++i) {
    const ArgSpec& a = e.args[i];
    if (i) s += ", ";
    switch (a.kind) {
      case ArgKind::kInt: s += "int"; break;
      case ArgKind::kText: s += "\"text\""; break;
      case ArgKind::kOut:
      case ArgKind::kInOut: s += "buf:" + std::to_string(a.size); break;
    }
  }
  s += ")  #" + std::to_string(e.ordinal) + (e.callerCleans ? ", cdecl" : ", stdcall");
  return s;
}

double WaitBoundSeconds(Wait wait, uint32_t bytes, uint32_t writes) {
  switch (wait) {
    case Wait::kNone: return 0;
    case Wait::kScaleCommand: return kSendZeroSeconds;
    case Wait::kScaleTare: return kTareSeconds;
    case Wait::kScaleWeight: return kReadStandardSeconds;
    case Wait::kPrinterWrite:
    case Wait::kPrinterJob:
    case Wait::kPrinterBitmap:
      return std::max<uint32_t>(writes, 1) * kPrinterSecondsPerWrite +
             bytes * kPrinterSecondsPerByte;
  }
  return 0;
}

const char* WaitDevice(Wait wait) {
  switch (wait) {
    case Wait::kNone: return "";
    case Wait::kScaleCommand:
    case Wait::kScaleTare:
    case Wait::kScaleWeight: return "the scale board";
    default: return "the printer";
  }
}

}  // namespace tarvikctl
