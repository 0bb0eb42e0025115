/*
 * Translates the simulated printer's bytes into Unicode and writes code points out as UTF-8.
 * CodePoint passes bytes below 0x80 through unchanged and looks the rest up in a 128-entry table,
 * which HighHalfOf builds on first use and keeps for the life of the process.
 */
#include "escpos_codepages.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace sim::escpos {
namespace {

// 0x80-0x9F of Windows-1252; 0 where the code page defines nothing.
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// A null name marks the page HighHalfOf builds with Windows1252 instead of ReadHighHalf.
constexpr CodePageName kCodePages[] = {
    {0, "CP437", "437"},    {2, "CP850", "850"},    {3, "CP860", "860"},
    {4, "CP863", "863"},    {5, "CP865", "865"},    {13, "CP857", "857"},
    {16, nullptr, "1252"},  {17, "CP866", "866"},   {18, "CP852", "852"},
    {19, "CP858", "858"},   {45, "CP1250", "1250"}, {46, "CP1251", "1251"},
    {47, "CP1253", "1253"}, {48, "CP1254", "1254"}, {51, "CP1257", "1257"},
    {52, "CP1258", "1258"},
};

HighHalf Windows1252() {
  HighHalf high{};
  // From 0xA0 up each byte is its own code point, so index 32 gives 0xA0.
  for (int i = 0; i < 128; ++i) high[i] = i < 32 ? kCp1252High[i] : static_cast<uint32_t>(0x80 + i);
  return high;
}

}  // namespace

const CodePageName* FindCodePage(int n) {
  for (const CodePageName& page : kCodePages)
    if (page.n == n) return &page;
  return nullptr;
}

const HighHalf& HighHalfOf(int codePage) {
  static std::mutex mutex;
  static std::unordered_map<int, std::unique_ptr<HighHalf>> pages;
  std::lock_guard<std::mutex> lock(mutex);
  // A new number gets a null slot here, filled below under the same lock. The returned reference
  // stays good after unlocking, since no table is erased or rewritten and a rehash moves only the
  // pointers.
  std::unique_ptr<HighHalf>& page = pages[codePage];
  if (!page) {
    const CodePageName* known = FindCodePage(codePage);
    // A number missing from kCodePages also gets the Windows-1252 table.
    page =
        std::make_unique<HighHalf>(known && known->name ? ReadHighHalf(known->name) : Windows1252());
  }
  return *page;
}

// What a printable byte means in a code page; 0 where it means nothing.
uint32_t CodePoint(uint8_t byte, int codePage) {
  if (byte < 0x80) return byte;
  return HighHalfOf(codePage)[byte - 0x80];
}

// U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace sim::escpos
