// The bitmap print job: the whole ESC/POS stream of one BMP file is built in
// the printer link's output buffer, then sent to COM2 with one write, so the port is held open
// only for that write.
#include <cstring>

#include "bitmap/bitmap.h"
#include "printer/printer.h"
#include "tarvik.h"

namespace {

const BYTE kLineFeed[] = {0x0A};

const EscPosCommand* AlignmentCommand(int alignment) {
  switch (alignment) {
    case 0: return &EscPos(kEscAlignLeft);
    case 1: return &EscPos(kEscAlignCentre);
    case 2: return &EscPos(kEscAlignRight);
    default: return nullptr;  // the printer keeps its alignment
  }
}

// A final band of 9 to 16 rows goes out without ESC 3 0 before it and ESC 2
// after it. That is part of the byte stream integrators already see, so it stays.
bool FinalBandUnspaced(DWORD finalRows) { return finalRows >= 9 && finalRows <= 16; }

unsigned long long BandFraming(const EscPosCommand* align, bool spaced) {
  return (align ? align->length : 0u) + EscPos(kEscBitImage24).length + sizeof kLineFeed +
         (spaced ? EscPos(kEscLineSpacingZero).length + EscPos(kEscLineSpacingDefault).length
                 : 0u);
}

BYTE* AllocateBuffer(size_t bytes) {
  return static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1));
}

void FreeBuffer(BYTE* buffer) {
  if (buffer) HeapFree(GetProcessHeap(), 0, buffer);
}

void Append(const void* bytes, DWORD length) {
  std::memcpy(g_printer.output + g_printer.outputLength, bytes, length);
  g_printer.outputLength += length;
}

// One band's framing around the band data already encoded at `band`.
void Append(const EscPosCommand& command) { Append(command.bytes, command.length); }

void AppendBand(const EscPosCommand* align, bool spaced, const BYTE* header, const BYTE* band,
                DWORD bandBytes) {
  if (align) Append(*align);
  if (spaced) Append(EscPos(kEscLineSpacingZero));
  Append(header, EscPos(kEscBitImage24).length);
  Append(band, bandBytes);
  Append(kLineFeed, sizeof kLineFeed);
  if (spaced) Append(EscPos(kEscLineSpacingDefault));
}

}  // namespace

unsigned long long BitmapJobOutputSize(DWORD stride, DWORD rows, int alignment) {
  const EscPosCommand* aligned = AlignmentCommand(alignment);
  const unsigned long long bandData = 24ull * stride;
  const DWORD finalRows = rows % kBandRows;
  unsigned long long size = (rows / kBandRows) * (BandFraming(aligned, true) + bandData);
  if (finalRows != 0) size += BandFraming(aligned, !FinalBandUnspaced(finalRows)) + bandData;
  return size;
}

DWORD BitmapRowStride(const BITMAPINFOHEADER& bmih) {
  if (bmih.biWidth <= 0 || bmih.biHeight <= 0) return 0;
  const DWORD width = static_cast<DWORD>(bmih.biWidth);
  const DWORD stored = bmih.biSizeImage / static_cast<DWORD>(bmih.biHeight);
  // Writers may store 0 (allowed for uncompressed files) or a size too small
  // for the rows; the format's own row length holds then.
  if (stored >= width / 8 + (width % 8 != 0)) return stored;
  return 4 * (width / 32 + (width % 32 != 0));
}

BOOL AssembleBitmapJob(const BITMAPINFOHEADER& bmih, BYTE* bits, DWORD bitsSize, int alignment,
                       bool storedOneIsDot, Reason* refused) {
  Reason ignored = Reason::kNone;
  Reason& why = refused ? *refused : ignored;
  g_printer.outputLength = 0;
  const auto refuse = [&why](Reason reason) {
    why = reason;
    return FALSE;
  };
  if (bmih.biBitCount != 1) return refuse(Reason::kLogoNotOneBit);
  // Compressed rows (RLE, bit fields, JPEG, PNG) are no rows of dots.
  if (bmih.biCompression != 0) return refuse(Reason::kLogoCompressed);
  if (bmih.biWidth <= 0 || bmih.biHeight <= 0) return refuse(Reason::kLogoNoSize);
  if (static_cast<DWORD>(bmih.biWidth) > 8 * kMaxRasterStride) return refuse(Reason::kLogoTooWide);

  const DWORD rows = static_cast<DWORD>(bmih.biHeight);
  const DWORD stride = BitmapRowStride(bmih);
  if (stride > kMaxRasterStride) return refuse(Reason::kLogoRowsTooLong);
  const unsigned long long rasterBytes = static_cast<unsigned long long>(rows) * stride;
  if (rasterBytes > bitsSize) return refuse(Reason::kLogoRowsPastEnd);
  // Decided before a byte is written, so the buffer is never overrun.
  if (BitmapJobOutputSize(stride, rows, alignment) > kBitmapOutputSize)
    return refuse(Reason::kLogoTooLarge);

  // Both sizes are bounded by now: the rows fit in the file's block, a band in 1,152 bytes.
  BYTE* raster = AllocateBuffer(static_cast<size_t>(rasterBytes));
  BYTE* band = raster ? AllocateBuffer(kBandRows * stride) : nullptr;
  if (!band) {
    FreeBuffer(raster);
    return refuse(Reason::kLogoNoMemory);
  }

  const DWORD columns = 8 * stride;
  // ESC * 33 with this image's nL nH.
  BYTE header[sizeof EscPosCommand::bytes];
  std::memcpy(header, EscPos(kEscBitImage24).bytes, sizeof header);
  header[3] = static_cast<BYTE>(columns % 256);
  header[4] = static_cast<BYTE>(columns / 256);
  const EscPosCommand* align = AlignmentCommand(alignment);
  const DWORD bandBytes = kBandRows * stride;

  PrepareRasterRows(static_cast<DWORD>(bmih.biWidth), stride, bits, raster, rows, storedOneIsDot);
  const DWORD fullBands = rows / kBandRows;
  for (DWORD n = 0; n < fullBands; ++n) {
    EncodeRasterBand(raster, stride, n * kBandRows, kBandRows, band);
    AppendBand(align, true, header, band, bandBytes);
  }
  const DWORD finalRows = rows % kBandRows;
  if (finalRows != 0) {
    EncodeRasterBand(raster, stride, fullBands * kBandRows, finalRows, band);
    AppendBand(align, !FinalBandUnspaced(finalRows), header, band, bandBytes);
  }

  FreeBuffer(band);
  FreeBuffer(raster);
  why = Reason::kNone;
  return TRUE;
}

namespace {

const int kPathShown = 300;

// A refused image in words, with the figures of the rule it broke.
Outcome Refusal(Reason reason, const char* path, const BITMAPINFOHEADER& bmih, DWORD bitsSize,
                int alignment) {
  const long width = static_cast<long>(bmih.biWidth);
  const long height = static_cast<long>(bmih.biHeight);
  const unsigned long stride = BitmapRowStride(bmih);
  switch (reason) {
    case Reason::kLogoNotOneBit:
      return Failed(reason, 0, "%.*s has %u bits per pixel; the printer takes 1-bit images only",
                    kPathShown, path, static_cast<unsigned>(bmih.biBitCount));
    case Reason::kLogoCompressed:
      return Failed(reason, 0,
                    "%.*s is compressed (compression %lu); only uncompressed rows print",
                    kPathShown, path, static_cast<unsigned long>(bmih.biCompression));
    case Reason::kLogoNoSize:
      return Failed(reason, 0, "%.*s is %ld x %ld dots; a logo needs 1 or more each way",
                    kPathShown, path, width, height);
    case Reason::kLogoTooWide:
      return Failed(reason, 0, "%.*s is %ld dots wide; the printer takes at most %d", kPathShown,
                    path, width, TARVIK_BITMAP_MAX_WIDTH);
    case Reason::kLogoRowsTooLong:
      return Failed(reason, 0,
                    "%.*s stores rows of %lu bytes (its image size over its height); the "
                    "printer takes at most %lu",
                    kPathShown, path, stride, static_cast<unsigned long>(kMaxRasterStride));
    case Reason::kLogoRowsPastEnd:
      return Failed(reason, 0,
                    "%.*s's %ld rows of %lu bytes run past the file's end (%llu bytes needed, "
                    "%lu there)",
                    kPathShown, path, height, stride,
                    static_cast<unsigned long long>(height) * stride,
                    static_cast<unsigned long>(bitsSize));
    case Reason::kLogoTooLarge:
      return Failed(reason, 0,
                    "%.*s would take %llu bytes to print; one write holds at most %d",
                    kPathShown, path,
                    BitmapJobOutputSize(static_cast<DWORD>(stride), static_cast<DWORD>(height),
                                        alignment),
                    TARVIK_BITMAP_MAX_BYTES);
    case Reason::kLogoNoMemory:
      return Failed(reason, 0, "no memory for the working buffers of %.*s", kPathShown, path);
    default: return Failed(reason, 0, "%.*s was refused", kPathShown, path);
  }
}

Outcome PrintBitmapJob(const char* path, int alignment) {
  // g_printer.output is the process's one buffer: from loading the file to
  // freeing it the job holds the printer, so two logos print one after the
  // other instead of writing into each other.
  PrinterOperation operation;
  CDib dib;
  if (!dib.Load(path)) return dib.LoadOutcome();
  Reason refused = Reason::kNone;
  if (!AssembleBitmapJob(dib.InfoHeader(), dib.Bits(), dib.BitsSize(), alignment,
                         dib.StoredOneIsDot(), &refused))
    return Refusal(refused, path, dib.InfoHeader(), dib.BitsSize(), alignment);
  if (!operation.Open())
    return WithMore(g_printer.port.FailureOutcome(), "the logo %.*s was not sent", kPathShown,
                    path);
  const BOOL sent = g_printer.port.Write(g_printer.output, g_printer.outputLength);
  operation.Close();  // the port closes before the file's block is freed
  if (sent) return Succeeded();
  return WithMore(g_printer.port.FailureOutcome(),
                  "the logo %.*s was cut off; the next printer call completes its band first",
                  kPathShown, path);
}

}  // namespace

extern "C" int TARVIK_CALL PrintBitmapFile(const char* path, int alignment) {
  return Answer(PrintBitmapJob(path, alignment), RESULT_OK, RESULT_FAIL);
}

// Answers 240 whatever happened, as hosts of this name expect; the last error
// and the words still say whether the logo printed.
extern "C" int TARVIK_CALL PrintBitmapFile_stdcall(const char* path, int alignment) {
  return Answer(PrintBitmapJob(path, alignment), RESULT_OK, RESULT_OK);
}
