// Tarvik.cs: P/Invoke declarations of every tarvik.dll export for a .NET host.
//
// The same declarations serve both builds of tarvik.dll; the process loads
// the one of its own width. A 32-bit process (-platform:x86, or "Prefer
// 32-bit" / PlatformTarget x86) needs the 32-bit DLL; a 64-bit one ("Any CPU"
// on 64-bit Windows, or x64) the 64-bit DLL, and the other width fails with a
// BadImageFormatException. On 32-bit every export but add_test is
// __stdcall; x64 has one convention. Each int argument is 32 bits in both.
//
// Buffers are byte arrays the caller owns: 6 bytes for a tare field, 16 for
// the weight record. The library writes into them and never adds a
// terminating zero, so they are byte[] and not string or StringBuilder.
// Texts and paths are bytes in the printer's code page: the string overloads
// below let the runtime convert to the ANSI code page; for any other code page
// pass the bytes yourself (PrintTextBytes, with a trailing zero).
// Calls block the calling thread: a tare takes about a quarter of a second,
// and a silent board holds a scale call a few seconds before 255 (tarvik.h
// gives each call's bound).
// After a failed call the library leaves its reason in the thread's last
// error: every declaration has SetLastError = true, so
// Marshal.GetLastWin32Error() right after the call gives it (read it before
// any other call into the system, Console output included).
using System;
using System.Runtime.InteropServices;

public static class Tarvik
{
    public const string Dll = "tarvik.dll";
    public const int ResultOk = 240;
    public const int ResultFail = 255;
    public const int TareFieldSize = 6;
    public const int WeightRecordSize = 16;
    // PrintText styles from this one up print one centred double-size line.
    public const int TextStyleLarge = 30;
    // read_weight_line's line at most; give it one byte more.
    public const int WeightLineMax = 32;

    // Scale (COM6)
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int OpenADCom(int unused1, int unused2);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int CloseADCom();
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int send_zero();
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int send_zero_stdcall();
    // field: null or 6 bytes; gets the tare field (5 or 6 bytes written).
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int send_tare([In, Out] byte[] field);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int send_tare_stdcall([In, Out] byte[] field);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int clear_tare([In, Out] byte[] field);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int clear_tare_stdcall([In, Out] byte[] field);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int set_tare_bykey([In, Out] byte[] field);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int set_tare_bykey_stdcall([In, Out] byte[] field);
    // field: 6 bytes sent as the preset tare (" 0.500"), then filled like send_tare; null gives 255.
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int send_pre_tare([In, Out] byte[] field);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int send_pre_tare_stdcall([In, Out] byte[] field);
    // record: 16 bytes: [0] sign, [1..6] net kg, [7] '0', [8] 'P', [9..14] tare kg, [15] '0'.
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int read_standard([In, Out] byte[] record);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int read_standard_stdcall([In, Out] byte[] record);
    // line: the board's whole weight line, zero-terminated (WeightLineMax + 1 bytes hold any);
    // the result is its length before any cut, or 255.
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int read_weight_line([Out] byte[] line, int size);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int read_baseinfo(int unused);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int read_baseinfo_stdcall(int unused);

    // Printer (COM2)
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi, SetLastError = true)]
    public static extern int PrintText(string text, int style);
    [DllImport(Dll, EntryPoint = "PrintText", CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int PrintTextBytes(byte[] zeroTerminatedText, int style);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi, SetLastError = true)]
    public static extern int PrintText_stdcall(string text, int style);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi, SetLastError = true)]
    public static extern int PrintTextByPaperWidth(string text, int style, int unused);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi, SetLastError = true)]
    public static extern int PrintTextByPaperWidth_stdcall(string text, int style, int unused);
    // Sends the queued texts and cuts; no CutPaper needed after it.
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int BeginPrint(int unused);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int BeginPrint_stdcall(int unused);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi, SetLastError = true)]
    public static extern int PrintBitmapFile(string path, int alignment);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi, SetLastError = true)]
    public static extern int PrintBitmapFile_stdcall(string path, int alignment);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int CutPaper(int mode);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int OpenCashDrawerEx();
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int OpenCashDrawerEx_stdcall();
    // status: the Status* flags below; 255 with 1460 when no status comes back.
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int GetPrinterStatus(out int status);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int GetDrawerState(out int open);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int WaitDrawerClosed(int timeoutMs);
    public const int StatusOnline = 0x01;
    public const int StatusCoverOpen = 0x02;
    public const int StatusPaperNearEnd = 0x04;
    public const int StatusPaperOut = 0x08;
    public const int StatusDrawerOpen = 0x10;
    public const int StatusError = 0x20;

    // The calling thread's last failure in the library's words: read it
    // right after a failed call, beside Marshal.GetLastWin32Error(). Answers
    // the words' whole length; a result of size or more means they were cut.
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi, SetLastError = true)]
    public static extern int GetLastReason(System.Text.StringBuilder buffer, int size);
    // Drops the queued receipt texts; answers how many it dropped.
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int ClearPrintQueue();
    // Text in the shop's letters: the printer's table by its Windows code
    // page (858 for euro and Western letters, 852 Central European, 866
    // Cyrillic, ...), then a .NET string as it is (UTF-16).
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetPrinterCodePage(int codePage);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Unicode, SetLastError = true)]
    public static extern int PrintTextW(string text, int style);
    // The same text as zero-terminated UTF-8 bytes (Utf8Text below makes them).
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int PrintTextUtf8(byte[] zeroTerminatedUtf8, int style);
    // Codes: data as zero-terminated bytes (Utf8Text); alignment 0 left, 1 centre, 2 right.
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int PrintQrCode(byte[] zeroTerminatedData, int moduleDots, int alignment);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi, SetLastError = true)]
    public static extern int PrintBarcode(int symbology, string data, int heightDots, int alignment);
    public const int BarcodeUpcA = 65;
    public const int BarcodeEan13 = 67;
    public const int BarcodeEan8 = 68;
    public const int BarcodeCode128 = 73;
    public static byte[] Utf8Text(string s) { return System.Text.Encoding.UTF8.GetBytes(s + "\0"); }

    // Entries that do nothing and answer 240, kept for hosts that call them.
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int OpenPrinter();
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int OpenPrinter_stdcall();
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int ClosePrinterEx();
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int ClosePrinterEx_stdcall();
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int ShowProduct(int a, int b, int c, int d, int e, int f);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int ShowProduct_stdcall(int a, int b, int c, int d, int e, int f);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetInvoiceParameter(int a, int b);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetInvoiceParameter_stdcall(int a, int b);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int PrintLabelImage(int a, int b, int c, int d);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int PrintLabelImage_stdcall(int a, int b, int c, int d);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int ShowBalance(int a, int b, int c);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int ShowBalance_stdcall(int a, int b, int c);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetUSBPrinterDirection(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetUSBPrinterDirection_stdcall(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetTakeupMotorDirection(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetTakeupMotorDirection_stdcall(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetRealPrintHeaderWidth(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetRealPrintHeaderWidth_stdcall(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetHeaderReserveRows(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetHeaderReserveRows_stdcall(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetDataRows(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetDataRows_stdcall(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetPrintContrast(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetPrintContrast_stdcall(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetPrintSpeed(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetPrintSpeed_stdcall(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetPrintOffset(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetPrintOffset_stdcall(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetDefaultPaperWidth(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetDefaultPaperWidth_stdcall(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetTakeLabelSensor(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetTakeLabelSensor_stdcall(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetScaleType(int value);
    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, SetLastError = true)]
    public static extern int SetScaleType_stdcall(int value);

    // The one __cdecl export.
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true, SetLastError = true)]
    public static extern int add_test(int a, int b);

    // The calling thread's last failure in the library's words ("" after a
    // success): read it right after the failed call, as the code.
    public static string LastReason()
    {
        var words = new System.Text.StringBuilder(512);
        GetLastReason(words, words.Capacity);
        return words.ToString();
    }

    // Why tarvik.dll does not load into this process (the runtime throws
    // BadImageFormatException), in words: a process loads only DLLs of its
    // own width, and the runtime's message names neither.
    public static string WidthProblem()
    {
        int mine = IntPtr.Size * 8;
        string path = FindDll();
        int theirs = path == null ? 0 : DllWidth(path);
        if (theirs != 0 && theirs != mine)
            return path + " is the " + theirs + "-bit DLL and this process is " + mine
                + "-bit: run the program as a " + theirs + "-bit process, or give it the "
                + mine + "-bit tarvik.dll";
        return (path ?? Dll) + " is not a DLL this " + mine + "-bit process can load";
    }

    // Where the runtime looks for the DLL: the program's folder, then PATH.
    static string FindDll()
    {
        var folders = new System.Collections.Generic.List<string> { AppContext.BaseDirectory };
        folders.AddRange((Environment.GetEnvironmentVariable("PATH") ?? "").Split(System.IO.Path.PathSeparator));
        foreach (string folder in folders)
        {
            if (folder.Length == 0) continue;
            string path = System.IO.Path.Combine(folder, Dll);
            if (System.IO.File.Exists(path)) return path;
        }
        return null;
    }

    // The width a DLL was built for, from its PE header's machine field: 32,
    // 64, or 0 when it is neither or cannot be read.
    static int DllWidth(string path)
    {
        try
        {
            byte[] head = new byte[4096];
            int n;
            using (var file = System.IO.File.OpenRead(path)) n = file.Read(head, 0, head.Length);
            if (n < 0x40 || head[0] != 'M' || head[1] != 'Z') return 0;
            int at = BitConverter.ToInt32(head, 0x3C);
            if (at < 0 || at + 6 > n || head[at] != 'P' || head[at + 1] != 'E') return 0;
            int machine = BitConverter.ToUInt16(head, at + 4);
            return machine == 0x014C ? 32 : machine == 0x8664 ? 64 : 0;
        }
        catch (System.IO.IOException)
        {
            return 0;
        }
    }
}
