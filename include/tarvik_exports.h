/*
 * tarvik_exports.h: the export table of tarvik.dll, one line per exported name.
 *
 * This file is the table itself: the build makes the DLL's module-definition
 * file from it, and the tests hold tarvik.h, the DLL's real export directory
 * and the README against it. Include it with TARVIK_EXPORT defined to get the
 * table in your own form, for example a name/ordinal list for GetProcAddress:
 *
 *   #define TARVIK_EXPORT(name, ordinal, argBytes, convention, function) \
 *     { #name, ordinal, argBytes },
 *   static const struct { const char* name; int ordinal, argBytes; } exports[] = {
 *   #include "tarvik_exports.h"
 *   };
 *   #undef TARVIK_EXPORT
 *
 * Columns:
 *   name        the exported name, undecorated
 *   ordinal     its fixed ordinal (1 up, in order; 54 is left empty on purpose;
 *               the names after 63 came later, each at a new ordinal)
 *   argBytes    bytes of arguments on the stack of 32-bit x86 (every argument
 *               is 32 bits there); only the 32-bit build uses it, for the
 *               stdcall decoration (CutPaper@4) of its import library
 *   convention  stdcall (the export removes its arguments) or cdecl (the caller
 *               does), on 32-bit x86; the x64 build has one convention for all
 *   function    the name whose code this name runs: names with the same
 *               function are aliases of one address (one row of the README)
 *
 * Keep one TARVIK_EXPORT per line, in ordinal order: the build reads it as text.
 * The file has no include guard, so it can be expanded more than once.
 */
TARVIK_EXPORT(OpenPrinter,                     1,  0,  stdcall, OpenPrinter)
TARVIK_EXPORT(OpenPrinter_stdcall,             2,  0,  stdcall, OpenPrinter)
TARVIK_EXPORT(ClosePrinterEx,                  3,  0,  stdcall, ClosePrinterEx)
TARVIK_EXPORT(ClosePrinterEx_stdcall,          4,  0,  stdcall, ClosePrinterEx)
TARVIK_EXPORT(PrintText,                       5,  8,  stdcall, PrintText)
TARVIK_EXPORT(PrintText_stdcall,               6,  8,  stdcall, PrintText)
TARVIK_EXPORT(BeginPrint,                      7,  4,  stdcall, BeginPrint)
TARVIK_EXPORT(ShowProduct,                     8,  24, stdcall, ShowProduct)
TARVIK_EXPORT(ShowProduct_stdcall,             9,  24, stdcall, ShowProduct)
TARVIK_EXPORT(PrintTextByPaperWidth,           10, 12, stdcall, PrintTextByPaperWidth)
TARVIK_EXPORT(PrintTextByPaperWidth_stdcall,   11, 12, stdcall, PrintTextByPaperWidth)
TARVIK_EXPORT(SetInvoiceParameter,             12, 8,  stdcall, SetInvoiceParameter)
TARVIK_EXPORT(SetInvoiceParameter_stdcall,     13, 8,  stdcall, SetInvoiceParameter)
TARVIK_EXPORT(SetUSBPrinterDirection,          14, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetUSBPrinterDirection_stdcall,  15, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetTakeupMotorDirection,         16, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetTakeupMotorDirection_stdcall, 17, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetRealPrintHeaderWidth,         18, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetRealPrintHeaderWidth_stdcall, 19, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetHeaderReserveRows,            20, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetHeaderReserveRows_stdcall,    21, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetDataRows,                     22, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetDataRows_stdcall,             23, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetPrintContrast,                24, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetPrintContrast_stdcall,        25, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetPrintSpeed,                   26, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetPrintSpeed_stdcall,           27, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetPrintOffset,                  28, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetPrintOffset_stdcall,          29, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetDefaultPaperWidth,            30, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetDefaultPaperWidth_stdcall,    31, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetTakeLabelSensor,              32, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetTakeLabelSensor_stdcall,      33, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(PrintLabelImage,                 34, 16, stdcall, PrintLabelImage)
TARVIK_EXPORT(PrintLabelImage_stdcall,         35, 16, stdcall, PrintLabelImage)
TARVIK_EXPORT(PrintBitmapFile,                 36, 8,  stdcall, PrintBitmapFile)
TARVIK_EXPORT(PrintBitmapFile_stdcall,         37, 8,  stdcall, PrintBitmapFile_stdcall)
TARVIK_EXPORT(ShowBalance,                     38, 12, stdcall, ShowBalance)
TARVIK_EXPORT(ShowBalance_stdcall,             39, 12, stdcall, ShowBalance)
TARVIK_EXPORT(SetScaleType,                    40, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(SetScaleType_stdcall,            41, 4,  stdcall, SetUSBPrinterDirection)
TARVIK_EXPORT(BeginPrint_stdcall,              42, 4,  stdcall, BeginPrint)
TARVIK_EXPORT(send_zero,                       43, 0,  stdcall, send_zero)
TARVIK_EXPORT(send_zero_stdcall,               44, 0,  stdcall, send_zero)
TARVIK_EXPORT(send_tare,                       45, 4,  stdcall, send_tare)
TARVIK_EXPORT(send_tare_stdcall,               46, 4,  stdcall, send_tare)
TARVIK_EXPORT(read_baseinfo,                   47, 4,  stdcall, read_baseinfo)
TARVIK_EXPORT(read_baseinfo_stdcall,           48, 4,  stdcall, read_baseinfo)
TARVIK_EXPORT(read_standard,                   49, 4,  stdcall, read_standard)
TARVIK_EXPORT(read_standard_stdcall,           50, 4,  stdcall, read_standard)
TARVIK_EXPORT(clear_tare,                      51, 4,  stdcall, send_tare)
TARVIK_EXPORT(clear_tare_stdcall,              52, 4,  stdcall, send_tare)
TARVIK_EXPORT(add_test,                        53, 8,  cdecl,   add_test)
TARVIK_EXPORT(OpenADCom,                       55, 8,  stdcall, OpenADCom)
TARVIK_EXPORT(CloseADCom,                      56, 0,  stdcall, CloseADCom)
TARVIK_EXPORT(OpenCashDrawerEx,                57, 0,  stdcall, OpenCashDrawerEx)
TARVIK_EXPORT(OpenCashDrawerEx_stdcall,        58, 0,  stdcall, OpenCashDrawerEx)
TARVIK_EXPORT(set_tare_bykey,                  59, 4,  stdcall, set_tare_bykey)
TARVIK_EXPORT(set_tare_bykey_stdcall,          60, 4,  stdcall, set_tare_bykey)
TARVIK_EXPORT(send_pre_tare,                   61, 4,  stdcall, send_pre_tare)
TARVIK_EXPORT(send_pre_tare_stdcall,           62, 4,  stdcall, send_pre_tare)
TARVIK_EXPORT(CutPaper,                        63, 4,  stdcall, CutPaper)
TARVIK_EXPORT(GetLastReason,                   64, 8,  stdcall, GetLastReason)
TARVIK_EXPORT(ClearPrintQueue,                 65, 0,  stdcall, ClearPrintQueue)
TARVIK_EXPORT(GetPrinterStatus,                66, 4,  stdcall, GetPrinterStatus)
TARVIK_EXPORT(GetDrawerState,                  67, 4,  stdcall, GetDrawerState)
TARVIK_EXPORT(WaitDrawerClosed,                68, 4,  stdcall, WaitDrawerClosed)
TARVIK_EXPORT(read_weight_line,                69, 8,  stdcall, read_weight_line)
TARVIK_EXPORT(SetPrinterCodePage,              70, 4,  stdcall, SetPrinterCodePage)
TARVIK_EXPORT(PrintTextUtf8,                   71, 8,  stdcall, PrintTextUtf8)
TARVIK_EXPORT(PrintTextW,                      72, 8,  stdcall, PrintTextW)
TARVIK_EXPORT(PrintQrCode,                     73, 12, stdcall, PrintQrCode)
TARVIK_EXPORT(PrintBarcode,                    74, 16, stdcall, PrintBarcode)
