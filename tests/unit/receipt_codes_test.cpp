// QR codes and barcodes in the queue: the commands each call queues, in its
// place among the texts, and what is refused before anything is queued.
#include <qrencode.h>

#include <string>
#include <vector>

#include "library_fixture.h"
#include "tarvik.h"

namespace {

using fake::Bytes;

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ReceiptCodesTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    com2 = &fake::AddDevice("COM2");
  }
  static std::vector<Bytes> Pieces() {
    std::vector<Bytes> out;
    for (const fake::Call& c : fake::CallsOf("WriteFile", "COM2")) out.push_back(c.data);
    return out;
  }
  fake::Device* com2 = nullptr;
};
using receiptCodes = ReceiptCodesTest;

const Bytes kCut = {0x1B, 0x6D};

Bytes QrCommands(const std::string& data, uint8_t module) {
  const size_t stored = data.size() + 3;
  return Bytes{0x1D, 0x28, 0x6B, 4, 0, 49, 65, 50, 0} +
         Bytes{0x1D, 0x28, 0x6B, 3, 0, 49, 67, module} + Bytes{0x1D, 0x28, 0x6B, 3, 0, 49, 69, 49} +
         Bytes{0x1D, 0x28, 0x6B, static_cast<uint8_t>(stored & 0xFF),
               static_cast<uint8_t>(stored >> 8), 49, 80, 48} +
         Of(data) + Bytes{0x1D, 0x28, 0x6B, 3, 0, 49, 81, 48};
}

TEST_F(receiptCodes, AQrCodeKeepsItsPlaceBetweenTwoTexts) {
  ASSERT_EQ(PrintText("TOTAL 2,40\n", 0), RESULT_OK);
  ASSERT_EQ(PrintQrCode("https://example.test/r/1", 4, 1), RESULT_OK);
  ASSERT_EQ(PrintText("Thank you\n", 0), RESULT_OK);
  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  const Bytes qr = Bytes{0x1B, 0x61, 0x31} + QrCommands("https://example.test/r/1", 4) +
                   Bytes{0x1B, 0x61, 0x30};
  EXPECT_EQ(Pieces(), (std::vector<Bytes>{Of("TOTAL 2,40\n"), qr, Of("Thank you\n"), kCut}));
}

TEST_F(receiptCodes, AnAlignmentOutsideZeroToTwoLeavesThePrintersOwn) {
  ASSERT_EQ(PrintQrCode("x", 1, 7), RESULT_OK);
  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  EXPECT_EQ(Pieces(), (std::vector<Bytes>{QrCommands("x", 1), kCut}));
}

TEST_F(receiptCodes, QrCodesThatDoNotFitAreRefused) {
  const struct {
    std::string data;
    int module;
    DWORD reason;  // 0: queued
  } cases[] = {
      {"", 4, ERROR_INVALID_PARAMETER},
      {"x", 0, ERROR_INVALID_PARAMETER},
      {"x", 17, ERROR_INVALID_PARAMETER},
      {"x", 16, ERROR_INSUFFICIENT_BUFFER},          // 29 modules x 16 = 464 dots
      {"x", 13, 0},                                  // 29 x 13 = 377
      {std::string(2331, 'a'), 2, 0},                          // 185 x 2 = 370
      {std::string(2331, 'a'), 3, ERROR_INSUFFICIENT_BUFFER},
      {std::string(2332, 'a'), 1, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data.size() << " bytes, module " << c.module);
    const int before = g_printer.textJobCount;
    EXPECT_EQ(PrintQrCode(c.data.c_str(), c.module, 1), c.reason ? RESULT_FAIL : RESULT_OK);
    EXPECT_EQ(GetLastError(), c.reason);
    EXPECT_EQ(g_printer.textJobCount, before + (c.reason ? 0 : 1));
  }
  EXPECT_EQ(PrintQrCode(nullptr, 4, 1), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The library's capacities are the QR standard's, as Debian's encoder has
// them: the smallest version that holds n bytes at level M.
TEST(receiptCodesQr, TheSizeReckonedIsTheEncodersVersion) {
  for (int length : {1, 14, 15, 26, 27, 100, 213, 214, 500, 1000, 2000, 2331}) {
    const std::string data(static_cast<size_t>(length), 'a');
    QRcode* code = QRcode_encodeData(length, reinterpret_cast<const unsigned char*>(data.data()),
                                     0, QR_ECLEVEL_M);
    ASSERT_NE(code, nullptr) << length;
    const int dots = (code->width + 8);  // modules with the quiet zone
    QRcode_free(code);
    // At the largest module size that fits, it is queued; one more is refused.
    const int module = TARVIK_CODE_WIDTH_DOTS / dots;
    SCOPED_TRACE(testing::Message() << length << " bytes, " << dots << " modules");
    if (module >= 1 && module <= TARVIK_QR_MODULE_MAX) {
      EXPECT_EQ(PrintQrCode(data.c_str(), module, 0), RESULT_OK);
    }
    if (module + 1 <= TARVIK_QR_MODULE_MAX) {
      EXPECT_EQ(PrintQrCode(data.c_str(), module + 1, 0), RESULT_FAIL);
    }
    ResetPrinterForTesting();
  }
}

Bytes BarcodeCommands(uint8_t m, const std::string& payload, uint8_t height) {
  return Bytes{0x1D, 0x68, height} + Bytes{0x1D, 0x77, 2} + Bytes{0x1D, 0x48, 2} +
         Bytes{0x1D, 0x66, 0} + Bytes{0x1D, 0x6B, m, static_cast<uint8_t>(payload.size())} +
         Of(payload);
}

TEST_F(receiptCodes, BarcodesGoOutWithTheirCheckDigit) {
  const struct {
    int symbology;
    const char* data;
    std::string payload;
  } cases[] = {
      {TARVIK_BARCODE_EAN13, "400638133393", "4006381333931"},
      {TARVIK_BARCODE_EAN13, "4006381333931", "4006381333931"},
      {TARVIK_BARCODE_EAN13, "200123001240", "2001230012403"},  // a price inside
      {TARVIK_BARCODE_EAN8, "9638507", "96385074"},
      {TARVIK_BARCODE_UPCA, "03600029145", "036000291452"},
      {TARVIK_BARCODE_CODE128, "AB-12 {x}", "{BAB-12 {{x}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    fake::Reset();
    ResetPrinterForTesting();
    com2 = &fake::AddDevice("COM2");
    ASSERT_EQ(PrintBarcode(c.symbology, c.data, 80, 2), RESULT_OK);
    EXPECT_EQ(BeginPrint(0), RESULT_OK);
    const Bytes expected = Bytes{0x1B, 0x61, 0x32} +
                           BarcodeCommands(static_cast<uint8_t>(c.symbology), c.payload, 80) +
                           Bytes{0x1B, 0x61, 0x30};
    EXPECT_EQ(Pieces(), (std::vector<Bytes>{expected, kCut}));
  }
}

TEST_F(receiptCodes, BarcodeDataThatDoNotFitAreRefused) {
  const struct {
    int symbology;
    const char* data;
    int height;
    DWORD reason;
  } cases[] = {
      {TARVIK_BARCODE_EAN13, "4006381333932", 80, ERROR_INVALID_DATA},  // wrong check digit
      {TARVIK_BARCODE_EAN13, "40063813339", 80, ERROR_INVALID_DATA},    // a digit short
      {TARVIK_BARCODE_EAN13, "40063813339310", 80, ERROR_INSUFFICIENT_BUFFER},
      {TARVIK_BARCODE_EAN13, "40063813339a", 80, ERROR_INVALID_DATA},
      {TARVIK_BARCODE_EAN8, "96385075", 80, ERROR_INVALID_DATA},
      {TARVIK_BARCODE_UPCA, "036000291453", 80, ERROR_INVALID_DATA},
      {TARVIK_BARCODE_CODE128, "ABCDEFGHIJKLM", 80, ERROR_INSUFFICIENT_BUFFER},  // 13 > 12
      {TARVIK_BARCODE_CODE128, "caf\xC3\xA9", 80, ERROR_INVALID_DATA},
      {TARVIK_BARCODE_CODE128, "a\tb", 80, ERROR_INVALID_DATA},
      {TARVIK_BARCODE_CODE128, "", 80, ERROR_INVALID_PARAMETER},
      {TARVIK_BARCODE_CODE128, nullptr, 80, ERROR_INVALID_PARAMETER},
      {TARVIK_BARCODE_CODE128, "x", 0, ERROR_INVALID_PARAMETER},
      {TARVIK_BARCODE_CODE128, "x", 256, ERROR_INVALID_PARAMETER},
      {66, "123", 80, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data ? c.data : "null");
    EXPECT_EQ(PrintBarcode(c.symbology, c.data, c.height, 1), RESULT_FAIL);
    EXPECT_EQ(GetLastError(), c.reason);
  }
  EXPECT_EQ(g_printer.textJobCount, 0);
  EXPECT_EQ(PrintBarcode(TARVIK_BARCODE_CODE128, "ABCDEFGHIJKL", 255, 1), RESULT_OK);
}

// A code cut off part-way owes the rest of the command it was in, data
// included: the filler the next write sends first reads the same table.
TEST_F(receiptCodes, ACodeCutOffOwesTheRestOfItsCommand) {
  const std::string url(100, 'u');
  ASSERT_EQ(PrintQrCode(url.c_str(), 3, 1), RESULT_OK);
  ASSERT_EQ(PrintBarcode(TARVIK_BARCODE_CODE128, "ABC", 50, 7), RESULT_OK);
  const TextJob& qr = *g_printer.textJobs[0];
  const TextJob& bars = *g_printer.textJobs[1];
  // ESC a 1, three 8- or 9-byte functions (26), the store's header (8).
  const DWORD dataStart = 3 + 9 + 8 + 8 + 8;
  EXPECT_EQ(CommandBytesOwed(qr.run, qr.runLength, dataStart + 40), 60u);
  EXPECT_EQ(CommandBytesOwed(qr.run, qr.runLength, dataStart - 3), 3u + 100u);
  EXPECT_EQ(CommandBytesOwed(qr.run, qr.runLength, qr.runLength - 4), 1u);  // in the print
  EXPECT_EQ(CommandBytesOwed(qr.run, qr.runLength, qr.runLength), 0u);
  // GS h, GS w, GS H, GS f, then GS k 73 5 "{BABC"; cut after "{B".
  EXPECT_EQ(CommandBytesOwed(bars.run, bars.runLength, 12 + 4 + 2), 3u);
  // Cut before n: the zero that completes it makes a barcode of no data.
  EXPECT_EQ(CommandBytesOwed(bars.run, bars.runLength, 12 + 3), 1u);
}

}  // namespace
