#include <cstring>

#include "scale/scale.h"
#include "tarvik.h"

int ReadStandardRecord(char* record) {
  // A poll never waits for the link: the host's timer polls again soon, and
  // the display is better served by a quick 255 than by a frozen thread.
  ScaleLock lock(ScaleLock::kTry);
  if (!lock.owns()) return RESULT_FAIL;
  if (!EnsureScalePortOpen()) return RESULT_FAIL;
  if (!g_scaleIdle) return RESULT_FAIL;  // an exchange holds the port

  // Whatever the board sent before this call is stale; the first line read
  // may be the tail of a dropped one, which the 'W' test sorts out. Output is
  // kept: the last exchange's RESUME may still be going out.
  PurgeComm(g_hScalePort, kScaleInputPurge);
  const char* line = WaitForWeightLine();
  if (!line || !record) return RESULT_FAIL;

  record[0] = line[4];
  std::memcpy(record + 1, line + 5, 6);
  record[7] = '0';
  record[8] = 'P';
  std::memcpy(record + 9, line + 12, 6);
  record[15] = '0';
  return RESULT_OK;
}

extern "C" int TARVIK_CALL read_standard(char* record) { return ReadStandardRecord(record); }
