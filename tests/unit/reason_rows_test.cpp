// One row per reason of the table: a fault made through the stand-in, the
// export that meets it, and what the host gets back (result, last error,
// words). Each logo rule is its own row with its own words. The rows cover
// every reason but the few no stand-in can make (listed, and said why).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "bmp_builder.h"
#include "library_fixture.h"
#include "reasons/reasons.h"
#include "tarvik.h"

namespace {

const char kLogo[] = "c:\\logo.bmp";
const DWORD kCrcError = 23;  // a disk that failed its read

std::string Words() {
  // Zero-filled, so if GetLastReason writes nothing the result is an empty string, not stray stack
  // bytes.
  char words[2048] = {0};
  GetLastReason(words, static_cast<int>(sizeof words));
  return words;
}

// A board that answers ZERO and TARE with `reply` and streams weight lines
// after RESUME.
void Board(fake::Device& com6, const std::string& reply) {
  // Shared rather than local: the responder outlives this call and std::function may copy it, and
  // every copy has to add to the same bytes.
  auto heard = std::make_shared<std::string>();
  com6.responder = [heard, reply](fake::Device& d, const fake::Bytes& bytes) {
    // A command may arrive in several writes, so bytes are gathered until the whole buffer equals
    // one command. TARE is matched with its leading CR LF; the others have none.
    heard->append(bytes.begin(), bytes.end());
    for (const char* command : {"PAUSE\r\n", "ZERO\r\n", "\r\nTARE\r\n", "RESUME\r\n"}) {
      if (*heard != command) continue;
      // PAUSE gets no answer but still falls through to the clear, so that its bytes do not sit in
      // front of the next command and spoil the exact match.
      if (*heard == "ZERO\r\n" || *heard == "\r\nTARE\r\n") d.Send(reply);
      if (*heard == "RESUME\r\n") d.Send("WN  +  1.250 kg  0.500\r\n", 20);
      heard->clear();
      return;
    }
    // The longest command is 8 bytes, so more than 16 can no longer become a match. Dropping them
    // lets the board recognise later commands again.
    if (heard->size() > 16) heard->clear();
  };
}

// Builds a 16 x 24 one-fault logo: `change` edits the header, and rowBytes is the size of all
// pixel data together, not of one row. The default is 24 rows of 4 bytes, as 16 dots fill 2 bytes
// and BMP pads rows to 4. The two are set apart so that a row can make them agree (385 dots need
// 49 bytes, padded to 52, hence 24 * 52) or disagree. A plain function pointer takes only lambdas
// without captures.
bmp::Bytes Logo(void (*change)(bmp::Layout&), size_t rowBytes = 24 * 4) {
  bmp::Layout s;
  s.width = 16;
  s.height = 24;
  change(s);
  return bmp::Build(s, bmp::Bytes(rowBytes, 0x0F));
}

int PrintLogo() { return PrintBitmapFile(kLogo, 1); }

struct Row {
  Reason reason;
  std::function<void()> arrange;
  std::function<int()> call;
  int result;
  DWORD code;
  std::string words;  // what happened, as the words must say it (a part of them)
};

class reasonRows : public LibraryTest {};

TEST_F(reasonRows, EachReasonFromItsFault) {
  // One byte over the limit, the shortest text that must be refused. It is declared before the
  // rows because one of them captures it by reference.
  const std::string tooLong(TARVIK_TEXT_MAX + 1, 'x');
  // Rows do not depend on each other, so one can be added anywhere. COM6 is the scale and COM2 the
  // printer; a row that adds neither device meets a port that does not exist. Most exports fail
  // with RESULT_FAIL, but OpenADCom fails with 0.
  const Row rows[] = {
      {Reason::kScalePortMissing, [] {}, [] { return send_zero(); }, RESULT_FAIL,
       ERROR_FILE_NOT_FOUND, "COM6 does not exist (CreateFileA answered 2)"},
      {Reason::kScalePortHeld, [] { fake::AddDevice("COM6").heldElsewhere = true; },
       [] { return OpenADCom(0, 0); }, 0, ERROR_ACCESS_DENIED,
       "COM6 is held by another program"},
      {Reason::kScalePortFailed,
       [] {
         // The device must exist so that the open succeeds and the fault falls on the set-up after
         // it; without it the row would meet the missing-port reason.
         fake::AddDevice("COM6");
         fake::Script("SetCommState", {fake::Outcome::Fail(ERROR_INVALID_PARAMETER)});
       },
       [] { return OpenADCom(0, 0); }, 0, ERROR_INVALID_PARAMETER,
       "COM6 opened, but SetCommState refused it with error 87"},
      {Reason::kScaleLineFailed,
       [] {
         Board(fake::AddDevice("COM6"), "RET:OK\r\n");
         // The port is opened while all is well and the read fault is scripted only afterwards, so
         // that send_zero meets it on a handle already open.
         ASSERT_EQ(OpenADCom(0, 0), 1);
         fake::Script("ReadFile", {fake::Outcome::Fail(ERROR_DEVICE_REMOVED)}, "COM6");
       },
       [] { return send_zero(); }, RESULT_FAIL, ERROR_DEVICE_REMOVED,
       "COM6 failed under its handle: ReadFile answered error 1617"},
      {Reason::kScaleSilent, [] { fake::AddDevice("COM6"); }, [] { return send_zero(); },
       RESULT_FAIL, ERROR_TIMEOUT, "COM6: the board sent nothing for 2 s after ZERO"},
      {Reason::kScaleLineBroken, [] { Board(fake::AddDevice("COM6"), "RET:O"); },
       [] { return send_zero(); }, RESULT_FAIL, ERROR_INVALID_DATA,
       "COM6: the board's reply to ZERO was broken off after 5 bytes"},
      {Reason::kScaleNoWeightLine,
       [] {
         // The lines are complete but carry no weight, which keeps this row apart from a silent
         // board and from a line broken off midway.
         fake::AddDevice("COM6").idleSource = [](fake::Device& d) { d.Send("ST,GS\r\n", 5); };
       },
       [] {
         char record[16];
         return read_standard(record);
       },
       RESULT_FAIL, ERROR_INVALID_DATA, "lines came and none was a weight line"},
      {Reason::kScaleRefused, [] { Board(fake::AddDevice("COM6"), "RET:ERR\r\n"); },
       [] { return send_zero(); }, RESULT_FAIL, ERROR_GEN_FAILURE,
       "COM6: the board answered \"RET:ERR\" to ZERO, not RET:OK"},
      {Reason::kScaleNullBuffer, [] {}, [] { return send_pre_tare(nullptr); }, RESULT_FAIL,
       ERROR_INVALID_PARAMETER, "send_pre_tare: the preset field is a null pointer"},
      {Reason::kBaseInfoUnsupported, [] {}, [] { return read_baseinfo(0); }, RESULT_FAIL,
       ERROR_NOT_SUPPORTED, "no base-information command"},

      {Reason::kTextNull, [] {}, [] { return PrintText(nullptr, 0); }, RESULT_FAIL,
       ERROR_INVALID_PARAMETER, "PrintText: the text is a null pointer; nothing was queued"},
      {Reason::kTextTooLong, [] {}, [&tooLong] { return PrintText(tooLong.c_str(), 0); },
       RESULT_FAIL, ERROR_INSUFFICIENT_BUFFER, "the text is longer than 2047 bytes"},
      {Reason::kQueueFull,
       [] {
         // Fills the queue to its limit with one export and overflows it with another, which shows
         // that both count against the same 512 places.
         for (int i = 0; i < TARVIK_TEXT_JOBS_MAX; ++i) ASSERT_EQ(PrintText("x\n", 0), RESULT_OK);
       },
       [] { return PrintTextByPaperWidth("one more\n", 0, 0); }, RESULT_FAIL,
       ERROR_INSUFFICIENT_BUFFER, "PrintTextByPaperWidth: 512 texts are queued already"},
      {Reason::kCodePageUnknown, [] {}, [] { return SetPrinterCodePage(1234); }, RESULT_FAIL,
       ERROR_INVALID_PARAMETER, "SetPrinterCodePage: the printer has no table for code page 1234"},
      {Reason::kTextNotUnicode, [] {}, [] { return PrintTextUtf8("caf\xC3", 0); }, RESULT_FAIL,
       ERROR_INVALID_DATA, "PrintTextUtf8: the text is not valid UTF-8; nothing was queued"},
      {Reason::kCodeBadArgument, [] {}, [] { return PrintQrCode("x", 0, 1); }, RESULT_FAIL,
       ERROR_INVALID_PARAMETER, "PrintQrCode: a module of 0 dots; it takes 1 to 16"},
      {Reason::kCodeTooLarge, [] {}, [] { return PrintBarcode(TARVIK_BARCODE_EAN8, "123456789", 80, 1); },
       RESULT_FAIL, ERROR_INSUFFICIENT_BUFFER,
       "PrintBarcode: 9 digits; this symbology takes 7, or 8 with the check digit"},
      {Reason::kCodeBadData, [] {}, [] { return PrintBarcode(TARVIK_BARCODE_EAN13, "4006381333932", 80, 1); },
       RESULT_FAIL, ERROR_INVALID_DATA,
       "PrintBarcode: the check digit of 400638133393 is 1, not 2"},
      {Reason::kQueueEmpty, [] { fake::AddDevice("COM2"); }, [] { return BeginPrint(0); },
       RESULT_FAIL, ERROR_NO_DATA, "BeginPrint: nothing is queued; nothing was sent"},

      {Reason::kPrinterPortMissing, [] { ASSERT_EQ(PrintText("kept\n", 0), RESULT_OK); },
       [] { return BeginPrint(0); }, RESULT_FAIL, ERROR_FILE_NOT_FOUND,
       "COM2 does not exist (CreateFileA answered 2); nothing was sent; the 1 queued texts "
       "wait for the next BeginPrint"},
      {Reason::kPrinterPortHeld, [] { fake::AddDevice("COM2").heldElsewhere = true; },
       [] { return CutPaper(1); }, RESULT_FAIL, ERROR_ACCESS_DENIED,
       "COM2 is held by another program"},
      {Reason::kPrinterPortFailed,
       [] {
         fake::AddDevice("COM2");
         fake::Script("SetCommTimeouts", {fake::Outcome::Fail(ERROR_INVALID_PARAMETER)});
       },
       [] { return OpenCashDrawerEx(); }, RESULT_FAIL, ERROR_INVALID_PARAMETER,
       "COM2 opened, but SetCommTimeouts refused it with error 87"},
      {Reason::kPrinterStalled,
       [] {
         // The printer takes 3 bytes and no more, so the expected words report a 4-byte write that
         // stopped at 3. Three texts are queued so that "the first of 3" and the emptied queue can
         // be told from a single lost text.
         fake::AddDevice("COM2").takes = 3;
         for (const char* text : {"one\n", "two\n", "three\n"})
           ASSERT_EQ(PrintText(text, 0), RESULT_OK);
       },
       [] { return BeginPrint(0); }, RESULT_FAIL, ERROR_TIMEOUT,
       "COM2: the printer stopped taking bytes (a write of 4 bytes took 3 within its "
       "time-out); it failed in the first of 3 texts; the queue is empty"},
      {Reason::kPrinterWriteFailed,
       [] {
         fake::AddDevice("COM2");
         // One outcome for each of the 5 attempts the words count. With fewer, a later attempt
         // would have no scripted fault to meet.
         fake::Script("WriteFile",
                      std::vector<fake::Outcome>(5, fake::Outcome::Fail(ERROR_WRITE_FAULT)),
                      "COM2");
       },
       [] { return OpenCashDrawerEx(); }, RESULT_FAIL, ERROR_WRITE_FAULT,
       "COM2: all 5 attempts of a write failed; the last answered error 29; the drawer pulse "
       "may not have reached the printer"},

      // The printer's state: a printer that hears DLE EOT and says nothing,
      // or says something that is no status byte, or a drawer left open.
      {Reason::kStatusNoAnswer, [] { fake::AddDevice("COM2"); },
       [] {
         int status = 0;
         return GetPrinterStatus(&status);
       },
       RESULT_FAIL, ERROR_TIMEOUT, "a one-way cable (only the printer's receive line wired)"},
      {Reason::kStatusNotStatus,
       [] {
         fake::AddDevice("COM2").responder = [](fake::Device& d, const fake::Bytes&) {
           // An answer does arrive, so this is not the silent case; it is the byte's fixed bits
           // that rule it out as a status.
           d.Send(fake::Bytes{0xFF});
         };
       },
       [] {
         int status = 0;
         return GetPrinterStatus(&status);
       },
       RESULT_FAIL, ERROR_INVALID_DATA, "DLE EOT 1 was answered with 0xFF, which is no status byte"},
      {Reason::kDrawerStillOpen,
       [] {
         // Online, with the drawer's pin 3 high: open as the drawer is wired by default.
         fake::AddDevice("COM2").responder = [](fake::Device& d, const fake::Bytes&) {
           // 0x16 is 0x12, the bits fixed in a DLE EOT 1 answer, plus 0x04 for pin 3 high; 0x08,
           // the offline bit, is clear. The same byte answers whatever is sent, so the drawer
           // never closes.
           d.Send(fake::Bytes{0x16});
         };
       },
       [] { return WaitDrawerClosed(0); }, RESULT_FAIL, ERROR_TIMEOUT,
       "WaitDrawerClosed: the drawer was still open after 0 ms"},
      {Reason::kStateBadArgument, [] {}, [] { return GetDrawerState(nullptr); }, RESULT_FAIL,
       ERROR_INVALID_PARAMETER, "GetDrawerState: open is a null pointer; nothing was asked"},

      {Reason::kLogoNullPath, [] {}, [] { return PrintBitmapFile(nullptr, 0); }, RESULT_FAIL,
       ERROR_INVALID_PARAMETER, "the logo's path is a null pointer"},
      {Reason::kLogoMissing, [] {}, PrintLogo, RESULT_FAIL, ERROR_FILE_NOT_FOUND,
       "c:\\logo.bmp: no such file (CreateFileA answered 2)"},
      {Reason::kLogoDenied,
       [] {
         // A sound file stands at the path, so the refusal comes from the scripted open and not
         // from a missing file.
         fake::AddFile(kLogo, bmp::Picture(8, 8, [](uint32_t, uint32_t) { return true; }));
         fake::Script("CreateFileA", {fake::Outcome::Fail(ERROR_ACCESS_DENIED)}, kLogo);
       },
       PrintLogo, RESULT_FAIL, ERROR_ACCESS_DENIED, "c:\\logo.bmp may not be read"},
      {Reason::kLogoHeld,
       [] {
         // The same flag that gives ERROR_ACCESS_DENIED on a port gives ERROR_SHARING_VIOLATION on
         // a file.
         fake::AddFile(kLogo, bmp::Picture(8, 8, [](uint32_t, uint32_t) { return true; }))
             .heldElsewhere = true;
       },
       PrintLogo, RESULT_FAIL, ERROR_SHARING_VIOLATION,
       "c:\\logo.bmp is held open by another program"},
      {Reason::kLogoDevice, [] { fake::AddDevice("CON"); },
       [] { return PrintBitmapFile("c:\\till\\con.bmp", 0); }, RESULT_FAIL, ERROR_BAD_FILE_TYPE,
       "c:\\till\\con.bmp names a device, not a disk file; it was not opened"},
      {Reason::kLogoReadFailed,
       [] {
         fake::AddFile(kLogo, bmp::Picture(8, 8, [](uint32_t, uint32_t) { return true; }));
         // Scripted for ReadFile, not CreateFileA, so that the logo opens and fails only when its
         // bytes are fetched.
         fake::Script("ReadFile", {fake::Outcome::Fail(kCrcError)}, kLogo);
       },
       PrintLogo, RESULT_FAIL, kCrcError, "c:\\logo.bmp could not be read: ReadFile answered 23"},
      {Reason::kLogoNoMemory,
       [] {
         fake::AddFile(kLogo, bmp::Picture(8, 8, [](uint32_t, uint32_t) { return true; }));
         fake::FailGlobalAlloc(1);
       },
       PrintLogo, RESULT_FAIL, ERROR_NOT_ENOUGH_MEMORY, "no memory to read c:\\logo.bmp"},
      {Reason::kLogoNotBmp, [] { fake::AddFile(kLogo, bmp::Bytes(80, 'P')); }, PrintLogo,
       RESULT_FAIL, ERROR_BAD_FORMAT, "c:\\logo.bmp is no BMP file: it starts with 50 50"},
      {Reason::kLogoCutShort,
       [] {
         // Starts from a well-formed logo so that the length is the only fault: 40 bytes stop
         // inside the 54 that the 14-byte file header and 40-byte info header need.
         const bmp::Bytes whole = Logo([](bmp::Layout&) {});
         fake::AddFile(kLogo, bmp::Bytes(whole.begin(), whole.begin() + 40));
       },
       PrintLogo, RESULT_FAIL, ERROR_BAD_FORMAT,
       "c:\\logo.bmp is cut short: 40 bytes, fewer than the 54"},
      {Reason::kLogoBadHeader,
       [] { fake::AddFile(kLogo, Logo([](bmp::Layout& s) { s.infoSize = 12; })); }, PrintLogo,
       RESULT_FAIL, ERROR_BAD_FORMAT, "c:\\logo.bmp has an info header of 12 bytes"},
      {Reason::kLogoColourTablePastEnd,
       [] {
         fake::AddFile(kLogo, Logo([](bmp::Layout& s) {
                         // The header claims 1000 entries, 4000 bytes at 4 each, while only two
                         // colours are laid out, so the claim overruns this small file.
                         s.clrUsed = 1000;
                         s.colours = 2;
                       }));
       },
       PrintLogo, RESULT_FAIL, ERROR_BAD_FORMAT,
       "c:\\logo.bmp's colour table of 1000 entries runs past the file's end"},
      {Reason::kLogoNotOneBit,
       [] { fake::AddFile(kLogo, Logo([](bmp::Layout& s) { s.bitCount = 4; }, 24 * 8)); },
       PrintLogo, RESULT_FAIL, ERROR_BAD_FORMAT,
       "c:\\logo.bmp has 4 bits per pixel; the printer takes 1-bit images only"},
      {Reason::kLogoCompressed,
       [] { fake::AddFile(kLogo, Logo([](bmp::Layout& s) { s.compression = 2; })); }, PrintLogo,
       RESULT_FAIL, ERROR_BAD_FORMAT, "c:\\logo.bmp is compressed (compression 2)"},
      {Reason::kLogoNoSize,
       [] { fake::AddFile(kLogo, Logo([](bmp::Layout& s) { s.width = 0; })); }, PrintLogo,
       RESULT_FAIL, ERROR_BAD_FORMAT, "c:\\logo.bmp is 0 x 24 dots"},
      {Reason::kLogoTooWide,
       [] { fake::AddFile(kLogo, Logo([](bmp::Layout& s) { s.width = 385; }, 24 * 52)); },
       PrintLogo, RESULT_FAIL, ERROR_BAD_FORMAT,
       "c:\\logo.bmp is 385 dots wide; the printer takes at most 384"},
      {Reason::kLogoRowsTooLong,
       [] {
         // The width stays 16 dots, so the width rule passes; the row length comes from 1248 / 24
         // = 52 bytes, over the 48 that 384 dots fill.
         fake::AddFile(kLogo, Logo([](bmp::Layout& s) { s.sizeImage = 24 * 52; }, 24 * 52));
       },
       PrintLogo, RESULT_FAIL, ERROR_BAD_FORMAT,
       "c:\\logo.bmp stores rows of 52 bytes (its image size over its height); the printer "
       "takes at most 48"},
      {Reason::kLogoRowsPastEnd,
       [] { fake::AddFile(kLogo, Logo([](bmp::Layout& s) { s.sizeImage = 24 * 4; }, 23 * 4)); },
       PrintLogo, RESULT_FAIL,
       ERROR_BAD_FORMAT,
       "c:\\logo.bmp's 24 rows of 4 bytes run past the file's end (96 bytes needed, 92 there)"},
      {Reason::kLogoTooLarge,
       [] {
         // The smallest count of full-width bands that is too large: 1000428 / 858 is 1166 bytes a
         // band, 1152 of them dots (24 rows of 48 bytes), and 857 bands would take 999262, under
         // the limit.
         fake::AddFile(kLogo, bmp::Picture(384, 858 * 24, [](uint32_t, uint32_t) { return false; }));
       },
       PrintLogo, RESULT_FAIL, ERROR_BAD_FORMAT,
       "c:\\logo.bmp would take 1000428 bytes to print; one write holds at most 1000000"},

      {Reason::kReasonNoBuffer, [] {}, [] { return GetLastReason(nullptr, 16) >= 0 ? 0 : -1; }, 0,
       ERROR_INVALID_PARAMETER, ""},
  };

  // Collects the reasons that have a row, for the completeness check after the loop.
  std::set<Reason> covered;
  for (const Row& row : rows) {
    const ReasonRow& table = ReasonOf(row.reason);
    SCOPED_TRACE(table.name);
    // All three resets come before `arrange`, because rows queue texts, open ports and script
    // faults that would otherwise leak into the next row.
    fake::Reset();
    ResetPrinterForTesting();
    ResetScaleForTesting();
    row.arrange();
    // An ASSERT inside `arrange` leaves only that lambda, so without this check the call would run
    // on a half-made set-up.
    if (HasFatalFailure()) continue;
    // A marker that no row expects: a call that fails without setting the last error, or an error
    // left over from `arrange`, cannot pass for the right code.
    SetLastError(0xDEAD0001);
    EXPECT_EQ(row.call(), row.result);
    // Read before Words(), since GetLastReason can set the last error itself, as the last row
    // shows.
    EXPECT_EQ(GetLastError(), row.code);
    // Where the table marks the code as the system's, it varies with the failed call and only the
    // row's own code is checked; otherwise table and row must agree.
    EXPECT_TRUE(table.systemCode || table.code == row.code) << "the table gives " << table.code;
    // In the exempt row the call under test is GetLastReason itself, refused for its null buffer,
    // so there are no words to compare.
    if (row.reason != Reason::kReasonNoBuffer) {
      const std::string words = Words();
      EXPECT_NE(words.find(row.words), std::string::npos) << words;
      // The row's words prove the particulars of this fault; this proves that the table's advice
      // for the same reason follows, cashier's part first, in the exact joined form.
      EXPECT_NE(words.find(std::string(table.cashier) + " Technician: " + table.technician),
                std::string::npos)
          << words;
    }
    covered.insert(row.reason);
    // Some rows end with a port open or a text still queued, as when COM2 is missing; both are let
    // go here so that the last row leaves nothing to the next test.
    CloseADCom();
    ClearPrintQueue();
  }

  // What the stand-in cannot make: a failed copy of a text is the C++
  // runtime's allocation, not the seam's, and a file of 4 GiB is not held in
  // memory to be read. A busy poll needs a second thread: its own test below.
  const std::set<Reason> unmade = {Reason::kNone, Reason::kTextNoMemory, Reason::kLogoFileTooLarge,
                                   Reason::kScaleBusy};
  // Walks each value below kCount, so a reason added to the enum fails here until it gets a row or
  // is listed as unmade.
  for (size_t i = 0; i < static_cast<size_t>(Reason::kCount); ++i) {
    const Reason reason = static_cast<Reason>(i);
    EXPECT_TRUE(covered.count(reason) || unmade.count(reason))
        << ReasonOf(reason).name << " has no row";
  }
}

// A poll that meets another thread's scale call answers at once, with its
// own words on its own thread.
TEST_F(reasonRows, APollBesideAScaleCallIsBusy) {
  // The port exists, so a failure below cannot be put down to a missing COM6.
  fake::AddDevice("COM6");
  std::mutex m;
  std::condition_variable cv;
  // Both flags are read and written only under m. `held` says that the scale lock is taken, `done`
  // that it may be released.
  bool held = false, done = false;
  std::thread holder([&] {
    // Taken before `held` is set, so the main thread cannot poll too early, and kept until this
    // lambda returns.
    ScaleLock lock(ScaleLock::kWait);
    std::unique_lock<std::mutex> guard(m);
    held = true;
    cv.notify_all();
    // Waiting gives up m but not the scale lock, which is the state the poll has to meet.
    cv.wait(guard, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> guard(m);
    // The predicate covers a notify that came before this wait began, as well as a spurious
    // wake-up.
    cv.wait(guard, [&] { return held; });
  }
  char record[16];
  SetLastError(0);
  // The holder lets go only after this call has returned, so a poll that waited for the lock would
  // hang the test. The checks are EXPECTs because an ASSERT would return past the join, and
  // destroying a joinable std::thread ends the process.
  EXPECT_EQ(read_standard(record), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  // rfind from position 0 matches only at the start, so the words must open with the export's
  // name; the table rows above accept a match anywhere.
  EXPECT_EQ(Words().rfind("read_standard: another thread's scale call is running", 0), 0u)
      << Words();
  {
    std::lock_guard<std::mutex> guard(m);
    // Set under m so that the change cannot slip in between the holder's test of the flag and its
    // sleep, which would lose the wake-up.
    done = true;
  }
  cv.notify_all();
  // The thread uses m, cv and both flags by reference, so it must end before they go out of scope.
  holder.join();
}

}  // namespace
