// What both bitmap fuzzers share: the control bytes, the faults they script
// into the Win32 stand-in, and the checks that end an input.
//
// Control bytes. The fuzzers read their choices from the file's reserved
// fields (bytes 6 to 9), which no part of the library looks at, so every
// seed stays a valid BMP file for both fuzzers and a zero there means "no
// choice": plain run, no fault.
//   byte 6  alignment of the print job: values below 0x80 pick 0 to 3 by
//           their low two bits (3: no ESC a), others are negative (int8)
//   byte 8  fault: low three bits the kind (see Fault), the rest its detail
//   byte 9  bit 0: the load fuzzer loads twice into one object; the job
//           fuzzer calls PrintBitmapFile_stdcall instead
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fake_win32.h"
#include "fuzz_require.h"

namespace fuzz {

constexpr const char* kBitmapPath = "c:\\pos\\fuzz.bmp";

inline uint8_t ByteAt(const uint8_t* data, size_t size, size_t at) {
  return at < size ? data[at] : 0;
}

inline int Alignment(const uint8_t* data, size_t size) {
  const uint8_t b = ByteAt(data, size, 6);
  return (b & 0x80) ? static_cast<int8_t>(b) : (b & 3);
}

inline bool SecondVariant(const uint8_t* data, size_t size) { return ByteAt(data, size, 9) & 1; }

enum class Fault {
  kNone = 0,
  kGlobalAllocFails = 1,
  kShortBodyRead = 2,  // the second read lacks the file's last detail + 1 (1 to 32) bytes
  kReadFails = 3,      // detail bit 0: which read (0 the header, 1 the body)
  kFileHeldElsewhere = 4,
  kJobBufferFails = 5,    // job only: detail bit 0 + 1 working-buffer allocations fail
  kPrinterOpenFails = 6,  // job only
  kWriteFails = 7,        // job only: every attempt
};

struct Plan {
  Fault fault = Fault::kNone;
  unsigned detail = 0;
};

inline Plan ReadPlan(const uint8_t* data, size_t size) {
  const uint8_t b = ByteAt(data, size, 8);
  return {static_cast<Fault>(b & 7), static_cast<unsigned>(b >> 3)};
}

// Scripts the plan's fault into the stand-in. The job-only faults need the
// job's hooks and are left to its fuzzer.
inline void ScriptLoadFault(const Plan& plan, fake::File& file) {
  switch (plan.fault) {
    case Fault::kGlobalAllocFails: fake::FailGlobalAlloc(1); break;
    case Fault::kShortBodyRead: {
      // Short at the tail, so the headers arrive whole and only the check of
      // the count can tell.
      const int64_t body = static_cast<int64_t>(file.content.size()) - 14;
      const int64_t brought = body - 1 - static_cast<int64_t>(plan.detail);
      fake::Script("ReadFile",
                   {fake::Outcome::Succeed(), fake::Outcome::Succeed(brought > 0 ? brought : 0)},
                   file.path);
      break;
    }
    case Fault::kReadFails:
      if (plan.detail & 1)
        fake::Script("ReadFile", {fake::Outcome::Succeed(), fake::Outcome::Fail()}, file.path);
      else
        fake::Script("ReadFile", {fake::Outcome::Fail()}, file.path);
      break;
    case Fault::kFileHeldElsewhere: file.heldElsewhere = true; break;
    default: break;
  }
}

// True when the stand-in saw the calls from `firstCall` on run as if nothing
// had gone wrong: every read brought all it asked for and every allocation
// succeeded. A load that reports TRUE must have run this way.
inline bool LoadRanClean(size_t firstCall) {
  const std::vector<fake::Call>& calls = fake::Calls();
  for (size_t i = firstCall; i < calls.size(); ++i) {
    const fake::Call& call = calls[i];
    if (call.fn == "ReadFile" && (!call.ok || call.data.size() != call.arg)) return false;
    if (call.fn == "GlobalAlloc" && !call.ok) return false;
  }
  return true;
}

// After every input: nothing left open or allocated, nothing misused.
inline void RequireCleanStandIn() {
  for (const std::string& v : fake::Violations())
    FUZZ_REQUIRE(false, "Win32 misuse: %s", v.c_str());
  FUZZ_REQUIRE(fake::LiveGlobalBlocks() == 0, "%d global block(s) not freed",
               fake::LiveGlobalBlocks());
  FUZZ_REQUIRE(fake::OpenHandleCount() == 0, "%d handle(s) left open", fake::OpenHandleCount());
}

}  // namespace fuzz
