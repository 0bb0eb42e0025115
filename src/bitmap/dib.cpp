// The BMP loader. The file is read in two reads (the 14-byte file header,
// then the rest into one block) and the headers are copied out of the block;
// the stored rows are used where they lie. Every header field that places
// something inside the block is checked against the block's size first.
#include <cstring>

#include "bitmap/bitmap.h"
#include "platform/failed_call.h"

namespace {

const WORD kBmpSignature = 0x4D42;  // "BM"
const DWORD kFileHeaderSize = sizeof(BITMAPFILEHEADER);
const DWORD kInfoHeaderSize = sizeof(BITMAPINFOHEADER);

// Entries of the colour table when the file stores a count of 0.
unsigned long long DefaultColourCount(WORD bitCount) {
  if (bitCount == 0 || bitCount > 8) return 0;
  return 1ull << bitCount;
}

// Unlocks and frees the block whose locked pointer is `pointer`, if any.
void ReleaseBlock(BYTE*& pointer) {
  if (!pointer) return;
  HGLOBAL block = GlobalHandle(pointer);
  GlobalUnlock(block);
  GlobalFree(block);
  pointer = nullptr;
}

// ERROR_SUCCESS when all `length` bytes came; a file that ends sooner is cut
// short, which makes it no BMP this library prints.
DWORD ReadExactly(HANDLE file, void* buffer, DWORD length) {
  DWORD read = 0;
  if (!ReadFile(file, buffer, length, &read, nullptr)) return FailedCallCode(ERROR_READ_FAULT);
  return read == length ? ERROR_SUCCESS : ERROR_BAD_FORMAT;
}

}  // namespace

CDib::CDib()
    : m_dwLoadError(ERROR_SUCCESS),
      m_rgbFirst(),
      m_rgbSecond(),
      m_pBits(nullptr),
      m_bLoaded(FALSE),
      m_bmih(),
      m_pPackedDib(nullptr),
      m_dwPackedDibSize(0) {}

CDib::~CDib() { ReleaseBlock(m_pPackedDib); }

namespace {

unsigned Luminance(const RGBQUAD& c) {
  return 299u * c.rgbRed + 587u * c.rgbGreen + 114u * c.rgbBlue;
}

}  // namespace

bool CDib::StoredOneIsDot() const {
  return m_bLoaded && m_bmih.biClrUsed >= 2 && Luminance(m_rgbSecond) < Luminance(m_rgbFirst);
}

DWORD CDib::BitsSize() const {
  if (!m_pPackedDib || !m_pBits) return 0;
  return m_dwPackedDibSize - static_cast<DWORD>(m_pBits - m_pPackedDib);
}

BOOL CDib::Load(const char* path) {
  m_dwLoadError = LoadFile(path);
  return m_dwLoadError == ERROR_SUCCESS;
}

DWORD CDib::LoadFile(const char* path) {
  m_bLoaded = FALSE;
  m_pBits = nullptr;
  ReleaseBlock(m_pPackedDib);
  m_dwPackedDibSize = 0;
  if (!path) return ERROR_INVALID_PARAMETER;

  // Share mode 0: nobody may open the file while it is read, and the open
  // fails while somebody else has it open.
  HANDLE file =
      CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailedCallCode();
  // A path may name a device (COM2, LPT1, CON): its reads would wait on the
  // device for as long as it stays silent. Only disk files are read.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return ERROR_BAD_FILE_TYPE;
  }

  BITMAPFILEHEADER fileHeader = {};
  HGLOBAL block = nullptr;
  BYTE* bytes = nullptr;
  DWORD sizeHigh = 0;
  DWORD fileSize = 0;
  DWORD error = ReadExactly(file, &fileHeader, kFileHeaderSize);
  if (error == ERROR_SUCCESS && fileHeader.bfType != kBmpSignature) error = ERROR_BAD_FORMAT;
  if (error == ERROR_SUCCESS) {
    fileSize = GetFileSize(file, &sizeHigh);
    // INVALID_FILE_SIZE is also the failure value; a file that large, or of
    // 4 GiB or more, cannot be held in one 32-bit block anyway.
    if (fileSize == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
      error = FailedCallCode();
    else if (fileSize == INVALID_FILE_SIZE || sizeHigh != 0 ||
             fileSize < kFileHeaderSize + kInfoHeaderSize)
      error = ERROR_BAD_FORMAT;
  }
  if (error == ERROR_SUCCESS) {
    m_dwPackedDibSize = fileSize - kFileHeaderSize;
    block = GlobalAlloc(GMEM_MOVEABLE, m_dwPackedDibSize);
    bytes = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
    error = bytes ? ReadExactly(file, bytes, m_dwPackedDibSize) : ERROR_NOT_ENOUGH_MEMORY;
  }
  CloseHandle(file);
  if (error != ERROR_SUCCESS) {
    if (bytes) GlobalUnlock(block);
    if (block) GlobalFree(block);
    m_dwPackedDibSize = 0;
    return error;
  }
  m_pPackedDib = bytes;

  std::memcpy(&m_bmih, bytes, kInfoHeaderSize);

  const unsigned long long blockSize = m_dwPackedDibSize;
  const unsigned long long colourCount =
      m_bmih.biClrUsed != 0 ? m_bmih.biClrUsed : DefaultColourCount(m_bmih.biBitCount);
  const unsigned long long tableStart = m_bmih.biSize;
  const unsigned long long tableEnd = tableStart + 4 * colourCount;
  if (tableStart < kInfoHeaderSize || tableEnd > blockSize) {
    ReleaseBlock(m_pPackedDib);
    m_dwPackedDibSize = 0;
    return ERROR_BAD_FORMAT;
  }
  m_bmih.biClrUsed = static_cast<DWORD>(colourCount);
  std::memset(&m_rgbFirst, 0, sizeof m_rgbFirst);
  std::memset(&m_rgbSecond, 0, sizeof m_rgbSecond);
  if (tableStart + sizeof m_rgbFirst <= blockSize)
    std::memcpy(&m_rgbFirst, bytes + tableStart, sizeof m_rgbFirst);
  if (colourCount >= 2) std::memcpy(&m_rgbSecond, bytes + tableStart + 4, sizeof m_rgbSecond);

  // Rows start at bfOffBits when it is a sane place for them (behind the
  // colour table, inside the file); writers that leave a gap before the rows
  // rely on it. Anything else: directly behind the colour table.
  unsigned long long rowsStart = tableEnd;
  const unsigned long long offBits = fileHeader.bfOffBits;
  if (offBits >= kFileHeaderSize + tableEnd && offBits < fileSize)
    rowsStart = offBits - kFileHeaderSize;
  m_pBits = bytes + rowsStart;
  m_bLoaded = TRUE;
  return ERROR_SUCCESS;
}
