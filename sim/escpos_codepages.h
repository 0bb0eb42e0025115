// The code pages the simulated printer reads bytes 0x80-0xFF in (ESC t n,
// numbered as most ESC/POS printers number them),
// and the UTF-8 its text record is written in.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim::escpos {

// The high half (0x80-0xFF) of a code page, as Unicode; 0 where the page
// defines nothing.
using HighHalf = std::array<uint32_t, 128>;

struct CodePageName {
  int n;             // ESC t n
  const char* name;  // iconv's name; null: built in
  const char* label;
};

// The page ESC t n selects; null for an n no page has.
const CodePageName* FindCodePage(int n);
// Windows-1252 is built in; the others come from glibc's iconv, read once per
// process (all 0 when iconv does not know the page). Safe from any thread.
const HighHalf& HighHalfOf(int codePage);
// A page's high half by its iconv name, all 0 when the page is unknown:
// read from glibc's iconv natively (escpos_codepages_iconv.cpp), from tables
// iconv made at build time in the virtual-terminal DLL (virtual/).
HighHalf ReadHighHalf(const char* iconvName);
// What a printable byte means in a code page; 0 where it means nothing.
uint32_t CodePoint(uint8_t byte, int codePage);
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace sim::escpos
