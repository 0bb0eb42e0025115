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

Outcome ReadWeightLine(char* line, int size, int* length) {
  // As read_standard: the same lock, drop of stale input, bounds and reasons.
  ScaleLock lock(ScaleLock::kTry);
  if (!lock.owns())
    return Failed(Reason::kScaleBusy, 0,
                  "read_weight_line: another thread's scale call is running; nothing was read");
  if (!EnsureScalePortOpen()) return ScaleFaultOutcome();
  PurgeScaleInput();
  Outcome waited;
  const char* read = WaitForWeightLine(&waited);
  if (ScaleFault()) return ScaleFaultOutcome();
  // As read_standard: the line is consumed even when there is no room for it.
  if (!line || size <= 0)
    return Failed(Reason::kScaleNullBuffer, 0,
                  "read_weight_line: the line is a null pointer or its size %d is below 1; the "
                  "weight line read was dropped",
                  size);
  if (!read) return waited;

  // A whole line ends at its line feed (and a carriage return before it); a
  // line of kScaleLineSize bytes without one is all characters.
  int whole = 0;
  while (whole < kScaleLineSize && read[whole] != '\n') ++whole;
  if (whole < kScaleLineSize && whole > 0 && read[whole - 1] == '\r') --whole;
  const int copied = whole < size - 1 ? whole : size - 1;
  std::memcpy(line, read, static_cast<size_t>(copied));
  line[copied] = 0;
  *length = whole;
  return Succeeded();
}

extern "C" int TARVIK_CALL read_weight_line(char* line, int size) {
  int length = 0;
  const Outcome outcome = ReadWeightLine(line, size, &length);
  return Answer(outcome, length, RESULT_FAIL);
}

extern "C" int TARVIK_CALL read_standard(char* record) {
  return Answer(ReadStandardRecord(record), RESULT_OK, RESULT_FAIL);
}
