// The codes the simulated printer draws: barcodes from GS k, encoded here
// (EAN-13, EAN-8, UPC-A, CODE128 with the printer's "{A" "{B" "{C" code set
// selectors), and QR codes from GS ( k, encoded by Debian's libqrencode. The
// test suite reads them back off the paper with zbar, which holds these
// tables to a real decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::escpos {

struct Barcode {
  std::string name;           // "EAN-13", ... for the log and the text record
  std::vector<bool> modules;  // true: a bar module
  std::string readable;       // the human-readable line
  std::string error;          // not empty: nothing to draw, and why
};

// GS k with function B's m (65 UPC-A, 67 EAN-13, 68 EAN-8, 73 CODE128) or
// function A's (0 UPC-A, 2 EAN-13, 3 EAN-8), and its n data bytes.
Barcode EncodeBarcode(int m, const uint8_t* data, size_t n);

struct QrSymbol {
  int width = 0;              // modules a side; 0: not encoded
  std::vector<bool> modules;  // width x width, row by row; true: dark
  std::string error;
};

// `level`: 48-51 as GS ( k function 169 takes it (L, M, Q, H). Natively
// escpos_codes_qrencode.cpp; the virtual-terminal DLL encodes none.
QrSymbol EncodeQr(const uint8_t* data, size_t n, int level);

}  // namespace sim::escpos
