// Bitmap printing: a monochrome BMP file loaded into memory, turned into
// top-down rows in printer polarity, encoded in 24-dot bands of ESC/POS bit
// image data and sent to the receipt printer in one write. This header is
// what other folders (the frame, tests, fuzzers, benchmarks) may call.
#pragma once

#include <cstddef>

#include "platform/win32.h"
#include "reasons/reasons.h"
#include "tarvik_contract.h"

// One BMP file read into one global memory block: the file from byte 14 (the
// info header) to its end, locked at one address for the object's life.
//
// Load never reads outside the file or the block, whatever the file holds:
// a file that is too short for its headers or colour table, a read that
// brings fewer bytes than asked, or a failed allocation gives FALSE.
class CDib {
 public:
  CDib();
  virtual ~CDib();  // releases the block, if held
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;

  // Reads the BMP file at `path` (null: FALSE) with an exclusive read-only
  // open, so it fails while anyone else has the file open; the file is closed
  // again before Load returns. TRUE when the file begins with "BM", holds a
  // file header, an info header of at least 40 bytes and its whole colour
  // table. A second Load on the same object releases the first block first.
  BOOL Load(const char* path);
  // Why the last Load gave FALSE (ERROR_SUCCESS after TRUE): ERROR_INVALID_PARAMETER
  // for a null path; the file open's own code (2 no such file, 3 no such
  // folder, 5 access denied, 32 held open by another program); ERROR_BAD_FILE_TYPE
  // for a path naming a device; ERROR_BAD_FORMAT for a file that is not "BM",
  // is cut short or whose colour table runs past its end; ERROR_NOT_ENOUGH_MEMORY;
  // a read's own code when reading failed.
  DWORD LoadError() const { return m_loadOutcome.code; }
  // The same as the host hears it: the reason (each refusal its own: not
  // "BM", cut short, a colour table past the end, ...) and what happened,
  // naming the path.
  const Outcome& LoadOutcome() const { return m_loadOutcome; }
  bool IsLoaded() const { return m_bLoaded != FALSE; }

  // The info header as stored (its first 40 bytes), except a biClrUsed of 0,
  // which holds the colour count it stands for. Zero before a load.
  const BITMAPINFOHEADER& InfoHeader() const { return m_bmih; }
  // The first stored row (the bottom row for a positive biHeight), inside
  // the block; null when nothing is loaded. The rows are the caller's to
  // change in place.
  BYTE* Bits() const { return m_pBits; }
  // Bytes from Bits() to the end of the block: the stored rows there are.
  // 0 when nothing is loaded.
  DWORD BitsSize() const;

  // Which stored bit value is a dot: the darker of the colour table's first
  // two entries (by 299 R + 587 G + 114 B). False, a stored 0 is a dot, when
  // entry 0 is the darker, when both are equally dark, when the table has
  // fewer than two entries, and when nothing is loaded.
  bool StoredOneIsDot() const;

 private:
  Outcome LoadFile(const char* path);

  Outcome m_loadOutcome;
  RGBQUAD m_rgbFirst;       // copy of the colour table's first entry (zero when it has none)
  RGBQUAD m_rgbSecond;      // copy of its second entry (zero when it has fewer than two)
  BYTE* m_pBits;            // first stored row
  BOOL m_bLoaded;           // TRUE after a successful Load
  BITMAPINFOHEADER m_bmih;  // see InfoHeader()
  BYTE* m_pPackedDib;       // locked pointer of the block; null while none is held
  DWORD m_dwPackedDibSize;  // size of the block: the file's length minus 14
};

// Widest row the printer takes, in bytes (48).
const DWORD kMaxRasterStride = TARVIK_BITMAP_MAX_WIDTH / 8;
// Rows in one ESC/POS 24-dot bit-image line.
const DWORD kBandRows = 24;
// Size of the process-wide output buffer of a bitmap job.
const DWORD kBitmapOutputSize = TARVIK_BITMAP_MAX_BYTES;  // the printer link's output

// Turns `rows` stored rows of a 1-bit image at `source` (bottom-up, `stride`
// bytes each) into `rows` x `stride` bytes at `output`: top-down, in printer
// polarity (a 1 bit is a dot), and with the bits of every row's 4-byte group
// behind pixel `width` - 1 cleared. A stored 0 bit is a dot (the rows are
// complemented) unless `storedOneIsDot`, when they are copied as stored. The
// source gets those fill bits set (cleared, for `storedOneIsDot`) in place,
// only within each row's own `stride` bytes, so rows stored unpadded (stride
// below the 4-byte multiple) are safe too. `output` must hold rows x stride
// bytes and not overlap the source, which holds rows x stride bytes. Nothing
// is allocated.
void PrepareRasterRows(DWORD width, DWORD stride, BYTE* source, BYTE* output, DWORD rows,
                       bool storedOneIsDot = false);

// Encodes raster rows `firstRow` to `firstRow` + `rows` - 1 (rows 1 to 24) as
// the 24 x `stride` data bytes of one ESC * 33 bit-image line at `band`:
// column c (pixel c of every row) in bytes 3c to 3c + 2, the top row in the
// most significant bit. Rows a final band lacks are blank and never read;
// every byte of `band` is written. A `stride` of 0 does nothing. Nothing is
// allocated.
void EncodeRasterBand(const BYTE* raster, DWORD stride, DWORD firstRow, DWORD rows, BYTE* band);

// The encoder is built twice from one source: for any x86 CPU, and with SSE2
// for those that have it (every x86 since about 2001; the DLL's own target
// has no SSE2). EncodeRasterBand takes the SSE2 build when CPUID reports
// SSE2; the choice is made once per process.
enum class BandEncoderPath { kPortable, kSse2 };
bool BandEncoderPathAvailable(BandEncoderPath path);
BandEncoderPath ChosenBandEncoderPath();
// EncodeRasterBand on the given build, which must be available.
void EncodeRasterBandWith(BandEncoderPath path, const BYTE* raster, DWORD stride, DWORD firstRow,
                          DWORD rows, BYTE* band);

// Number of output bytes a job of `rows` rows of `stride` bytes takes with
// `alignment` (0, 1 or 2 add ESC a before every band). 64-bit, so it never
// wraps; the job refuses anything above kBitmapOutputSize.
unsigned long long BitmapJobOutputSize(DWORD stride, DWORD rows, int alignment);

// Bytes per stored row of a 1-bit image: biSizeImage / biHeight when that
// holds the width's bytes (rows stored unpadded keep printing as they do);
// otherwise (0, or too small) the format's row length, 4 x ceil(width / 32).
// 0 for a width or height of 0 or less.
DWORD BitmapRowStride(const BITMAPINFOHEADER& bmih);

// The whole job of a loaded image up to, not including, the write: sets
// g_printer.outputLength to 0, checks the image, prepares and encodes it and
// frames every band in g_printer.output. `bits` (bitsSize bytes) are the stored
// rows, changed in place; `storedOneIsDot` as CDib::StoredOneIsDot gives it.
// FALSE, with the output left empty, for an image that is not 1 bit per
// pixel, compressed (biCompression not 0), a width or height of 0 or less, a
// width over TARVIK_BITMAP_MAX_WIDTH, a stride (BitmapRowStride) over 48 bytes, rows reaching
// past bitsSize, an output larger than g_printer.output, or a working buffer
// that cannot be had. g_printer.output is the process's one buffer: PrintBitmapFile
// assembles under the printer's lock (PrinterOperation), and no other caller
// may run beside a print. `refused`, when given, receives Reason::kNone, or
// which rule refused the image (each its own reason, all of code
// ERROR_BAD_FORMAT), or kLogoNoMemory for a working buffer.
BOOL AssembleBitmapJob(const BITMAPINFOHEADER& bmih, BYTE* bits, DWORD bitsSize, int alignment,
                       bool storedOneIsDot = false, Reason* refused = nullptr);

// Whether `path` names a device rather than a file, by its name alone: CON,
// NUL, AUX, PRN, CONIN$, CONOUT$, COM0..COM9 and LPT0..LPT9 as its last part,
// in any case, with any extension; or anything in the device namespace
// (\\.\...). Such a logo path is refused before any open.
bool IsDevicePath(const char* path);

// PrintBitmapFile and PrintBitmapFile_stdcall, the exports, are declared in
// include/tarvik.h.
