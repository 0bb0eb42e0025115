// Writes the seed corpus of the bitmap fuzzers: small BMP files, most of them
// valid 1-bit images on the band and row-group edges, a few colour files, and
// a handful of hostile ones that start the fuzzer next to the loader's and the
// job's refusals. Every file keeps bytes 6 to 9 (the reserved fields, which
// the fuzzers read as their control bytes) at 0 unless it sets them on
// purpose.
//
// Usage: tarvik_fuzz_seeds <output folder>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Image {
  int32_t width = 8;
  int32_t height = 24;
  uint16_t bitCount = 1;
  uint32_t infoSize = 40;  // 40, 108 or 124
  uint32_t colours = 0;    // entries in the colour table; 0: the depth's default
  uint32_t storedClrUsed = 0;
  uint32_t gap = 0;         // bytes between the colour table and the pixels
  int64_t stride = -1;      // -1: the 4-byte padded row length
  int64_t sizeImage = -1;   // -1: stride x rows
  bool topDown = false;     // store a negative height
  bool whiteFirst = false;  // the colour table's ramp runs from white to black
  uint32_t compression = 0;
};

uint32_t DefaultColours(uint16_t bitCount) {
  return bitCount == 1 ? 2 : bitCount == 4 ? 16 : bitCount == 8 ? 256 : 0;
}

Bytes Make(const Image& im) {
  const uint32_t rows = static_cast<uint32_t>(im.height < 0 ? -int64_t(im.height) : im.height);
  const uint64_t bitsPerRow = uint64_t(im.width > 0 ? im.width : 0) * im.bitCount;
  const uint64_t stride = im.stride >= 0 ? uint64_t(im.stride) : (bitsPerRow + 31) / 32 * 4;
  const uint32_t colours = im.colours ? im.colours : DefaultColours(im.bitCount);
  const uint32_t tableAt = 14 + im.infoSize;
  const uint32_t bitsAt = tableAt + 4 * colours + im.gap;
  const uint64_t pixels = stride * rows;

  Bytes b(bitsAt + pixels, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, bitsAt);
  Put32(b, 14, im.infoSize);
  Put32(b, 18, static_cast<uint32_t>(im.width));
  Put32(b, 22, static_cast<uint32_t>(im.topDown ? -int64_t(rows) : int64_t(rows)));
  Put16(b, 26, 1);
  Put16(b, 28, im.bitCount);
  Put32(b, 30, im.compression);
  Put32(b, 34, static_cast<uint32_t>(im.sizeImage >= 0 ? uint64_t(im.sizeImage) : pixels));
  Put32(b, 38, 2835);
  Put32(b, 42, 2835);
  Put32(b, 46, im.storedClrUsed);
  // A grey ramp; entry 0 black, as a standard monochrome file has it.
  for (uint32_t i = 0; i < colours; ++i) {
    uint8_t level = static_cast<uint8_t>(colours > 1 ? i * 255 / (colours - 1) : 0);
    if (im.whiteFirst) level = static_cast<uint8_t>(255 - level);
    b[tableAt + 4 * i] = b[tableAt + 4 * i + 1] = b[tableAt + 4 * i + 2] = level;
  }
  // The gap holds a pattern that would show up in the print if it were taken
  // for pixels.
  for (uint32_t i = 0; i < im.gap; ++i) b[bitsAt - im.gap + i] = 0x5A;
  // Diagonal stripes and a frame: every band row and column differs, so a
  // transposed or shifted band shows.
  for (uint32_t y = 0; y < rows; ++y)
    for (uint64_t x = 0; x < stride; ++x) {
      uint8_t v = static_cast<uint8_t>(((y * 3 + x * 7) & 0xFF) ^ (y % 5 == 0 ? 0xFF : 0x00));
      if (y == 0 || y + 1 == rows || x == 0) v = 0x00;  // black frame
      b[bitsAt + y * stride + x] = v;
    }
  return b;
}

bool Write(const std::string& folder, const std::string& name, const Bytes& bytes) {
  std::string path = folder + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  bool ok = true;
  auto emit = [&](const std::string& name, const Bytes& bytes) {
    ok = Write(out, name, bytes) && ok;
  };

  // 1-bit images: widths on the byte and 4-byte group edges up to the 384 dots
  // the printer takes, heights around one and two bands.
  const int widths[] = {1,  2,  7,  8,  9,   15,  16,  17,  24,  25,  31,  32,  33,
                        48, 63, 64, 65, 100, 127, 128, 129, 255, 256, 257, 383, 384};
  const int heights[] = {1, 23, 24, 25, 48};
  for (int w : widths)
    for (int h : heights) {
      Image im;
      im.width = w;
      im.height = h;
      emit("mono_w" + std::to_string(w) + "_h" + std::to_string(h) + ".bmp", Make(im));
    }
  // Final bands of every class: with and without the line-spacing commands.
  for (int h : {8, 9, 16, 17, 33, 41}) {
    Image im;
    im.width = 40;
    im.height = h;
    emit("mono_w40_h" + std::to_string(h) + ".bmp", Make(im));
  }

  // Header variants: longer info headers, stored colour counts, gaps before
  // the pixels, and the stored sizes the job derives its stride from.
  for (uint32_t infoSize : {40u, 108u, 124u})
    for (uint32_t gap : {0u, 2u, 66u}) {
      Image im;
      im.width = 20;
      im.height = 25;
      im.infoSize = infoSize;
      im.gap = gap;
      emit("mono_info" + std::to_string(infoSize) + "_gap" + std::to_string(gap) + ".bmp",
           Make(im));
    }
  for (uint32_t clrUsed : {1u, 2u, 16u, 256u}) {
    Image im;
    im.width = 12;
    im.height = 24;
    im.colours = clrUsed;
    im.storedClrUsed = clrUsed;
    emit("mono_clrused" + std::to_string(clrUsed) + ".bmp", Make(im));
  }
  {
    Image im;  // rows stored unpadded, one byte each
    im.width = 8;
    im.height = 30;
    im.stride = 1;
    emit("mono_unpadded_w8.bmp", Make(im));
    im.width = 12;
    im.stride = 2;
    emit("mono_unpadded_w12.bmp", Make(im));
  }
  {
    Image im;  // wider rows than the width needs: the extra bytes print
    im.width = 8;
    im.height = 24;
    im.stride = 8;
    emit("mono_wide_stride.bmp", Make(im));
  }
  {
    Image im;  // no stored size: the rows take the format's length
    im.width = 16;
    im.height = 50;
    im.sizeImage = 0;
    emit("mono_sizeimage0.bmp", Make(im));
    for (int w : {384, 385, 512}) {  // the widest that prints, and two that do not
      im.width = w;
      im.height = 24;
      emit("mono_sizeimage0_w" + std::to_string(w) + ".bmp", Make(im));
    }
  }
  {
    Image im;  // white first in the colour table: a stored 1 bit is the dot
    im.width = 40;
    im.height = 25;
    im.whiteFirst = true;
    emit("mono_white_first.bmp", Make(im));
    im.infoSize = 124;
    im.sizeImage = 0;
    emit("mono_white_first_info124_size0.bmp", Make(im));
  }
  for (uint32_t compression : {1u, 3u, 5u}) {
    Image im;  // marked compressed: refused
    im.width = 32;
    im.height = 24;
    im.compression = compression;
    emit("mono_compression" + std::to_string(compression) + ".bmp", Make(im));
  }
  {
    Image im;  // a stored size with a remainder over the rows
    im.width = 16;
    im.height = 24;
    im.sizeImage = 24 * 4 + 3;
    emit("mono_sizeimage_remainder.bmp", Make(im));
  }

  // Colour files: they load, and the job refuses them.
  for (uint16_t depth : {4, 8, 24, 32}) {
    Image im;
    im.width = 10;
    im.height = 6;
    im.bitCount = depth;
    emit("colour_" + std::to_string(depth) + "bit.bmp", Make(im));
  }

  // Hostile files, one refusal each.
  {
    Image im;
    im.width = 392;  // 49-byte rows: one byte over the printer's width
    im.height = 3;
    emit("hostile_stride49.bmp", Make(im));
  }
  {
    Image im;
    im.width = 16;
    im.height = 5;
    im.topDown = true;
    emit("hostile_topdown.bmp", Make(im));
  }
  {
    Image im;
    im.width = 16;
    im.height = 0;
    emit("hostile_height0.bmp", Make(im));
    im.height = 4;
    im.width = -16;
    im.stride = 4;
    emit("hostile_width_negative.bmp", Make(im));
  }
  {
    Image im;  // claims far more rows than the file holds
    im.width = 32;
    im.height = 4;
    Bytes b = Make(im);
    Put32(b, 22, 0x00100000);
    Put32(b, 34, 4 * 0x00100000);
    emit("hostile_rows_past_end.bmp", b);
  }
  {
    Image im;  // stride 0 and enough bands of framing to pass the output buffer
    im.width = 8;
    im.height = 24 * 71429;
    im.stride = 0;
    im.sizeImage = 0;
    emit("hostile_output_too_large.bmp", Make(im));
  }
  {
    Image im;
    im.width = 8;
    im.height = 2;
    Bytes b = Make(im);
    Put32(b, 14, 0xFFFFFFFFu);  // info header past the block
    emit("hostile_infosize_huge.bmp", b);
    Put32(b, 14, 12);  // a core header: too short for the 40 bytes read
    emit("hostile_infosize12.bmp", b);
    Put32(b, 14, 40);
    Put32(b, 46, 0x40000000u);  // colour table past the block (and past 32 bits x 4)
    emit("hostile_clrused_huge.bmp", b);
    Put32(b, 46, 0);
    Put32(b, 10, 0xFFFFFFF0u);  // bfOffBits far behind the file's end
    emit("hostile_offbits_past_end.bmp", b);
    emit("hostile_truncated_header.bmp", Bytes(b.begin(), b.begin() + 40));
    emit("hostile_file_header_only.bmp", Bytes(b.begin(), b.begin() + 14));
    emit("hostile_13_bytes.bmp", Bytes(b.begin(), b.begin() + 13));
    Bytes png = b;
    png[0] = 0x89;
    png[1] = 'P';
    emit("hostile_not_bm.bmp", png);
  }
  return ok ? 0 : 1;
}
