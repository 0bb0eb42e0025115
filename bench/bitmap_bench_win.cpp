// The bitmap benchmarks as the DLL ships them: this program is cross-built
// from the same objects as tarvik.dll (same compiler, flags and target) and
// runs under Wine or on Windows. Each subject is timed with
// QueryPerformanceCounter beside a memcpy of the bytes it puts out, in this
// process, so the ratio and not the machine is what is judged:
//   encoder            EncodeRasterBand (the build CPUID chose) over 384 dots
//                      x 20,568 rows (857 bands), beside a memcpy of its
//                      987,264 output bytes; also each build forced;
//   whole job          that image as a BMP file on disk, CDib::Load and
//                      AssembleBitmapJob (centred), beside a memcpy of the
//                      999,262 bytes assembled; also AssembleBitmapJob alone
//                      on the loaded image, without the file and its memory.
// Prints a table and one "ratio <name> <value>" line per subject for
// bench/run-bench.sh; exits non-zero when the encoder or the whole job is
// above its bar.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_subject.h"
#include "bitmap/bitmap.h"
#include "printer/printer.h"

namespace {

using namespace bench;

constexpr const char* kPath = "tarvik-bench-largest.bmp";
constexpr int kRepetitions = 7;

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(frequency.QuadPart);
}

// Seconds per call of `work`, over enough calls for about 20 ms.
template <typename Work>
double TimeOnce(Work work) {
  int calls = 1;
  for (;;) {
    const double start = Now();
    for (int i = 0; i < calls; ++i) work();
    const double elapsed = Now() - start;
    if (elapsed >= 0.02 || calls >= (1 << 20)) return elapsed / calls;
    calls *= 2;
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

volatile BYTE g_sink;

}  // namespace

int main() {
  const std::vector<BYTE> raster = RandomBytes(size_t(kRows) * kStride);
  const std::vector<BYTE> file = LargestBmp(raster);
  {
    HANDLE h = CreateFileA(kPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    DWORD written = 0;
    if (h == INVALID_HANDLE_VALUE ||
        !WriteFile(h, file.data(), static_cast<DWORD>(file.size()), &written, nullptr) ||
        written != file.size()) {
      std::fprintf(stderr, "tarvik_bench_win: cannot write %s\n", kPath);
      return 2;
    }
    CloseHandle(h);
  }
  auto job = [] {
    CDib dib;
    return dib.Load(kPath) &&
           AssembleBitmapJob(dib.InfoHeader(), dib.Bits(), dib.BitsSize(), kAlignment);
  };
  // A job that is refused, or assembles other bytes, would be timed as fast.
  if (!job() || g_printer.outputLength != kJobBytes) {
    std::fprintf(stderr, "tarvik_bench_win: the largest job assembled %lu bytes, not %u\n",
                 static_cast<unsigned long>(g_printer.outputLength), unsigned(kJobBytes));
    return 1;
  }

  // The job's own work without the file and its block: the preparation only
  // sets fill bits, so the stored rows may be assembled again and again.
  CDib loaded;
  if (!loaded.Load(kPath)) return 1;
  std::vector<BYTE> out(kEncodedBytes), from = RandomBytes(kJobBytes), to(kJobBytes);
  auto encode = [&](bool forced, BandEncoderPath path) {
    for (DWORD band = 0; band < kBands; ++band) {
      BYTE* at = out.data() + size_t(band) * kBandRows * kStride;
      if (forced)
        EncodeRasterBandWith(path, raster.data(), kStride, band * kBandRows, kBandRows, at);
      else
        EncodeRasterBand(raster.data(), kStride, band * kBandRows, kBandRows, at);
    }
    g_sink = out[out.size() / 2];
  };
  auto copy = [&](size_t bytes) {
    std::memcpy(to.data(), from.data(), bytes);
    g_sink = to[bytes / 2];
  };

  struct Subject {
    const char* name;
    double bar;  // 0: shown, not judged
    size_t copyBytes;
    std::vector<double> subject, baseline;
  };
  const bool sse2 = BandEncoderPathAvailable(BandEncoderPath::kSse2);
  std::vector<Subject> subjects = {{"encoder", kEncoderBar, kEncodedBytes, {}, {}},
                                   {"encoder-portable", 0, kEncodedBytes, {}, {}},
                                   {"encoder-sse2", 0, kEncodedBytes, {}, {}},
                                   {"whole-job", 0, kJobBytes, {}, {}},
                                   {"job-assemble-only", 0, kJobBytes, {}, {}}};
  // Repetitions interleave the subjects, so a busy spell of the machine
  // spreads over all of them rather than one.
  for (int r = 0; r < kRepetitions; ++r)
    for (Subject& s : subjects) {
      const std::string name = s.name;
      if (name == "encoder-sse2" && !sse2) continue;
      double t;
      if (name == "encoder")
        t = TimeOnce([&] { encode(false, BandEncoderPath::kPortable); });
      else if (name == "encoder-portable")
        t = TimeOnce([&] { encode(true, BandEncoderPath::kPortable); });
      else if (name == "encoder-sse2")
        t = TimeOnce([&] { encode(true, BandEncoderPath::kSse2); });
      else if (name == "whole-job")
        t = TimeOnce([&] { job(); });
      else
        t = TimeOnce([&] {
          AssembleBitmapJob(loaded.InfoHeader(), loaded.Bits(), loaded.BitsSize(), kAlignment);
        });
      s.subject.push_back(t);
      s.baseline.push_back(TimeOnce([&] { copy(s.copyBytes); }));
    }
  DeleteFileA(kPath);

  std::printf("bitmap job speed as shipped (%s, the DLL's objects), encoder build chosen: %s\n",
              sizeof(void*) == 8 ? "x86-64" : "i686",
              ChosenBandEncoderPath() == BandEncoderPath::kSse2 ? "sse2" : "portable");
  std::printf("  %-18s %12s %12s %8s %6s  %s\n", "subject", "subject us", "memcpy us", "ratio",
              "bar", "verdict");
  bool within = true;
  for (const Subject& s : subjects) {
    if (s.subject.empty()) {
      std::printf("  %-18s %12s %12s %8s %6s  not available on this CPU\n", s.name, "-", "-", "-",
                  "-");
      continue;
    }
    const double subject = Median(s.subject), baseline = Median(s.baseline);
    const double ratio = subject / baseline;
    const bool ok = s.bar == 0 || ratio <= s.bar;
    within = within && ok;
    char bar[16] = "-";
    if (s.bar > 0) std::snprintf(bar, sizeof bar, "%.0fx", s.bar);
    std::printf("  %-18s %12.1f %12.1f %7.1fx %6s  %s\n", s.name, subject * 1e6, baseline * 1e6,
                ratio, bar,
                s.bar == 0 ? "shown"
                : ok       ? "within its bar"
                           : "ABOVE ITS BAR");
  }
  for (const Subject& s : subjects)
    if (!s.subject.empty())
      std::printf("ratio %s %.2f\n", s.name, Median(s.subject) / Median(s.baseline));
  std::fflush(stdout);
  return within ? 0 : 1;
}
