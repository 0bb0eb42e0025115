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
                       bool storedOneIsDot, DWORD* reason) {
  DWORD ignored = ERROR_SUCCESS;
  DWORD& why = reason ? *reason : ignored;
  why = ERROR_BAD_FORMAT;
  g_printer.outputLength = 0;
  if (bmih.biBitCount != 1 || bmih.biWidth <= 0 || bmih.biHeight <= 0) return FALSE;
  // Compressed rows (RLE, bit fields, JPEG, PNG) are no rows of dots.
  if (bmih.biCompression != 0) return FALSE;
  if (static_cast<DWORD>(bmih.biWidth) > 8 * kMaxRasterStride) return FALSE;

  const DWORD rows = static_cast<DWORD>(bmih.biHeight);
  const DWORD stride = BitmapRowStride(bmih);
  if (stride > kMaxRasterStride) return FALSE;
  const unsigned long long rasterBytes = static_cast<unsigned long long>(rows) * stride;
  if (rasterBytes > bitsSize) return FALSE;
  // Decided before a byte is written, so the buffer is never overrun.
  if (BitmapJobOutputSize(stride, rows, alignment) > kBitmapOutputSize) return FALSE;

  // Both sizes are bounded by now: the rows fit in the file's block, a band in 1,152 bytes.
  BYTE* raster = AllocateBuffer(static_cast<size_t>(rasterBytes));
  BYTE* band = raster ? AllocateBuffer(kBandRows * stride) : nullptr;
  if (!band) {
    FreeBuffer(raster);
    why = ERROR_NOT_ENOUGH_MEMORY;
    return FALSE;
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
  why = ERROR_SUCCESS;
  return TRUE;
}

namespace {

DWORD PrintBitmapJob(const char* path, int alignment) {
  // g_printer.output is the process's one buffer: from loading the file to
  // freeing it the job holds the printer, so two logos print one after the
  // other instead of writing into each other.
  PrinterOperation operation;
  CDib dib;
  if (!dib.Load(path)) return dib.LoadError();
  DWORD refused = ERROR_SUCCESS;
  if (!AssembleBitmapJob(dib.InfoHeader(), dib.Bits(), dib.BitsSize(), alignment,
                         dib.StoredOneIsDot(), &refused))
    return refused;
  if (!operation.Open()) return g_printer.port.Failure();
  const BOOL sent = g_printer.port.Write(g_printer.output, g_printer.outputLength);
  operation.Close();  // the port closes before the file's block is freed
  return sent ? ERROR_SUCCESS : g_printer.port.Failure();
}

}  // namespace

extern "C" int TARVIK_CALL PrintBitmapFile(const char* path, int alignment) {
  return PrinterAnswer(PrintBitmapJob(path, alignment));
}

// Answers 240 whatever happened, as hosts of this name expect; the last error
// still says whether the logo printed.
extern "C" int TARVIK_CALL PrintBitmapFile_stdcall(const char* path, int alignment) {
  PrinterAnswer(PrintBitmapJob(path, alignment));
  return RESULT_OK;
}
