// tarvik.js: every tarvik.dll export declared for Node.js through koffi.
//
// A 32-bit Windows Node loads the 32-bit tarvik.dll, a 64-bit one the 64-bit
// DLL (koffi with its win32-x64 build); a process cannot load the other
// width, and this file loads the one of its own by path (below). On 32-bit every export but add_test is __stdcall; on x64 koffi
// takes __stdcall as the one convention there is. Buffers are Node
// Buffers the caller owns (6 bytes for a tare field, 16 for the weight
// record); the library fills them in place and adds no terminating zero.
// Texts are declared as bytes, not as JavaScript strings: koffi would hand
// a string over as UTF-8, and the printer reads its own code page, so a
// UTF-8 "Café" would print as "CafÃ©". text() below makes the bytes.
// Each call blocks Node's thread while it runs (a tare about a quarter of a
// second, a silent board a few seconds before 255: tarvik.h gives each call's
// bound): run the sale off the UI thread.
'use strict';
const fs = require('fs');
const path = require('path');
const koffi = require('koffi');

// The DLL of this process's width, by path (docs/x64.md): x86\tarvik.dll or
// x64\tarvik.dll in the folder TARVIK_DLL_DIR names, else in this file's
// folder or the first above it that has one (the release has them two
// folders up). By name, a DLL of the other width found first on the path
// would fail with no more than "Module not found".
const width = process.arch === 'x64' ? 64 : 32;
const widthFolder = width === 64 ? 'x64' : 'x86';
const candidates = process.env.TARVIK_DLL_DIR
  ? [path.resolve(process.env.TARVIK_DLL_DIR, widthFolder, 'tarvik.dll')]
  : [__dirname, path.join(__dirname, '..'), path.join(__dirname, '..', '..')].map(
      (folder) => path.resolve(folder, widthFolder, 'tarvik.dll'));
const dllPath = candidates.find((file) => fs.existsSync(file)) || candidates[0];

// The width a DLL file was built for, from its PE header's machine field:
// 32, 64, or 0 when it is neither or cannot be read.
function dllWidth(file) {
  try {
    const head = Buffer.alloc(4096);
    const fd = fs.openSync(file, 'r');
    const n = fs.readSync(fd, head, 0, head.length, 0);
    fs.closeSync(fd);
    if (n < 0x40 || head.toString('latin1', 0, 2) !== 'MZ') return 0;
    const at = head.readInt32LE(0x3C);
    if (at < 0 || at + 6 > n || head.toString('latin1', at, at + 4) !== 'PE\0\0') return 0;
    const machine = head.readUInt16LE(at + 4);
    return machine === 0x014C ? 32 : machine === 0x8664 ? 64 : 0;
  } catch (e) {
    return 0;
  }
}

function load() {
  if (!fs.existsSync(dllPath)) {
    throw new Error(`no ${widthFolder}\\tarvik.dll in ${candidates.map(path.dirname).map(path.dirname).join(', ')}: ` +
                    `put the ${width}-bit tarvik.dll there, or name its folder's parent in TARVIK_DLL_DIR`);
  }
  const theirs = dllWidth(dllPath);
  if (theirs !== 0 && theirs !== width) {
    throw new Error(`${dllPath} is the ${theirs}-bit DLL and this process is ${width}-bit: ` +
                    `run it with a ${theirs}-bit Node, or put the ${width}-bit tarvik.dll there`);
  }
  return koffi.load(dllPath);
}
const lib = load();

// [name, result and argument types] for every export under every name.
const declarations = [
  // Scale (COM6)
  'int __stdcall OpenADCom(int unused1, int unused2)',
  'int __stdcall CloseADCom(void)',
  'int __stdcall send_zero(void)',
  'int __stdcall send_zero_stdcall(void)',
  'int __stdcall send_tare(_Inout_ uint8_t *field)',
  'int __stdcall send_tare_stdcall(_Inout_ uint8_t *field)',
  'int __stdcall clear_tare(_Inout_ uint8_t *field)',
  'int __stdcall clear_tare_stdcall(_Inout_ uint8_t *field)',
  'int __stdcall set_tare_bykey(_Inout_ uint8_t *field)',
  'int __stdcall set_tare_bykey_stdcall(_Inout_ uint8_t *field)',
  'int __stdcall send_pre_tare(_Inout_ uint8_t *field)',
  'int __stdcall send_pre_tare_stdcall(_Inout_ uint8_t *field)',
  'int __stdcall read_standard(_Inout_ uint8_t *record)',
  'int __stdcall read_standard_stdcall(_Inout_ uint8_t *record)',
  'int __stdcall read_weight_line(_Out_ uint8_t *line, int size)',
  'int __stdcall read_baseinfo(int unused)',
  'int __stdcall read_baseinfo_stdcall(int unused)',
  // Printer (COM2)
  'int __stdcall PrintText(const uint8_t *text, int style)',
  'int __stdcall PrintText_stdcall(const uint8_t *text, int style)',
  'int __stdcall PrintTextByPaperWidth(const uint8_t *text, int style, int unused)',
  'int __stdcall PrintTextByPaperWidth_stdcall(const uint8_t *text, int style, int unused)',
  'int __stdcall BeginPrint(int unused)',
  'int __stdcall BeginPrint_stdcall(int unused)',
  'int __stdcall PrintBitmapFile(const uint8_t *path, int alignment)',
  'int __stdcall PrintBitmapFile_stdcall(const uint8_t *path, int alignment)',
  'int __stdcall CutPaper(int mode)',
  'int __stdcall OpenCashDrawerEx(void)',
  'int __stdcall OpenCashDrawerEx_stdcall(void)',
  // The last failure in the library's words, and dropping the queued texts
  'int __stdcall GetLastReason(_Out_ uint8_t *buffer, int size)',
  'int __stdcall ClearPrintQueue(void)',
  'int __stdcall GetPrinterStatus(_Out_ int *status)',
  'int __stdcall GetDrawerState(_Out_ int *open)',
  'int __stdcall WaitDrawerClosed(int timeoutMs)',
  // Text in the shop's letters: a JS string as it is (UTF-16 for PrintTextW,
  // UTF-8 for PrintTextUtf8: koffi converts either way)
  'int __stdcall SetPrinterCodePage(int codePage)',
  'int __stdcall PrintTextUtf8(const char *text, int style)',
  'int __stdcall PrintTextW(const char16_t *text, int style)',
  'int __stdcall PrintQrCode(const char *text, int moduleDots, int alignment)',
  'int __stdcall PrintBarcode(int symbology, const char *data, int heightDots, int alignment)',
  // Entries that do nothing and answer 240
  'int __stdcall OpenPrinter(void)',
  'int __stdcall OpenPrinter_stdcall(void)',
  'int __stdcall ClosePrinterEx(void)',
  'int __stdcall ClosePrinterEx_stdcall(void)',
  'int __stdcall ShowProduct(int a, int b, int c, int d, int e, int f)',
  'int __stdcall ShowProduct_stdcall(int a, int b, int c, int d, int e, int f)',
  'int __stdcall SetInvoiceParameter(int a, int b)',
  'int __stdcall SetInvoiceParameter_stdcall(int a, int b)',
  'int __stdcall PrintLabelImage(int a, int b, int c, int d)',
  'int __stdcall PrintLabelImage_stdcall(int a, int b, int c, int d)',
  'int __stdcall ShowBalance(int a, int b, int c)',
  'int __stdcall ShowBalance_stdcall(int a, int b, int c)',
  'int __stdcall SetUSBPrinterDirection(int value)',
  'int __stdcall SetUSBPrinterDirection_stdcall(int value)',
  'int __stdcall SetTakeupMotorDirection(int value)',
  'int __stdcall SetTakeupMotorDirection_stdcall(int value)',
  'int __stdcall SetRealPrintHeaderWidth(int value)',
  'int __stdcall SetRealPrintHeaderWidth_stdcall(int value)',
  'int __stdcall SetHeaderReserveRows(int value)',
  'int __stdcall SetHeaderReserveRows_stdcall(int value)',
  'int __stdcall SetDataRows(int value)',
  'int __stdcall SetDataRows_stdcall(int value)',
  'int __stdcall SetPrintContrast(int value)',
  'int __stdcall SetPrintContrast_stdcall(int value)',
  'int __stdcall SetPrintSpeed(int value)',
  'int __stdcall SetPrintSpeed_stdcall(int value)',
  'int __stdcall SetPrintOffset(int value)',
  'int __stdcall SetPrintOffset_stdcall(int value)',
  'int __stdcall SetDefaultPaperWidth(int value)',
  'int __stdcall SetDefaultPaperWidth_stdcall(int value)',
  'int __stdcall SetTakeLabelSensor(int value)',
  'int __stdcall SetTakeLabelSensor_stdcall(int value)',
  'int __stdcall SetScaleType(int value)',
  'int __stdcall SetScaleType_stdcall(int value)',
  // The one __cdecl export
  'int add_test(int a, int b)',
];

const tarvik = {
  RESULT_OK: 240,
  RESULT_FAIL: 255,
  TARE_FIELD_SIZE: 6,
  WEIGHT_RECORD_SIZE: 16,
  TEXT_STYLE_LARGE: 30, // PrintText styles from this one up: one centred double-size line
  WEIGHT_LINE_MAX: 32, // read_weight_line's line at most; give it one byte more
  // GetPrinterStatus's flags.
  STATUS_ONLINE: 0x01,
  STATUS_COVER_OPEN: 0x02,
  STATUS_PAPER_NEAR_END: 0x04,
  STATUS_PAPER_OUT: 0x08,
  STATUS_DRAWER_OPEN: 0x10,
  STATUS_ERROR: 0x20,
  BARCODE_UPCA: 65,
  BARCODE_EAN13: 67,
  BARCODE_EAN8: 68,
  BARCODE_CODE128: 73,
  // A text or path as the zero-terminated bytes the DLL reads (Latin-1 here;
  // use the encoding of your printer's code page).
  text: (s) => Buffer.from(s + '\0', 'latin1'),
};
for (const declaration of declarations) {
  const name = declaration.match(/(\w+)\(/)[1];
  tarvik[name] = lib.func(declaration);
}

// The reason the library left after a failed call: the thread's last error.
// Read it with tarvik.lastError() as the next koffi call after the failed one.
// koffi keeps a copy of the last error as each native call returns and puts
// it back before the next, so whatever Node does in between (console output
// included) cannot change it; an asynchronous call (.async) keeps it on the
// worker thread and cannot be read this way.
const kernel32 = koffi.load('kernel32.dll');
const GetLastError = kernel32.func('uint32 __stdcall GetLastError(void)');
const FormatMessageA = kernel32.func('uint32 __stdcall FormatMessageA(uint32 flags, void *source, ' +
                                     'uint32 id, uint32 language, _Out_ uint8_t *text, uint32 size, void *args)');
tarvik.lastError = () => GetLastError();
// The system's words for a code, e.g. 1460: "This operation returned because
// the timeout period expired."
tarvik.errorText = (code) => {
  const FROM_SYSTEM = 0x1000, IGNORE_INSERTS = 0x200;
  const text = Buffer.alloc(256);
  const n = FormatMessageA(FROM_SYSTEM | IGNORE_INSERTS, null, code, 0, text, text.length, null);
  return n > 0 ? text.toString('latin1', 0, n).trimEnd() : '(no text for this code)';
};

// The calling thread's last failure in the library's words ("" after a
// success): read it as the first call after the failed one, beside the code.
tarvik.lastReason = () => {
  const words = Buffer.alloc(512);
  tarvik.GetLastReason(words, words.length);
  const end = words.indexOf(0);
  return words.toString('latin1', 0, end < 0 ? words.length : end);
};
tarvik.dllPath = dllPath;

module.exports = tarvik;
