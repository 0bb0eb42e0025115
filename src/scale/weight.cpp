#include <cstring>

#include "scale/scale.h"
#include "tarvik.h"

Outcome ReadStandardRecord(char* record) {
  // A poll never waits for the link: the host's timer polls again soon, and
  // the display is better served by a quick 255 than by a frozen thread.
  ScaleLock lock(ScaleLock::kTry);
  if (!lock.owns())
    return Failed(Reason::kScaleBusy, 0,
                  "read_standard: another thread's scale call is running; nothing was read");
  if (!EnsureScalePortOpen()) return ScaleFaultOutcome();

  // Whatever the board sent before this call is stale; the first line read
  // may be the tail of a dropped one, which the 'W' test sorts out. Output is
  // kept: the last exchange's RESUME may still be going out.
  PurgeScaleInput();
  Outcome waited;
  const char* line = WaitForWeightLine(&waited);
  if (ScaleFault()) return ScaleFaultOutcome();
  // The weight line has been read, and is lost: the host gave no room for it.
  if (!record)
    return Failed(Reason::kScaleNullBuffer, 0,
                  "read_standard: the record is a null pointer; the weight line read was "
                  "dropped");
  if (!line) return waited;

  record[0] = line[4];
  std::memcpy(record + 1, line + 5, 6);
  record[7] = '0';
  record[8] = 'P';
  std::memcpy(record + 9, line + 12, 6);
  record[15] = '0';
  return Succeeded();
}

extern "C" int TARVIK_CALL read_standard(char* record) {
  return Answer(ReadStandardRecord(record), RESULT_OK, RESULT_FAIL);
}
