// Code pages from the tables iconv gave at build time (baked.h): the
// virtual-terminal DLL's stand-in for sim/escpos_codepages_iconv.cpp.
#include <cstring>

#include "baked.h"
#include "escpos_codepages.h"

namespace sim::escpos {

HighHalf ReadHighHalf(const char* name) {
  for (size_t i = 0; i < tarvik::vt::baked::kPageCount; ++i)
    if (std::strcmp(tarvik::vt::baked::kPages[i].iconvName, name) == 0)
      return tarvik::vt::baked::kPages[i].high;
  return HighHalf{};
}

}  // namespace sim::escpos
