// The ESC/POS commands this library sends, in one table: each command's
// bytes as sent and how long it is. The writers take their bytes from here,
// and so does the byte count of a command cut off part-way (the filler a
// later write sends first), so a command added to the table is counted as
// it is sent. A command the library sends that is not in the table would be
// counted as two bytes (ESC or GS and a letter), which is why every writer
// takes its bytes from the table and never spells them out.
#pragma once

#include <cstddef>

#include "platform/win32.h"

// How a command's length follows from its bytes.
enum class EscPosLength {
  // `length` bytes, always.
  kFixed,
  // ESC * m nL nH and then the dots: nL + 256 nH columns, three bytes a
  // column in the 24-dot modes (32, 33), one in the 8-dot ones.
  kBitImage,
  // GS ( k pL pH and then pL + 256 pH bytes (cn fn and the function's own).
  kTwoByteCount,
  // GS k m n and then n bytes of data (function B, m 65 and up).
  kOneByteCount,
};

struct EscPosCommand {
  const char* name;
  // The command as the library sends it: the parameters it always sends the
  // same are part of it. A command sent with parameters of the moment
  // (ESC * m nL nH) holds its leading bytes and zeros for the rest.
  BYTE bytes[5];
  // How many leading bytes name the command (ESC a for all three
  // alignments): a byte count looks the command up by them.
  BYTE named;
  BYTE length;  // kFixed: all of it; kBitImage: the header before the dots
  EscPosLength rule;
};

// The table's rows, by what the writers send.
enum EscPosId : size_t {
  kEscInitialize,        // ESC @: modes back to the printer's defaults
  kEscAlignLeft,         // ESC a 0
  kEscAlignCentre,       // ESC a 1
  kEscAlignRight,        // ESC a 2
  kEscLineSpacingZero,   // ESC 3 0: bit-image bands touch
  kEscLineSpacingDefault,  // ESC 2
  kEscBitImage24,        // ESC * 33 nL nH, then 3 x (nL + 256 nH) bytes
  kEscCutFull,           // ESC i
  kEscCutPartial,        // ESC m
  kEscDrawerPulse,       // ESC p 0 143 159: pin 2, 286 ms on, 318 ms off
  kGsDoubleSize,         // GS ! 0x11: double width and height
  kEscSelectTable,       // ESC t n: the character table
  kGsBarcodeHeight,      // GS h n, dots
  kGsBarcodeWidth,       // GS w 2: the narrowest bar, TARVIK_BARCODE_MODULE_DOTS
  kGsReadableBelow,      // GS H 2: the human-readable line below the bars
  kGsReadableFontA,      // GS f 0
  kGsBarcode,            // GS k m n, then n bytes of data
  kGsSymbol,             // GS ( k pL pH cn fn ...: the QR code's functions
  kDleEotStatus,         // DLE EOT n: real-time status n (the byte of 1 here)
  kEscPosCommandCount
};

struct EscPosTable {
  const EscPosCommand* commands;
  size_t count;
};

// The library's table; row i is EscPosId i.
extern const EscPosCommand kEscPosCommands[kEscPosCommandCount];
const EscPosTable kLibraryCommands = {kEscPosCommands, kEscPosCommandCount};

inline const EscPosCommand& EscPos(EscPosId id) { return kEscPosCommands[id]; }

// Bytes still expected by the last command that `written` bytes of a run of
// the table's commands (`length` bytes at `run`, from a command's first
// byte) leave unfinished, when the missing bytes arrive as zeros: 0 when the
// cut falls between two commands. A zero parameter changes what follows:
// ESC * 33 nL cut before nH expects 1 + 3 x nL more bytes. A byte that
// starts no command of the table is one character; ESC or GS with a byte
// that names none is taken as two.
DWORD CommandBytesOwed(const BYTE* run, DWORD length, DWORD written,
                       const EscPosTable& table = kLibraryCommands);

// Where `written` bytes of such a run leave the printer, once the missing
// bytes of the command cut off arrive as zeros: the bytes that command still
// expects, and whether its line spacing is left changed (an ESC 3 n that went
// out, or that the zeros complete, with no ESC 2 or ESC @ after it), which a
// logo's band restores only at its end.
struct EscPosCutOff {
  DWORD owed;
  bool spacingChanged;
};
EscPosCutOff CommandsCutOff(const BYTE* run, DWORD length, DWORD written,
                            const EscPosTable& table = kLibraryCommands);
