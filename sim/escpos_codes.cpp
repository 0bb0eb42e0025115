/*
 * Turns the data of a barcode command into a row of modules, true for a bar and false for a space.
 * EncodeBarcode picks the symbology: Ean checks and completes the digits before DrawEan lays them
 * out, while Code128 collects symbol values and draws them only once the whole input is accepted.
 * A refused input therefore comes back with error set and no modules, though readable may already
 * hold part of a CODE128 text.
 */
#include "escpos_codes.h"

namespace sim::escpos {
namespace {

// EAN/UPC digit patterns, 7 modules each, bar = '1'. L (odd parity) for the
// left half; G (even) for EAN-13's left half where the first digit asks;
// R (the complement of L) for the right half.
const char* const kL[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                            "0110001", "0101111", "0111011", "0110111", "0001011"};
const char* const kG[10] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                            "0111001", "0000101", "0010001", "0001001", "0010111"};
// Which of EAN-13's left six digits use G, by its first digit.
const char* const kParity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                 "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

// CODE128 symbols 0-105, as the widths of bar, space, bar, space, bar, space.
const char* const kCode128[106] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232"};
// Seven widths rather than six: the extra one closes the code with a bar, 13 modules in all.
const char* const kCode128Stop = "2331112";

void AddPattern(std::vector<bool>& out, const char* bits) {
  for (const char* p = bits; *p; ++p) out.push_back(*p == '1');
}
// Widths alternate from a bar, so "212222" gives 11011001100. Six widths end in a space, which
// lets the next symbol start with a bar again.
void AddWidths(std::vector<bool>& out, const char* widths) {
  bool bar = true;
  for (const char* p = widths; *p; ++p, bar = !bar)
    for (int i = 0; i < *p - '0'; ++i) out.push_back(bar);
}

// Weights run 3, 1, 3, 1 from the rightmost digit, so the check digit itself must not be in the
// input. For "1234567" the sum is 21+6+15+4+9+2+3 = 60 and the result 0; the outer % 10 is what
// turns 10 into 0.
int CheckDigit(const std::string& digits) {
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i)
    sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
  return (10 - sum % 10) % 10;
}

// EAN-13 (13 digits), or EAN-8 (8), check digit last.
void DrawEan(Barcode& code, const std::string& digits) {
  AddPattern(code.modules, "101");
  if (digits.size() == 13) {
    // The first of 13 digits gets no pattern of its own; it shows only in the L/G choice for the
    // next six.
    const char* parity = kParity[digits[0] - '0'];
    for (int i = 1; i <= 6; ++i)
      AddPattern(code.modules, (parity[i - 1] == 'G' ? kG : kL)[digits[static_cast<size_t>(i)] - '0']);
  } else {
    for (int i = 0; i < 4; ++i) AddPattern(code.modules, kL[digits[static_cast<size_t>(i)] - '0']);
  }
  AddPattern(code.modules, "01010");
  // The right half starts after the digits already used: seven for EAN-13 (one as parity, six
  // drawn), four for EAN-8.
  const size_t from = digits.size() == 13 ? 7 : 4;
  for (size_t i = from; i < digits.size(); ++i) {
    const char* l = kL[digits[i] - '0'];
    for (const char* p = l; *p; ++p) code.modules.push_back(*p == '0');  // R: L inverted
  }
  AddPattern(code.modules, "101");
}

// digitsWanted counts the check digit. Data may leave it out, in which case it is computed, or
// include it, in which case it must match. The digit test comes first because CheckDigit and the
// pattern tables index by c - '0'.
Barcode Ean(const char* name, size_t digitsWanted, const uint8_t* data, size_t n) {
  Barcode code;
  code.name = name;
  std::string digits(reinterpret_cast<const char*>(data), n);
  for (char c : digits)
    if (c < '0' || c > '9') {
      code.error = "a byte that is no digit";
      return code;
    }
  if (digits.size() != digitsWanted - 1 && digits.size() != digitsWanted) {
    code.error = std::to_string(digits.size()) + " digits";
    return code;
  }
  const std::string body = digits.substr(0, digitsWanted - 1);
  const char check = static_cast<char>('0' + CheckDigit(body));
  if (digits.size() == digitsWanted && digits.back() != check) {
    code.error = std::string("check digit ") + digits.back() + ", not " + check;
    return code;
  }
  // For UPC-A this text keeps its 12 digits; the added 0 goes only to DrawEan, where it selects
  // the all-L parity, and it would not change the check digit.
  code.readable = body + check;
  // UPC-A is EAN-13 with a leading 0.
  DrawEan(code, digitsWanted == 12 ? "0" + code.readable : code.readable);
  return code;
}

Barcode Code128(const uint8_t* data, size_t n) {
  Barcode code;
  code.name = "CODE128";
  std::vector<int> values;
  int set = 0;  // 'A', 'B', 'C' once chosen
  size_t i = 0;
  while (i < n) {
    // No code set takes a bare '{' as data: it always opens a two-byte selector, and "{{" stands
    // for the character itself.
    if (data[i] == '{') {
      if (i + 1 >= n) {
        code.error = "a '{' at the end";
        return code;
      }
      const uint8_t what = data[i + 1];
      i += 2;
      if (what == 'A' || what == 'B' || what == 'C') {
        // The first selector yields a start symbol (103, 104 or 105 for A, B or C); a later one
        // yields the switch symbol 101, 100 or 99.
        const int value = set == 0 ? 103 + (what - 'A') : what == 'A' ? 101 : what == 'B' ? 100 : 99;
        // A code set named twice in a row changes nothing.
        if (set != what) values.push_back(value);
        set = what;
      } else if (what == '{' && set != 0) {
        if (set == 'C') {
          code.error = "'{' in code set C";
          return code;
        }
        values.push_back('{' - 32);
        code.readable += '{';
      } else {
        code.error = std::string("selector {") + static_cast<char>(what) + " not drawn";
        return code;
      }
      continue;
    }
    // Without a start symbol the values that follow would have no code set to be read in.
    if (set == 0) {
      code.error = "data do not start with {A, {B or {C";
      return code;
    }
    const uint8_t c = data[i];
    if (set == 'C') {
      if (c > 99) {
        // The printer takes each pair of digits as one byte, 0 to 99.
        code.error = "code set C takes bytes 0 to 99";
        return code;
      }
      values.push_back(c);
      // Both digits are written even below 10, so byte 5 reads as "05".
      code.readable += static_cast<char>('0' + c / 10);
      code.readable += static_cast<char>('0' + c % 10);
    } else if (set == 'B') {
      if (c < 32 || c > 127) {
        code.error = "a byte code set B lacks";
        return code;
      }
      values.push_back(c - 32);
      code.readable += static_cast<char>(c);
    } else {  // A: upper case, digits and controls
      if (c > 95) {
        code.error = "a byte code set A lacks";
        return code;
      }
      // Set A puts the controls after the printable characters: byte 0 becomes 64 and byte 31
      // becomes 95, while a space becomes 0.
      values.push_back(c < 32 ? c + 64 : c - 32);
      if (c >= 32) code.readable += static_cast<char>(c);
    }
    ++i;
  }
  // A single value is just the start symbol, with nothing to encode.
  if (values.empty() || (values.size() == 1)) {
    code.error = "no data";
    return code;
  }
  // The start symbol counts once, and each later value is weighted by its position from 1. "{BA"
  // gives 104 and 33, so the check symbol is (104 + 33) % 103 = 34.
  int sum = values[0];
  for (size_t k = 1; k < values.size(); ++k) sum += values[k] * static_cast<int>(k);
  values.push_back(sum % 103);
  for (int v : values) AddWidths(code.modules, kCode128[v]);
  AddWidths(code.modules, kCode128Stop);
  return code;
}

}  // namespace

// Most symbologies answer to two values of m, handled alike here because the data length arrives
// as n either way. A type that is not drawn still gets a name, along with its error.
Barcode EncodeBarcode(int m, const uint8_t* data, size_t n) {
  switch (m) {
    case 0:
    case 65: return Ean("UPC-A", 12, data, n);
    case 2:
    case 67: return Ean("EAN-13", 13, data, n);
    case 3:
    case 68: return Ean("EAN-8", 8, data, n);
    case 73: return Code128(data, n);
    default: {
      Barcode code;
      code.name = "barcode type " + std::to_string(m);
      code.error = "a symbology the simulated printer does not draw";
      return code;
    }
  }
}

}  // namespace sim::escpos
