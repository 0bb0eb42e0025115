// Fuzzes the whole bitmap print job: the input is the file, printed with
// PrintBitmapFile against a stand-in printer on COM2. The job must never
// reach outside its buffers, must send exactly the bytes the reference makes
// of the file or refuse it without touching the port, and must leave the port
// closed and nothing allocated. See fuzz_support.h for the control bytes.
#include <cstring>
#include <vector>

#include "bitmap/bitmap.h"
#include "library_reset.h"
#include "bmp_model.h"
#include "fuzz_support.h"
#include "printer/printer.h"
#include "tarvik.h"

namespace {

// Walks to the first byte where the two differ or the shorter one ends, so `at` equals both
// lengths only when they are identical. If 5 bytes were sent and they are the start of 7 expected,
// `at` stops at 5 and the check fails against the 7.
void RequireBytes(const fake::Bytes& sent, const std::vector<uint8_t>& expected) {
  size_t at = 0;
  while (at < sent.size() && at < expected.size() && sent[at] == expected[at]) ++at;
  FUZZ_REQUIRE(at == sent.size() && at == expected.size(),
               "printer got %zu bytes, expected %zu; first difference at byte %zu", sent.size(),
               expected.size(), at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One process runs many inputs and the printer state is global, so both resets come first;
  // otherwise a result could depend on the input before.
  fake::Reset();
  ResetPrinterForTesting();
  fake::Device& printer = fake::AddDevice("COM2");
  fake::File& file = fake::AddFile(fuzz::kBitmapPath, fake::Bytes(data, data + size));

  // The plan is read from the same bytes that form the file. Faults have to be scripted before the
  // print call below, which is the only call they are meant for.
  const fuzz::Plan plan = fuzz::ReadPlan(data, size);
  fuzz::ScriptLoadFault(plan, file);
  switch (plan.fault) {
    case fuzz::Fault::kJobBufferFails:
      // The raster buffer, or the band buffer after it.
      if (plan.detail & 1)
        fake::Script("HeapAlloc", {fake::Outcome::Succeed(), fake::Outcome::Fail()});
      else
        fake::Script("HeapAlloc", {fake::Outcome::Fail()});
      break;
    case fuzz::Fault::kPrinterOpenFails:
      fake::Script("CreateFileA", {fake::Outcome::Fail(ERROR_ACCESS_DENIED)}, "COM2");
      break;
    case fuzz::Fault::kWriteFails:
      // Sixteen failures in a row, so a repeated write would not get through either.
      fake::Script("WriteFile", std::vector<fake::Outcome>(16, fake::Outcome::Fail()), "COM2");
      break;
    default: break;
  }
  // A port fault matters only once the job has got as far as COM2. The other faults strike
  // earlier, in the load or the buffers, and need not be met at all.
  const bool portFault =
      plan.fault == fuzz::Fault::kPrinterOpenFails || plan.fault == fuzz::Fault::kWriteFails;
  const bool otherFault = plan.fault != fuzz::Fault::kNone && !portFault;
  const int alignment = fuzz::Alignment(data, size);
  const bool viaStdcall = fuzz::SecondVariant(data, size);

  const int result = viaStdcall ? PrintBitmapFile_stdcall(fuzz::kBitmapPath, alignment)
                                : PrintBitmapFile(fuzz::kBitmapPath, alignment);

  FUZZ_REQUIRE(result == RESULT_OK || result == RESULT_FAIL, "result %d", result);
  if (viaStdcall) FUZZ_REQUIRE(result == RESULT_OK, "PrintBitmapFile_stdcall gave %d", result);
  FUZZ_REQUIRE(!g_printer.port.IsOpen(), "COM2 left open");
  FUZZ_REQUIRE(printer.opens <= 1, "COM2 opened %d times", printer.opens);
  fuzz::RequireCleanStandIn();
  // Whatever reached the printer is the assembled output, whole.
  if (!printer.written.empty())
    FUZZ_REQUIRE(printer.written.size() == g_printer.outputLength &&
                     std::memcmp(printer.written.data(), g_printer.output, g_printer.outputLength) == 0,
                 "sent %zu bytes that are not the %u of g_printer.output", printer.written.size(),
                 g_printer.outputLength);

  const model::Load load = model::ExpectLoad(data, size);
  // Where the reference leaves the outcome open, only the general checks above apply. A definite
  // refusal must also have left COM2 unopened.
  if (load.verdict != model::Verdict::kLoads || load.bitsOffsetOpen) {
    if (load.verdict == model::Verdict::kRefused) {
      FUZZ_REQUIRE(printer.opens == 0, "COM2 touched for a file that does not load");
      if (!viaStdcall)
        FUZZ_REQUIRE(result == RESULT_FAIL, "RESULT_OK for a file that does not load");
    }
    return 0;
  }
  const model::Job job = model::ExpectJob(data, size, load.bitsOffset, alignment);
  // A header refused early leaves `rows` at 0 and is skipped, but jobs refused later, for size or
  // missing rows, are still compared. Stride 48 with 10 rows and alignment 0 gives 14 + 24 * 48 -
  // 5 = 1161 bytes.
  if (job.rows > 0 && job.stride <= 48)
    FUZZ_REQUIRE(
        BitmapJobOutputSize(static_cast<DWORD>(job.stride), static_cast<DWORD>(job.rows),
                            alignment) == model::OutputSize(job.stride, job.rows, alignment),
        "BitmapJobOutputSize disagrees for stride %llu, %llu rows",
        static_cast<unsigned long long>(job.stride), static_cast<unsigned long long>(job.rows));
  // The stdcall variant answers RESULT_OK even on failure, so a port that was never opened is the
  // sign of it.
  const bool failed = viaStdcall ? printer.opens == 0 : result == RESULT_FAIL;

  // Tested before any fault: a file the job must refuse is refused whatever else goes wrong.
  if (!job.prints) {
    FUZZ_REQUIRE(printer.opens == 0, "COM2 touched for a file the job must refuse");
    if (!viaStdcall)
      FUZZ_REQUIRE(result == RESULT_FAIL, "RESULT_OK for a file the job must refuse");
    return 0;
  }
  if (portFault) {
    if (!viaStdcall) FUZZ_REQUIRE(result == RESULT_FAIL, "RESULT_OK though nothing could be sent");
    FUZZ_REQUIRE(printer.written.empty(), "bytes sent through a failing port");
    return 0;
  }
  // A scripted fault that was never met leaves a job that succeeded, which goes on to the full
  // comparison below.
  if (otherFault && failed) {
    FUZZ_REQUIRE(printer.opens == 0, "COM2 touched by a job that failed before its write");
    return 0;
  }
  FUZZ_REQUIRE(!failed, "RESULT_FAIL for a file that prints");
  FUZZ_REQUIRE(fake::CallsOf("WriteFile", "COM2").size() == 1, "the job was not one write");
  // JobBytes reads the rows without bounds checks, so it may run only here, after `prints` has
  // established that they all lie inside the file.
  RequireBytes(printer.written, model::JobBytes(data, load.bitsOffset, job, alignment));
  return 0;
}
