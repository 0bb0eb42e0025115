// Speed of the bitmap job, each part beside a memcpy of the bytes it puts
// out, measured in the same run so that the ratio and not the machine is what
// is judged:
//   encoder    EncodeRasterBand over the largest image the job prints, 384
//              dots x 20,568 rows (857 bands), beside a memcpy of its 987,264
//              output bytes;
//   whole job  that image as a BMP file in the Win32 stand-in, loaded and
//              assembled into g_printer.output (999,262 bytes, centred), beside
//              a memcpy of that many bytes.
// The program prints the ratios and exits non-zero when one is above its bar.
// Google Benchmark's flags work as usual; without --benchmark_repetitions each
// benchmark runs 5 times, interleaved, and the medians are compared.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_subject.h"
#include "bitmap/bitmap.h"
#include "printer/printer.h"
#include "fake_win32.h"

namespace {

using namespace bench;

constexpr const char* kPath = "c:\\pos\\largest.bmp";

const std::vector<BYTE>& Raster() {
  static const std::vector<BYTE> raster = RandomBytes(size_t(kRows) * kStride);
  return raster;
}

const fake::Bytes& LargestBmp() {
  static const fake::Bytes file = bench::LargestBmp(Raster());
  return file;
}

// Loads the BMP file from the stand-in and assembles its job: the whole job
// but the write to the port.
bool RunJob() {
  CDib dib;
  return dib.Load(kPath) &&
         AssembleBitmapJob(dib.InfoHeader(), dib.Bits(), dib.BitsSize(), kAlignment);
}

void Memcpy(benchmark::State& state, size_t bytes) {
  std::vector<BYTE> from = RandomBytes(bytes), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Encoder(benchmark::State& state) {
  const BYTE* raster = Raster().data();
  std::vector<BYTE> out(kEncodedBytes);
  for (auto _ : state) {
    for (DWORD band = 0; band < kBands; ++band)
      EncodeRasterBand(raster, kStride, band * kBandRows, kBandRows,
                       out.data() + size_t(band) * kBandRows * kStride);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEncodedBytes));
}

void BM_EncoderMemcpy(benchmark::State& state) { Memcpy(state, kEncodedBytes); }

void BM_WholeJob(benchmark::State& state) {
  for (auto _ : state) {
    // The stand-in logs every call with its data; a fresh one per job keeps
    // that log from growing by a megabyte an iteration.
    state.PauseTiming();
    fake::Reset();
    fake::AddFile(kPath, LargestBmp());
    state.ResumeTiming();
    if (!RunJob()) {
      state.SkipWithError("the job refused the file");
      break;
    }
    benchmark::DoNotOptimize(g_printer.outputLength);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kJobBytes));
}

void BM_WholeJobMemcpy(benchmark::State& state) { Memcpy(state, kJobBytes); }

BENCHMARK(BM_Encoder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncoderMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeJob)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeJobMemcpy)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's seconds per iteration, every repetition, beside the
// usual console output.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
        seconds_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                       double(run.iterations));
  }

  // Median seconds per iteration; 0 when the benchmark did not run.
  double Median(const std::string& name) const {
    auto it = seconds_.find(name);
    if (it == seconds_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

bool HasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The stand-in is emptied before every job and frees its megabyte blocks;
  // glibc would hand that memory back to the kernel and fault it in, zeroed,
  // on the next job. Kept in the heap, each job pays for its own work and not
  // for the harness's page faults, as in a host process that prints all day.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);

  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!HasFlag(argc, argv, "--benchmark_repetitions")) {
    args.push_back(repetitions);
    if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  // A job that is refused, or assembles other bytes, would be timed as fast.
  fake::Reset();
  fake::AddFile(kPath, LargestBmp());
  if (!RunJob() || g_printer.outputLength != kJobBytes) {
    std::fprintf(stderr, "tarvik_bench: the largest job assembled %u bytes, not %zu\n",
                 g_printer.outputLength, kJobBytes);
    return 1;
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  struct Pair {
    const char* label;
    const char* subject;
    const char* baseline;
    double bar;
  };
  const Pair pairs[] = {
      {"encoder / memcpy", "BM_Encoder", "BM_EncoderMemcpy", kEncoderBar},
      {"whole job / memcpy", "BM_WholeJob", "BM_WholeJobMemcpy", kJobBar},
  };
  bool within = true;
  std::printf("\nbitmap job speed, %u cores, medians of the repetitions\n",
              std::thread::hardware_concurrency());
  std::printf("  %-20s %12s %12s %8s %6s  %s\n", "ratio", "subject us", "memcpy us", "ratio", "bar",
              "verdict");
  for (const Pair& p : pairs) {
    const double subject = reporter.Median(p.subject), baseline = reporter.Median(p.baseline);
    if (subject == 0 || baseline == 0) {
      std::printf("  %-20s %12s %12s %8s %5.0fx  not measured\n", p.label, "-", "-", "-", p.bar);
      continue;
    }
    const double ratio = subject / baseline;
    const bool ok = ratio <= p.bar;
    within = within && ok;
    std::printf("  %-20s %12.1f %12.1f %7.1fx %5.0fx  %s\n", p.label, subject * 1e6, baseline * 1e6,
                ratio, p.bar, ok ? "within its bar" : "ABOVE ITS BAR");
  }
  // For bench/run-bench.sh, which sets these beside the shipped build's.
  for (const Pair& p : pairs) {
    const double subject = reporter.Median(p.subject), baseline = reporter.Median(p.baseline);
    if (subject > 0 && baseline > 0)
      std::printf("ratio %s %.2f\n",
                  std::strcmp(p.subject, "BM_Encoder") == 0 ? "encoder" : "whole-job",
                  subject / baseline);
  }
  return within ? 0 : 1;
}
