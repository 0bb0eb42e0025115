// Sale.cs: one short sale through tarvik.dll from a .NET program, 32-bit or 64-bit.
//
// Shows the declarations in Tarvik.cs at work: byte arrays for the tare field
// (no terminator, so it is cut by position, not read as a string) and the
// board's whole weight line, texts handed over as ANSI strings, each result
// checked. The same steps as the C example: ask the printer how it is, zero,
// tare, read the weight until the board marks it stable, print the logo, queue and print the receipt (BeginPrint
// cuts), open the drawer and wait for the cashier to shut it. The
// sale stops at the first call that fails (no receipt after a weight that
// was not read, no drawer after a receipt that did not print) and prints its
// reason: the code (Marshal.GetLastWin32Error) and the library's own words
// (Tarvik.GetLastReason). After the tare it waits for the goods on the
// platter. A tarvik.dll of the other width is named as such.
//
//   mcs -platform:x86 -out:Sale.exe Sale.cs Tarvik.cs
//   wine dotnet.exe Sale.exe [logo.bmp]     (32-bit runtime; Sale.runtimeconfig.json beside it)
// or, for "Any CPU" on a 64-bit runtime with the 64-bit tarvik.dll on its path:
//   mcs -platform:anycpu -out:Sale.exe Sale.cs Tarvik.cs
using System;
using System.Runtime.InteropServices;
using System.Text;

public static class Sale
{
    const int ErrorTimeout = 1460;
    static int lastCode;  // the last error of the call Ok saw last

    // Prints "name = result"; false for a failed call, after its reason. The
    // code and the words are taken first: Console output may change the code.
    static bool Ok(string name, int result, int expected)
    {
        return Said(name, result, result == expected);
    }

    static bool Said(string name, int result, bool succeeded)
    {
        int code = Marshal.GetLastWin32Error();
        string words = Tarvik.LastReason();
        lastCode = code;
        Console.WriteLine(name + " = " + result);
        if (succeeded) return true;
        Console.WriteLine("  last error " + code + ": " + words);
        return false;
    }

    // Before the sale: a printer that cannot print is said before anything
    // is weighed; one that answers no status (1460: a one-way cable, a
    // printer without real-time status) is no fault by itself: the sale goes on.
    static bool PrinterReady()
    {
        int status;
        if (!Ok("GetPrinterStatus", Tarvik.GetPrinterStatus(out status), Tarvik.ResultOk))
        {
            if (lastCode != ErrorTimeout) return false;
            Console.WriteLine("  no status from the printer: the sale goes on");
            return true;
        }
        string line = (status & Tarvik.StatusOnline) != 0 ? "online" : "offline";
        if ((status & Tarvik.StatusCoverOpen) != 0) line += ", cover open";
        if ((status & Tarvik.StatusPaperOut) != 0) line += ", paper out";
        if ((status & Tarvik.StatusPaperNearEnd) != 0) line += ", paper near its end";
        if ((status & Tarvik.StatusError) != 0) line += ", error";
        if ((status & Tarvik.StatusDrawerOpen) != 0) line += ", drawer open";
        Console.WriteLine("  printer: " + line);
        if ((status & Tarvik.StatusOnline) == 0
            || (status & (Tarvik.StatusCoverOpen | Tarvik.StatusPaperOut | Tarvik.StatusError)) != 0)
        {
            Console.WriteLine("  the printer needs attention before this sale");
            return false;
        }
        if ((status & Tarvik.StatusPaperNearEnd) != 0) Console.WriteLine("  change the roll soon");
        return true;
    }

    // A weight line the board marks stable (the simulated board: 'S' at byte
    // 2; a real board's manual gives its own mark), with a net weight ([4]
    // sign, [5..10] kg) above zero: goods to sell.
    static bool GoodsOn(byte[] line, int length)
    {
        double kg;
        return length >= 18 && line[2] == (byte)'S' && line[4] == (byte)'+'
            && double.TryParse(Encoding.ASCII.GetString(line, 5, 6),
                               System.Globalization.NumberStyles.Float,
                               System.Globalization.CultureInfo.InvariantCulture, out kg)
            && kg > 0;
    }

    // Bytes [start, start + count) of a buffer as text, leading spaces dropped.
    static string Part(byte[] buffer, int start, int count)
    {
        return Encoding.ASCII.GetString(buffer, start, count).TrimStart(' ');
    }

    // The sale from the zero to the drawer; false at the first call that
    // fails, with nothing after it done.
    static bool Sell(string logo)
    {
        if (!PrinterReady()) return false;
        if (!Ok("send_zero", Tarvik.send_zero(), Tarvik.ResultOk)) return false;

        byte[] field = Encoding.ASCII.GetBytes("      ");
        if (!Ok("send_tare", Tarvik.send_tare(field), Tarvik.ResultOk)) return false;
        Console.WriteLine("  tare field \"" + Encoding.ASCII.GetString(field) + "\"");

        // The whole line, not the 16-byte record, which leaves out the board's
        // marks: a trade scale prices only a weight its board marks stable.
        Console.WriteLine("waiting for the goods on the platter, weighed stable");
        byte[] weight = new byte[Tarvik.WeightLineMax + 1];
        int length;
        var waited = System.Diagnostics.Stopwatch.StartNew();
        do
        {
            length = Tarvik.read_weight_line(weight, weight.Length);  // paced by the board's weight lines
        } while (length != Tarvik.ResultFail && !GoodsOn(weight, length) && waited.ElapsedMilliseconds < 30000);
        if (!Said("read_weight_line", length, length != Tarvik.ResultFail)) return false;
        string text = Encoding.ASCII.GetString(weight, 0, Math.Min(length, weight.Length - 1));
        if (!GoodsOn(weight, length))
        {
            Console.WriteLine("  line \"" + text + "\": no stable weight of goods within 30 s");
            return false;
        }
        string net = Part(weight, 5, 6);
        string tare = Part(weight, 12, 6);
        Console.WriteLine("  line \"" + text + "\": stable, net " + (char)weight[4] + net
                          + " kg, tare " + tare + " kg");

        if (!Ok("PrintBitmapFile", Tarvik.PrintBitmapFile(logo, 1), Tarvik.ResultOk)) return false;
        if (!Ok("PrintText", Tarvik.PrintText("FRESH MARKET", Tarvik.TextStyleLarge), Tarvik.ResultOk)) return false;
        if (!Ok("PrintText", Tarvik.PrintText("Apples, net " + net + " kg\n", 0), Tarvik.ResultOk)) return false;
        if (!Ok("PrintText", Tarvik.PrintText("Tare " + tare + " kg\nThank you!\n", 0), Tarvik.ResultOk)) return false;
        // .NET strings in the printer's table: as UTF-8 bytes, or as they are (UTF-16).
        if (!Ok("SetPrinterCodePage", Tarvik.SetPrinterCodePage(858), Tarvik.ResultOk)) return false;
        if (!Ok("PrintTextUtf8", Tarvik.PrintTextUtf8(Tarvik.Utf8Text("Grüße, 2,40 €\n"), 0), Tarvik.ResultOk)) return false;
        if (!Ok("SetPrinterCodePage", Tarvik.SetPrinterCodePage(866), Tarvik.ResultOk)) return false;
        if (!Ok("PrintTextW", Tarvik.PrintTextW("Спасибо!\n", 0), Tarvik.ResultOk)) return false;
        if (!Ok("PrintQrCode", Tarvik.PrintQrCode(Tarvik.Utf8Text("https://example.test/r/42"), 4, 1), Tarvik.ResultOk)) return false;
        if (!Ok("BeginPrint", Tarvik.BeginPrint(0), Tarvik.ResultOk)) return false;
        if (!Ok("OpenCashDrawerEx", Tarvik.OpenCashDrawerEx(), Tarvik.ResultOk)) return false;
        // Sold. The cashier shuts the drawer; this blocks, so a program with a
        // window waits on a thread of its own (Task.Run).
        if (!Ok("WaitDrawerClosed", Tarvik.WaitDrawerClosed(30000), Tarvik.ResultOk))
            Console.WriteLine(lastCode == ErrorTimeout ? "  the drawer is still open: remind the cashier"
                                                       : "  the drawer's state is not known");
        return true;
    }

    public static int Main(string[] args)
    {
        string logo = args.Length > 0 ? args[0] : "logo.bmp";
        bool sold;
        try
        {
            sold = Ok("OpenADCom", Tarvik.OpenADCom(0, 0), 1) && Sell(logo);
        }
        catch (BadImageFormatException)
        {
            // The runtime's own words say neither width.
            Console.WriteLine(Tarvik.WidthProblem());
            return 1;
        }
        catch (DllNotFoundException)
        {
            Console.WriteLine(Tarvik.Dll + " not found: put it beside the program or on its path");
            return 1;
        }
        // Texts a failed sale queued would print with the next sale's receipt.
        if (!sold) Tarvik.ClearPrintQueue();
        Ok("CloseADCom", Tarvik.CloseADCom(), 1);
        Console.WriteLine(sold ? "sale done" : "sale stopped: nothing after the failed call was done");
        return sold ? 0 : 1;
    }
}
