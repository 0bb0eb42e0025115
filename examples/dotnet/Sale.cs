// Sale.cs: one short sale through tarvik.dll from a .NET program, 32-bit or 64-bit.
//
// Shows the declarations in Tarvik.cs at work: byte arrays for the tare field
// and the weight record (no terminator, so they are cut by position, not
// read as strings), texts handed over as ANSI strings, each result checked.
// The same steps as the C example: zero, tare, read the weight, print the
// logo, queue and print the receipt (BeginPrint cuts), open the drawer.
// After a failed call it prints the reason (Marshal.GetLastWin32Error, in
// the system's words); after the tare it waits for the goods on the platter.
//
//   mcs -platform:x86 -out:Sale.exe Sale.cs Tarvik.cs
//   wine dotnet.exe Sale.exe [logo.bmp]     (32-bit runtime; Sale.runtimeconfig.json beside it)
// or, for "Any CPU" on a 64-bit runtime with the 64-bit tarvik.dll on its path:
//   mcs -platform:anycpu -out:Sale.exe Sale.cs Tarvik.cs
using System;
using System.ComponentModel;
using System.Runtime.InteropServices;
using System.Text;

public static class Sale
{
    static bool failed;

    // The last error is taken first: Console output may change it.
    static int Check(string name, int result, int expected)
    {
        int reason = Marshal.GetLastWin32Error();
        Console.WriteLine(name + " = " + result);
        if (result != expected)
        {
            Console.WriteLine("  expected " + expected);
            Console.WriteLine("  last error " + reason + ": " + new Win32Exception(reason).Message);
            failed = true;
        }
        return result;
    }

    // The net weight of a record ([0] sign, [1..6] kg) is above zero.
    static bool GoodsOn(byte[] record)
    {
        double kg;
        return record[0] == (byte)'+'
            && double.TryParse(Encoding.ASCII.GetString(record, 1, 6),
                               System.Globalization.NumberStyles.Float,
                               System.Globalization.CultureInfo.InvariantCulture, out kg)
            && kg > 0;
    }

    // Bytes [start, start + count) of a buffer as text, leading spaces dropped.
    static string Part(byte[] buffer, int start, int count)
    {
        return Encoding.ASCII.GetString(buffer, start, count).TrimStart(' ');
    }

    public static int Main(string[] args)
    {
        string logo = args.Length > 0 ? args[0] : "logo.bmp";

        Check("OpenADCom", Tarvik.OpenADCom(0, 0), 1);
        Check("send_zero", Tarvik.send_zero(), Tarvik.ResultOk);

        byte[] field = Encoding.ASCII.GetBytes("      ");
        Check("send_tare", Tarvik.send_tare(field), Tarvik.ResultOk);
        Console.WriteLine("  tare field \"" + Encoding.ASCII.GetString(field) + "\"");

        Console.WriteLine("waiting for the goods on the platter");
        byte[] record = Encoding.ASCII.GetBytes(new string(' ', Tarvik.WeightRecordSize));
        int result;
        var waited = System.Diagnostics.Stopwatch.StartNew();
        do
        {
            result = Tarvik.read_standard(record);  // paced by the board's weight lines
        } while (result == Tarvik.ResultOk && !GoodsOn(record) && waited.ElapsedMilliseconds < 30000);
        Check("read_standard", result, Tarvik.ResultOk);
        string net = Part(record, 1, 6);
        string tare = Part(record, 9, 6);
        Console.WriteLine("  record \"" + Encoding.ASCII.GetString(record) + "\": net "
                          + (char)record[0] + net + " kg, tare " + tare + " kg");

        Check("PrintBitmapFile", Tarvik.PrintBitmapFile(logo, 1), Tarvik.ResultOk);
        Check("PrintText", Tarvik.PrintText("FRESH MARKET", Tarvik.TextStyleLarge), Tarvik.ResultOk);
        Check("PrintText", Tarvik.PrintText("Apples, net " + net + " kg\n", 0), Tarvik.ResultOk);
        Check("PrintText", Tarvik.PrintText("Tare " + tare + " kg\nThank you!\n", 0), Tarvik.ResultOk);
        // .NET strings in the printer's table: as UTF-8 bytes, or as they are (UTF-16).
        Check("SetPrinterCodePage", Tarvik.SetPrinterCodePage(858), Tarvik.ResultOk);
        Check("PrintTextUtf8", Tarvik.PrintTextUtf8(Tarvik.Utf8Text("Grüße, 2,40 €\n"), 0), Tarvik.ResultOk);
        Check("SetPrinterCodePage", Tarvik.SetPrinterCodePage(866), Tarvik.ResultOk);
        Check("PrintTextW", Tarvik.PrintTextW("Спасибо!\n", 0), Tarvik.ResultOk);
        Check("PrintQrCode", Tarvik.PrintQrCode(Tarvik.Utf8Text("https://example.test/r/42"), 4, 1), Tarvik.ResultOk);
        Check("BeginPrint", Tarvik.BeginPrint(0), Tarvik.ResultOk);
        Check("OpenCashDrawerEx", Tarvik.OpenCashDrawerEx(), Tarvik.ResultOk);
        Check("CloseADCom", Tarvik.CloseADCom(), 1);

        Console.WriteLine(failed ? "sale failed" : "sale done");
        return failed ? 1 : 0;
    }
}
