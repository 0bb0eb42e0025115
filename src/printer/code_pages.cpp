/*
 * Turns zero-terminated UTF-8 or UTF-16 text into single printer bytes, using a table picked by
 * code page number. Both converters decode one code point at a time and hand it to a Writer, which
 * looks up its byte, stores it while there is room and goes on counting after that. The first
 * malformed sequence ends the conversion with an invalid result in place of the counts so far.
 */
#include "printer/code_pages.h"

namespace printer_text {

// Variadic, so that the comma-separated code points of a row arrive together as the initializer of
// `high`; a row with fewer than 128 would still compile, its last entries 0.
#define TARVIK_CODE_PAGE(codePage, n, ...) {codePage, n, {__VA_ARGS__}},
const CodePageTable kCodePageTables[] = {
#include "printer/code_page_tables.inc"
};
#undef TARVIK_CODE_PAGE
const size_t kCodePageTableCount = sizeof kCodePageTables / sizeof kCodePageTables[0];

const CodePageTable* FindCodePageTable(int codePage) {
  for (size_t i = 0; i < kCodePageTableCount; ++i)
    if (kCodePageTables[i].codePage == codePage) return &kCodePageTables[i];
  return nullptr;
}

namespace {

const uint32_t kNoCharacter = 0xFFFFFFFFu;

// The byte of `codePoint` in `table`; 0 when the table lacks it.
unsigned char ByteOf(uint32_t codePoint, const CodePageTable& table) {
  if (codePoint < 0x80) return static_cast<unsigned char>(codePoint);
  // Entries are 16 bits wide, so a code point past U+FFFF matches none and counts as missing.
  // Undefined entries are 0 and cannot match either, since codePoint is at least 0x80 here.
  for (unsigned i = 0; i < 128; ++i)
    if (table.high[i] == codePoint) return static_cast<unsigned char>(0x80 + i);
  return 0;
}

class Writer {
 public:
  Writer(const CodePageTable& table, char* out, size_t capacity)
      : table_(table), out_(out), capacity_(capacity) {}
  void Put(uint32_t codePoint) {
    unsigned char byte = ByteOf(codePoint, table_);
    // 0 can mean "missing" because both converters stop at the terminating zero and never put
    // U+0000.
    if (byte == 0) {
      byte = '?';
      ++result_.missing;
    }
    if (result_.length < capacity_) out_[result_.length] = static_cast<char>(byte);
    ++result_.length;
  }
  Converted Invalid() {
    Converted invalid;
    invalid.valid = false;
    return invalid;
  }
  Converted Done() const { return result_; }

 private:
  const CodePageTable& table_;
  char* out_;
  size_t capacity_;
  Converted result_;
};

// The code point of the UTF-8 sequence at `*p`, moving past it;
// kNoCharacter when it is not well-formed.
uint32_t NextUtf8(const unsigned char*& p) {
  const unsigned char lead = *p++;
  if (lead < 0x80) return lead;
  int more;
  uint32_t value, least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, value = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, value = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, value = lead & 0x07u, least = 0x10000;
  } else {
    return kNoCharacter;  // a continuation byte first, C0/C1 (overlong), or F5-FF
  }
  for (int i = 0; i < more; ++i) {
    if ((*p & 0xC0) != 0x80) return kNoCharacter;  // the zero at the end stops here too
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = value << 6 | (*p++ & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return kNoCharacter;
  return value;
}

}  // namespace

Converted ConvertUtf8(const char* text, const CodePageTable& table, char* out, size_t capacity) {
  Writer writer(table, out, capacity);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    const uint32_t codePoint = NextUtf8(p);
    if (codePoint == kNoCharacter) return writer.Invalid();
    writer.Put(codePoint);
  }
  return writer.Done();
}

Converted ConvertUtf16(const uint16_t* units, const CodePageTable& table, char* out,
                       size_t capacity) {
  Writer writer(table, out, capacity);
  for (const uint16_t* p = units; *p; ++p) {
    uint32_t codePoint = *p;
    if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) return writer.Invalid();
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
      // Reading p[1] stays inside the text: after a final high surrogate it is the terminator,
      // which fails the range check. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      const uint32_t low = p[1];
      if (low < 0xDC00 || low > 0xDFFF) return writer.Invalid();
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
      ++p;
    }
    writer.Put(codePoint);
  }
  return writer.Done();
}

}  // namespace printer_text
