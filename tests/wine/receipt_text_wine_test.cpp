// Text in the shop's letters and codes on the receipt, through the real
// tarvik.dll under Wine: the table selected and the converted bytes on COM2,
// and the codes as the simulated printer draws them, read back by Debian's
// decoder (zbar) as a scanner would read the paper.
#include <gtest/gtest.h>

#include <zbar.h>

#include <memory>
#include <string>
#include <vector>

#include "escpos_render.h"
#include "printer_session.h"

namespace {

using tarvik::wine::Bytes;
using tarvik::wine::CallResult;

using tarvik::wine::kFail;
using tarvik::wine::kOk;

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes Table(uint8_t n) { return {0x1B, 0x74, n}; }
const Bytes kCut = {0x1B, 0x6D};

class ReceiptTextWineTest : public tarvik::wine::PrinterSessionTest {
 protected:
  Bytes Received() { return printer_->WaitForQuiet(300, 10000); }
  // The receipt printed by `calls` then BeginPrint.
  Bytes Printed(const std::vector<std::string>& calls) {
    printer_->Clear();
    for (const std::string& call : calls) EXPECT_EQ(Call(call), kOk) << call;
    EXPECT_EQ(Call("BeginPrint 0"), kOk);
    return Received();
  }
};
using receiptTextWine = ReceiptTextWineTest;

// Each word in the table it is written for, by both text exports: ESC t n,
// then one byte a character.
TEST_F(receiptTextWine, EachTableGetsItsWordsAsItsBytes) {
  const struct {
    int codePage;
    uint8_t n;
    const char* utf8;  // as tarvikctl takes it: UTF-8, \x escapes
    std::string bytes;
  } cases[] = {
      {858, 19, "2,40 \\xE2\\x82\\xAC", "2,40 \xD5"},
      {1252, 16, "2,40 \\xE2\\x82\\xAC", "2,40 \x80"},
      {850, 2, "Gr\\xC3\\xBC\\xC3\\x9F" "e", "Gr\x81\xE1" "e"},                    // Grüße
      {852, 18, "Za\\xC5\\xBC\\xC3\\xB3\\xC5\\x82\\xC4\\x87", "Za\xBE\xA2\x88\x86"},  // Zażółć
      {1250, 45, "\\xC5\\xBDlu\\xC5\\xA5ou\\xC4\\x8Dk\\xC3\\xBD", "\x8Elu\x9Dou\xE8k\xFD"},
      {857, 13, "\\xC4\\x9F\\xC3\\xBC\\xC5\\x9F\\xC4\\xB1", "\xA7\x81\x9F\x8D"},  // ğüşı
      {1253, 47, "\\xCE\\x95\\xCF\\x85\\xCF\\x87\\xCE\\xB1\\xCF\\x81\\xCE\\xB9\\xCF\\x83\\xCF\\x84\\xCF\\x8E",
       "\xC5\xF5\xF7\xE1\xF1\xE9\xF3\xF4\xFE"},                                    // Ευχαριστώ
      {866, 17, "\\xD0\\xA1\\xD0\\xBF\\xD0\\xB0\\xD1\\x81\\xD0\\xB8\\xD0\\xB1\\xD0\\xBE",
       "\x91\xAF\xA0\xE1\xA8\xA1\xAE"},                                            // Спасибо
      {1251, 46, "\\xD0\\xA1\\xD0\\xBF\\xD0\\xB0\\xD1\\x81\\xD0\\xB8\\xD0\\xB1\\xD0\\xBE",
       "\xD1\xEF\xE0\xF1\xE8\xE1\xEE"},
      {437, 0, "2,40 \\xE2\\x82\\xAC", "2,40 ?"},  // 437 has no euro sign
  };
  for (const auto& c : cases) {
    for (const char* entry : {"PrintTextUtf8", "#72"}) {  // #72: PrintTextW
      SCOPED_TRACE(testing::Message() << c.codePage << " " << entry << " " << c.utf8);
      EXPECT_EQ(Call("SetPrinterCodePage " + std::to_string(c.codePage)), kOk);
      const std::string text = std::string("\"") + c.utf8 + "\\n\"";
      const Bytes paper = Printed({std::string(entry) + " " + text + " 0"});
      EXPECT_EQ(paper, Cat({Table(c.n), Of(c.bytes + "\n"), kCut}));
    }
  }
}

TEST_F(receiptTextWine, WhatATableLacksIsCountedAndMalformedTextIsRefused) {
  EXPECT_EQ(Call("SetPrinterCodePage 1252"), kOk);
  // Cyrillic and an emoji (a surrogate pair in UTF-16) are not in 1252.
  CallResult r = CallChecked("PrintTextUtf8 \"\\xD0\\xA1 ok \\xF0\\x9F\\x98\\x80\\n\" 0");
  EXPECT_EQ(r.result, kOk) << r.raw;
  const CallResult words = CallChecked("GetLastReason buf:300 300");
  EXPECT_NE(words.raw.find("2 characters the printer's table for code page 1252 lacks will print "
                           "as '?'"),
            std::string::npos)
      << words.raw;
  EXPECT_EQ(Call("PrintTextW \"\\xF0\\x9F\\x98\\x80!\" 0"), kOk);
  EXPECT_EQ(Call("PrintTextUtf8 \"ok \\xE2\\x82\" 0 => 255 error 13"), kFail);  // cut short
  EXPECT_EQ(Call("PrintTextUtf8 \"\\xC0\\xAF\" 0 => 255 error 13"), kFail);    // overlong
  EXPECT_EQ(Call("PrintTextW \"a\\xED\\xA0\\x80b\" 0 => 255 error 13"), kFail);  // lone D800
  EXPECT_EQ(Call("SetPrinterCodePage 65001 => 255 error 87"), kFail);
  EXPECT_EQ(Call("BeginPrint 0"), kOk);
  EXPECT_EQ(Received(), Cat({Table(16), Of("? ok ?\n"), Of("?!"), kCut}));
}

// The reset that ends a large line puts the printer back on its own table:
// the next line selects the table again.
TEST_F(receiptTextWine, ALargeLineThenANormalLineKeepTheirTable) {
  EXPECT_EQ(Call("SetPrinterCodePage 866"), kOk);
  const Bytes paper =
      Printed({"PrintTextW \"\\xD0\\xA1\\xD0\\xBF\\xD0\\xB0\\xD1\\x81\\xD0\\xB8\\xD0\\xB1\\xD0\\xBE\" 30",
               "PrintTextUtf8 \"\\xD0\\x94\\xD0\\xB0\\n\" 0", "PrintText \"plain \\x80\\n\" 0"});
  EXPECT_EQ(paper, Cat({Table(17), {0x1D, 0x21, 0x11}, Bytes(5, 0x20),
                        Of("\x91\xAF\xA0\xE1\xA8\xA1\xAE"), {0x0A, 0x0D, 0x1B, 0x40}, Table(17),
                        Of("\x84\xA0\n"), Of("plain \x80\n"), kCut}));
}

// What a scanner reads off the paper: every code zbar finds in the picture
// the simulated printer drew, as "TYPE:data", top to bottom.
std::vector<std::string> Scanned(const Bytes& receipt) {
  const sim::RenderResult paper = sim::RenderReceipt(receipt);
  const sim::GrayImage picture = sim::PaperImage(paper);
  zbar::ImageScanner scanner;
  scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
  // The bytes as stored: zbar would otherwise guess a text encoding.
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  zbar::Image image(static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height),
                    "Y800", picture.gray.data(), picture.gray.size());
  scanner.scan(image);
  std::vector<std::string> found;
  for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol)
    found.push_back(symbol->get_type_name() + ":" + symbol->get_data());
  image.set_data(nullptr, 0);
  return found;
}

TEST_F(receiptTextWine, ThePrintedCodesScanAsTheirData) {
  const std::string url = "https://example.test/r/2027-0104-0042";
  const Bytes receipt = Printed({"PrintText \"TOTAL 16.24\\n\" 0",
                                 "PrintQrCode \"" + url + "\" 4 1",
                                 "PrintBarcode 67 \"200123451624\" 80 1",
                                 "PrintBarcode 73 \"R-2027/42\" 60 0",
                                 "PrintText \"Thank you\\n\" 0"});
  std::vector<std::string> found = Scanned(receipt);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"CODE-128:R-2027/42", "EAN-13:2001234516242",
                                             "QR-Code:" + url}));
  // The QR code stands between the two texts.
  const sim::RenderResult paper = sim::RenderReceipt(receipt);
  ASSERT_GE(paper.text.size(), 3u);
  EXPECT_EQ(paper.text.front(), "TOTAL 16.24");
  EXPECT_NE(paper.text[1].find("[QR"), std::string::npos) << paper.text[1];
  EXPECT_EQ(paper.text.back(), "Thank you");
}

TEST_F(receiptTextWine, CodesThatDoNotFitAreRefusedAndNothingIsQueued) {
  EXPECT_EQ(Call("PrintBarcode 67 \"2001234516243\" 80 1 => 255 error 13"), kFail);
  EXPECT_EQ(Call("PrintBarcode 73 \"ABCDEFGHIJKLM\" 80 1 => 255 error 122"), kFail);
  EXPECT_EQ(Call("PrintQrCode \"" + std::string(120, 'x') + "\" 9 1 => 255 error 122"), kFail);
  EXPECT_EQ(Call("PrintQrCode \"x\" 17 1 => 255 error 87"), kFail);
  EXPECT_EQ(Call("BeginPrint 0 => 255 error 232"), kFail);
}

}  // namespace
