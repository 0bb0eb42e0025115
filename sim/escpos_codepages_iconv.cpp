#include <iconv.h>

#include "escpos_codepages.h"

namespace sim::escpos {

HighHalf ReadHighHalf(const char* name) {
  HighHalf high{};
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return high;
  for (int i = 0; i < 128; ++i) {
    char in = static_cast<char>(0x80 + i);
    unsigned char out[8] = {};
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // 1258 holds a letter back until it knows no combining mark follows:
    // the second call lets it go.
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) &&
        iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<size_t>(-1) && outLeft == 4)
      high[i] = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
  }
  iconv_close(cd);
  return high;
}

}  // namespace sim::escpos
