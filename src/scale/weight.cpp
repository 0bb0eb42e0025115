#include <cstring>

#include "scale/scale.h"
#include "tarvik.h"

ScaleAnswer ReadStandardRecord(char* record) {
  // A poll never waits for the link: the host's timer polls again soon, and
  // the display is better served by a quick 255 than by a frozen thread.
  ScaleLock lock(ScaleLock::kTry);
  if (!lock.owns()) return {RESULT_FAIL, ERROR_BUSY};
  if (!EnsureScalePortOpen()) return {RESULT_FAIL, ScaleFault()};

  // Whatever the board sent before this call is stale; the first line read
  // may be the tail of a dropped one, which the 'W' test sorts out. Output is
  // kept: the last exchange's RESUME may still be going out.
  PurgeScaleInput();
  DWORD error = ERROR_SUCCESS;
  const char* line = WaitForWeightLine(&error);
  if (ScaleFault()) return {RESULT_FAIL, ScaleFault()};
  // The weight line has been read, and is lost: the host gave no room for it.
  if (!record) return {RESULT_FAIL, ERROR_INVALID_PARAMETER};
  if (!line) return {RESULT_FAIL, error};

  record[0] = line[4];
  std::memcpy(record + 1, line + 5, 6);
  record[7] = '0';
  record[8] = 'P';
  std::memcpy(record + 9, line + 12, 6);
  record[15] = '0';
  return {RESULT_OK, ERROR_SUCCESS};
}

extern "C" int TARVIK_CALL read_standard(char* record) {
  return AnswerHost(ReadStandardRecord(record));
}
