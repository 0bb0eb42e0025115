/*
 * Holds the ESC/POS command table and works out what a printer still waits for when a run of
 * commands is cut off part-way. CommandsCutOff walks the run from its first byte, one command at a
 * time; CommandLength recognises each by its leading bytes and derives its length from its
 * parameters, with ByteAt supplying zeros past the cut. Along the way the walk tracks whether the
 * line spacing is left changed.
 */
#include "printer/escpos_commands.h"

#include "tarvik_contract.h"

namespace {

const BYTE kEsc = 0x1B;
const BYTE kGs = 0x1D;
const BYTE kDle = 0x10;

}  // namespace

// The two numbers in a row are `named` and `length`. Rows must stand in the order of EscPosId,
// because EscPos indexes by it. An id without a row would leave a zeroed row at the end, which
// matches any bytes with length 0 and would keep the walk from advancing.
const EscPosCommand kEscPosCommands[kEscPosCommandCount] = {
    {"ESC @", {kEsc, '@'}, 2, 2, EscPosLength::kFixed},
    {"ESC a 0", {kEsc, 'a', '0'}, 2, 3, EscPosLength::kFixed},
    {"ESC a 1", {kEsc, 'a', '1'}, 2, 3, EscPosLength::kFixed},
    {"ESC a 2", {kEsc, 'a', '2'}, 2, 3, EscPosLength::kFixed},
    {"ESC 3 0", {kEsc, '3', 0}, 2, 3, EscPosLength::kFixed},
    {"ESC 2", {kEsc, '2'}, 2, 2, EscPosLength::kFixed},
    {"ESC * 33", {kEsc, '*', 33}, 2, 5, EscPosLength::kBitImage},
    {"ESC i", {kEsc, 'i'}, 2, 2, EscPosLength::kFixed},
    {"ESC m", {kEsc, 'm'}, 2, 2, EscPosLength::kFixed},
    {"ESC p", {kEsc, 'p', '0', 0x8F, 0x9F}, 2, 5, EscPosLength::kFixed},
    {"GS !", {kGs, '!', 0x11}, 2, 3, EscPosLength::kFixed},
    {"ESC t", {kEsc, 't', 0}, 2, 3, EscPosLength::kFixed},
    {"GS h", {kGs, 'h', 0}, 2, 3, EscPosLength::kFixed},
    {"GS w", {kGs, 'w', TARVIK_BARCODE_MODULE_DOTS}, 2, 3, EscPosLength::kFixed},
    {"GS H", {kGs, 'H', 2}, 2, 3, EscPosLength::kFixed},
    {"GS f", {kGs, 'f', 0}, 2, 3, EscPosLength::kFixed},
    {"GS k", {kGs, 'k'}, 2, 4, EscPosLength::kOneByteCount},
    {"GS ( k", {kGs, '(', 'k'}, 3, 5, EscPosLength::kTwoByteCount},
    {"DLE EOT", {kDle, 0x04, 1}, 2, 3, EscPosLength::kFixed},
};

namespace {

// Byte `i` of the run as the printer sees it once the cut-off part arrives as
// zeros.
BYTE ByteAt(const BYTE* run, DWORD written, unsigned long long i) {
  return i < written ? run[i] : 0;
}

// `*which`: the table's row of the command, or the count for none.
unsigned long long CommandLength(const BYTE* run, DWORD written, unsigned long long at,
                                 const EscPosTable& table, size_t* which) {
  *which = table.count;
  // The first matching row wins, so rows that share their leading bytes, such as the three ESC a,
  // must agree in length and rule.
  for (size_t c = 0; c < table.count; ++c) {
    const EscPosCommand& command = table.commands[c];
    bool named = true;
    for (BYTE i = 0; i < command.named && named; ++i)
      named = ByteAt(run, written, at + i) == command.bytes[i];
    if (!named) continue;
    *which = c;
    if (command.rule == EscPosLength::kFixed) return command.length;
    // The count is the header's last byte: GS k with n = 10 is 4 + 10 = 14 bytes.
    if (command.rule == EscPosLength::kOneByteCount)
      return command.length + ByteAt(run, written, at + command.length - 1);
    if (command.rule == EscPosLength::kTwoByteCount)
      return command.length + ByteAt(run, written, at + 3) +
             256ull * ByteAt(run, written, at + 4);
    const BYTE mode = ByteAt(run, written, at + 2);
    // With mode 33, nL = 200 and nH = 1 this is 456 columns, so 5 + 1368 = 1373 bytes.
    const unsigned long long columns =
        ByteAt(run, written, at + 3) + 256ull * ByteAt(run, written, at + 4);
    return command.length + (mode == 32 || mode == 33 ? 3 * columns : columns);
  }
  const BYTE first = ByteAt(run, written, at);
  return first == kEsc || first == kGs ? 2 : 1;
}

// The same bytes as a row of the library's table, in whatever table the
// walk uses.
bool Is(const EscPosTable& table, size_t which, EscPosId id) {
  if (which >= table.count) return false;
  const EscPosCommand& a = table.commands[which];
  const EscPosCommand& b = EscPos(id);
  // Parameters are not compared, so ESC 3 with any n counts as a spacing change.
  return a.named == b.named && a.bytes[0] == b.bytes[0] && a.bytes[1] == b.bytes[1];
}

}  // namespace

EscPosCutOff CommandsCutOff(const BYTE* run, DWORD length, DWORD written,
                            const EscPosTable& table) {
  // Keeps ByteAt from reading beyond the run.
  if (written > length) written = length;
  EscPosCutOff state = {0, false};
  // Wider than DWORD, so that the end of a command near the top of that range does not wrap.
  unsigned long long at = 0;
  while (at < written) {
    size_t which = table.count;
    const unsigned long long end = at + CommandLength(run, written, at, table, &which);
    // Done before the cut is checked, because the zeros will complete a command cut here: ESC 3
    // cut before its n leaves one byte owed and the spacing changed.
    if (Is(table, which, kEscLineSpacingZero)) state.spacingChanged = true;
    if (Is(table, which, kEscLineSpacingDefault) || Is(table, which, kEscInitialize))
      state.spacingChanged = false;
    if (end > written) {
      state.owed = static_cast<DWORD>(end - written);
      break;
    }
    at = end;
  }
  return state;
}

DWORD CommandBytesOwed(const BYTE* run, DWORD length, DWORD written, const EscPosTable& table) {
  return CommandsCutOff(run, length, written, table).owed;
}
