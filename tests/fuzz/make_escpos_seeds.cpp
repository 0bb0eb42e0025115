// Writes the seed corpus of the renderer fuzzer: short byte streams of the
// kinds a host sends a receipt printer, each command the renderer knows at
// least once, with its parameters at their edges.
// Usage: tarvik_fuzz_escpos_seeds <output folder>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each value is cut to its low 8 bits, so 0xFA arrives as one byte, but 400 would silently become
// 0x90; a larger number has to be split by the caller, as Band does. Zeros are kept because bytes
// are appended one by one, whereas a plain string literal joined with + ends at its first zero.
std::string B(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Builds one ESC * image: five header bytes, then the column data. Modes from 32 up take three
// bytes a column, the others one. The column count goes low byte first: 400 is sent as 0x90, 1 and
// followed by 1200 data bytes. The fill steps by 37 modulo 256, so a long band also holds values
// such as 0x1B that must be consumed as image data, by count.
std::string Band(int columns, int mode) {
  const int perColumn = mode >= 32 ? 3 : 1;
  std::string s = B({0x1B, '*', mode, columns & 0xFF, columns >> 8});
  for (int i = 0; i < columns * perColumn; ++i) s += static_cast<char>(i * 37);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Each name becomes a file name, so it must be unique. Length bytes inside a seed are written by
  // hand and must follow its text: in "codes", 73, 6 announces the six characters of {BA{{1. Some
  // seeds break off on purpose: "short_image" keeps 9 of 20 bytes, and "codes" ends by announcing
  // 200 + 256 = 456 bytes that never come.
  const std::vector<std::pair<const char*, std::string>> seeds = {
      {"text", "Apples, loose\n  1.250 kg x 2.40/kg        3.00\n"},
      {"large", B({0x1D, '!', 0x11}) + "   TOTAL\n\r" + B({0x1B, '@'})},
      {"modes", B({0x1B, 'E', 1, 0x1B, '-', 2, 0x1B, '!', 0xB9}) + "Wg\n" +
                    B({0x1B, '!', 0, 0x1B, '-', '0'})},
      {"codepages", B({0x1B, 't', 0}) + "\xC9\xCD\xBB\x9B\n" + B({0x1B, 't', 16}) +
                        "\x80\x81\xE9\n" + B({0x1B, 't', 19, 0xD5, '\n', 0x1B, 't', 99})},
      {"align",
       B({0x1B, 'a', 1}) + "centre\n" + B({0x1B, 'a', '2'}) + "right\n" + B({0x1B, 'a', 7})},
      {"logo", B({0x1B, 'a', '1', 0x1B, '3', 0}) + Band(80, 33) + "\n" + Band(80, 33) + "\n" +
                   B({0x1B, '2'})},
      {"densities", Band(12, 0) + Band(12, 1) + Band(12, 32) + Band(400, 33) + "\n"},
      {"cuts", "A" + B({0x1B, 'i', 'B', 0x1B, 'm', 'C', 0x1D, 'V', 0, 'D', 0x1D, 'V', 66, 200, 0x1D,
                        'V', 9})},
      {"feeds", "A" + B({0x1B, 'd', 255, 'B', 0x1B, 'J', 0, 0x1B, '3', 255, '\n', 0x1B, 'd', 0})},
      {"drawer", B({0x1B, 'p', 0, 0x19, 0xFA, 0x1B, 'p', '1', 0xFF, 0xFF})},
      {"unknown", B({0x1B, 'Z', 0x1D, 'Q', 'x', 0x07, 0x00, 0x7F, 0x1B})},
      {"short_image", Band(5, 33).substr(0, 9)},
      {"status", "A" + B({0x10, 0x04, 1, 0x10, 0x04, 2, 'B', 0x10, 0x04, 3, 0x10, 0x04, 4, '\n',
                          0x10, 0x04, 9, 0x10, 0x04})},
      {"codes", B({0x1B, 'a', 1, 0x1D, 'h', 60, 0x1D, 'w', 2, 0x1D, 'H', 2, 0x1D, 'f', 0, 0x1D,
                    'k', 67, 12}) +
                    "400638133393" + B({0x1D, 'k', 73, 6}) + "{BA{{1" + B({0x1D, 'k', 2}) +
                    "96385074" + B({0, 0x1D, 'k', 73, 5}) + "{C" + B({12, 34, 56}) +
                    B({0x1D, '(', 'k', 4, 0, 49, 65, 50, 0, 0x1D, '(', 'k', 3, 0, 49, 67, 4, 0x1D,
                       '(', 'k', 3, 0, 49, 69, 49, 0x1D, '(', 'k', 8, 0, 49, 80, 48}) +
                    "https" + B({0x1D, '(', 'k', 3, 0, 49, 81, 48, 0x1D, '(', 'k', 3, 0, 50, 81,
                                 48, 0x1D, '(', 'k', 200, 1})},
      {"sale", B({0x1B, '@'}) + "HARBOUR MARKET\n" + B({0x1D, '!', 0x11}) + "TOTAL 4.85\n" +
                   B({0x1D, '!', 0}) + B({0x1D, 'V', 65, 3, 0x1B, 'p', '0', 0x8F, 0x9F}) +
                   "next\n" + B({0x1B, 'm'})},
  };
  for (const auto& [name, bytes] : seeds) {
    // Binary mode keeps each '\n' a single byte on Windows too. The folder must already exist,
    // since opening a file does not create it.
    std::ofstream out(dir + "/" + name + ".bin", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends here, because writing to an unopened stream leaves it in error.
    // Seeds written before the failure stay on disk.
    if (!out) {
      std::fprintf(stderr, "cannot write %s/%s.bin\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}
