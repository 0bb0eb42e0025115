// The printer tables the DLL carries, held to glibc's iconv (the tables were
// generated from another source, Python's codecs), and the conversion of a
// host's UTF-8 and UTF-16 into them.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "printer/code_pages.h"

namespace {

using printer_text::CodePageTable;
using printer_text::Converted;

// What a byte of the high half means to iconv; 0 where iconv refuses it.
uint32_t IconvCodePoint(int codePage, uint8_t byte) {
  // The name is built from the number, so 437 asks iconv for "CP437".
  const std::string name = "CP" + std::to_string(codePage);
  // iconv_open takes the target first and the source second. Naming the byte order in UTF-32LE
  // keeps a byte order mark out of the output, so one character is exactly four bytes.
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << name;
  // EXPECT_NE records the failure but does not stop, so the function leaves here before the
  // invalid descriptor can reach iconv or iconv_close.
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in = static_cast<char>(byte);
  // Room for two code points: a byte that gave two characters would leave outLeft at 0, not 4, and
  // count as refused.
  unsigned char out[8] = {};
  char* inp = &in;
  char* outp = reinterpret_cast<char*>(out);
  size_t inLeft = 1, outLeft = sizeof out;
  // Stays 0 unless both calls succeed with one character, so a table must hold 0 for a byte that
  // iconv does not map.
  uint32_t cp = 0;
  // glibc's 1258 holds a letter back until it knows no combining mark
  // follows: the second call lets it go.
  if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) &&
      iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<size_t>(-1) && outLeft == 4)
    cp = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
  iconv_close(cd);
  return cp;
}

TEST(CodePageTables, EveryTableIsTheCodePagesUnicodeMapping) {
  // Sixteen is also the number of rows in the next test's list, so a table added later has to be
  // entered there too.
  ASSERT_EQ(printer_text::kCodePageTableCount, 16u);
  for (size_t t = 0; t < printer_text::kCodePageTableCount; ++t) {
    const CodePageTable& table = printer_text::kCodePageTables[t];
    // Entry i stands for byte 0x80 + i: the euro sign at 0xD5 in 858 is high[0x55]. Each byte gets
    // a new converter, so no held letter carries over to the next.
    for (int i = 0; i < 128; ++i)
      EXPECT_EQ(table.high[i], IconvCodePoint(table.codePage, static_cast<uint8_t>(0x80 + i)))
          << "code page " << table.codePage << " byte 0x" << std::hex << 0x80 + i;
  }
}

// The ESC t numbers most ESC/POS printers give these tables.
TEST(CodePageTables, EachTableHasItsCommonEscPosNumber) {
  const struct {
    int codePage, n;
  } numbers[] = {{437, 0},   {850, 2},   {852, 18},  {857, 13},  {858, 19},  {860, 3},
                 {863, 4},   {865, 5},   {866, 17},  {1250, 45}, {1251, 46}, {1252, 16},
                 {1253, 47}, {1254, 48}, {1257, 51}, {1258, 52}};
  for (const auto& number : numbers) {
    const CodePageTable* table = printer_text::FindCodePageTable(number.codePage);
    // Stops the test before a null table is read on the next line.
    ASSERT_NE(table, nullptr) << number.codePage;
    EXPECT_EQ(table->escPosTable, number.n) << number.codePage;
  }
  // A number without a table gives null, not a substitute, even where it names a real code page
  // such as 932 or 1255.
  for (int none : {0, 1, 932, 1255, 65001, -1}) EXPECT_EQ(printer_text::FindCodePageTable(none), nullptr);
}

// Converts through a 64-byte area and returns the bytes written, with the full outcome in
// `result`. The code page must have a table, as the lookup is dereferenced unchecked.
std::string Utf8Into(int codePage, const std::string& text, Converted* result) {
  char out[64] = {};
  *result = printer_text::ConvertUtf8(text.c_str(), *printer_text::FindCodePageTable(codePage),
                                      out, sizeof out);
  // The length counts the whole text even when it exceeds the area, so it is capped before the
  // buffer is read. Refused text gives an empty string.
  return std::string(out, result->valid ? std::min(result->length, sizeof out) : 0);
}

TEST(CodePageConversion, Utf8BecomesTheTablesBytes) {
  // `missing` counts characters, not bytes: the two-byte С and the four-byte emoji each become one
  // '?', which makes 2. Literals are split before a letter such as "e", which would otherwise be
  // read as another digit of the hex escape.
  const struct {
    int codePage;
    const char* utf8;
    std::string bytes;
    size_t missing;
  } cases[] = {
      {858, "2,40 \xE2\x82\xAC", "2,40 \xD5", 0},                         // € in 858
      {1252, "2,40 \xE2\x82\xAC", "2,40 \x80", 0},                        // € in 1252
      {437, "2,40 \xE2\x82\xAC", "2,40 ?", 1},                            // 437 has no €
      {850, "Gr\xC3\xBC\xC3\x9F" "e", "Gr\x81\xE1" "e", 0},               // Grüße
      {852, "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", "Za\xBE\xA2\x88\x86", 0},  // Zażółć
      {1250, "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", "\x8Elu\x9Dou\xE8k\xFD", 0},  // Žluťoučký
      {857, "\xC4\x9F\xC3\xBC\xC5\x9F\xC4\xB1", "\xA7\x81\x9F\x8D", 0},    // ğüşı
      {1254, "\xC4\x9F\xC3\xBC\xC5\x9F\xC4\xB1", "\xF0\xFC\xFE\xFD", 0},   // ğüşı
      {1253, "\xCE\x95\xCF\x85\xCF\x87\xCE\xB1\xCF\x81\xCE\xB9\xCF\x83\xCF\x84\xCF\x8E",
       "\xC5\xF5\xF7\xE1\xF1\xE9\xF3\xF4\xFE", 0},                        // Ευχαριστώ
      {866, "\xD0\xA1\xD0\xBF\xD0\xB0\xD1\x81\xD0\xB8\xD0\xB1\xD0\xBE",
       "\x91\xAF\xA0\xE1\xA8\xA1\xAE", 0},                                // Спасибо
      {1251, "\xD0\xA1\xD0\xBF\xD0\xB0\xD1\x81\xD0\xB8\xD0\xB1\xD0\xBE",
       "\xD1\xEF\xE0\xF1\xE8\xE1\xEE", 0},                                // Спасибо
      {1252, "\xD0\xA1\xF0\x9F\x98\x80x", "??x", 2},                      // С and an emoji
      {437, "a\tb\n", "a\tb\n", 0},                                       // controls as given
  };
  for (const auto& c : cases) {
    Converted result;
    EXPECT_EQ(Utf8Into(c.codePage, c.utf8, &result), c.bytes) << c.codePage << " " << c.utf8;
    EXPECT_TRUE(result.valid) << c.utf8;
    EXPECT_EQ(result.missing, c.missing) << c.utf8;
  }
}

TEST(CodePageConversion, MalformedUtf8IsRefusedWhole) {
  // In order: a stray continuation byte, a lead byte without its continuation, two overlong forms,
  // an encoded surrogate, a value above U+10FFFF, two bytes that never occur in UTF-8, and
  // three-byte sequences cut short by the end or by a letter. "ok " shows that a good beginning
  // does not save the text.
  for (const char* bad : {"\x80", "a\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "ok \xE2\x82",
                          "\xE2\x82" "A"}) {
    Converted result;
    Utf8Into(1252, bad, &result);
    EXPECT_FALSE(result.valid) << testing::PrintToString(std::string(bad));
  }
}

TEST(CodePageConversion, Utf16PairsAndLoneSurrogates) {
  const CodePageTable& table = *printer_text::FindCodePageTable(1252);
  const struct {
    // No length is passed to the converter, so each list carries its own closing 0. The pair D83D
    // DE00 is U+1F600, which 1252 lacks: one '?' and one missing.
    std::vector<uint16_t> units;
    bool valid;
    std::string bytes;
    size_t missing;
  } cases[] = {
      {{0x47, 0x72, 0xFC, 0xDF, 0x65, 0x20, 0x20AC, 0}, true, "Gr\xFC\xDF" "e \x80", 0},
      {{0xD83D, 0xDE00, 0x21, 0}, true, "?!", 1},  // one character from a pair
      {{0xD83D, 0x21, 0}, false, "", 0},           // high surrogate alone
      {{0x21, 0xDE00, 0}, false, "", 0},           // low surrogate alone
      {{0xD83D, 0}, false, "", 0},                 // cut short by the end
  };
  for (const auto& c : cases) {
    char out[16] = {};
    const Converted result = printer_text::ConvertUtf16(c.units.data(), table, out, sizeof out);
    EXPECT_EQ(result.valid, c.valid) << c.bytes;
    // For refused text only `valid` is checked; the length and the bytes are left unexamined.
    if (!c.valid) continue;
    EXPECT_EQ(std::string(out, result.length), c.bytes);
    EXPECT_EQ(result.missing, c.missing);
  }
}

TEST(CodePageConversion, ALongTextIsCountedButNotWrittenPastTheArea) {
  const std::string text(100, 'x');
  // Ten bytes, of which the converter is told of eight. The last two keep 0x55, which differs from
  // both 'x' and 0, so a write or a terminator past the area would show.
  char out[10];
  std::memset(out, 0x55, sizeof out);
  const Converted result = printer_text::ConvertUtf8(
      text.c_str(), *printer_text::FindCodePageTable(437), out, 8);
  // The full length is reported although only eight bytes fit, so a caller can tell that its area
  // was too small.
  EXPECT_EQ(result.length, 100u);
  EXPECT_EQ(out[8], 0x55);
  EXPECT_EQ(out[9], 0x55);
}

}  // namespace
