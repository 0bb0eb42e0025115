// The printer's character tables the library converts host text into, and
// the conversion itself (UTF-8 or UTF-16 in, one byte a character out). The
// tables are the library's own (code_page_tables.inc, generated): the DLL
// asks Windows for no conversion, so the bytes do not depend on the till's
// installed code pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace printer_text {

struct CodePageTable {
  int codePage;         // Windows code page number
  int escPosTable;      // n of ESC t n
  uint16_t high[128];   // bytes 0x80-0xFF as Unicode; 0: undefined
};

// The tables offered, in the order of code_page_tables.inc.
extern const CodePageTable kCodePageTables[];
extern const size_t kCodePageTableCount;

// The table of a Windows code page; null when none is offered.
const CodePageTable* FindCodePageTable(int codePage);

// What a conversion gave.
struct Converted {
  bool valid = true;     // false: not well-formed UTF-8 / UTF-16 (nothing written)
  size_t length = 0;     // bytes written (or that would be, past `capacity`)
  size_t missing = 0;    // characters the table lacks, written as '?'
};

// Converts zero-terminated UTF-8 (`text`) or UTF-16 (`units`) into `table`,
// writing at most `capacity` bytes to `out` and counting the rest in
// `length`. Below U+0080 a character is its own byte, controls included, as
// PrintText sends them. Refused as invalid: overlong forms, surrogates or
// values past U+10FFFF in UTF-8, a sequence cut short, a lone surrogate in
// UTF-16.
Converted ConvertUtf8(const char* text, const CodePageTable& table, char* out, size_t capacity);
Converted ConvertUtf16(const uint16_t* units, const CodePageTable& table, char* out,
                       size_t capacity);

}  // namespace printer_text
