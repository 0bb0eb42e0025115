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

// Paths are shown whole up to this many bytes.
const int kPathShown = 300;

// Success when all `length` bytes came; a file that ends sooner is cut
// short, which makes it no BMP this library prints. `what` names the part.
Outcome ReadExactly(HANDLE file, const char* path, void* buffer, DWORD length, const char* what) {
  DWORD read = 0;
  if (!ReadFile(file, buffer, length, &read, nullptr)) {
    const DWORD code = FailedCallCode(ERROR_READ_FAULT);
    return Failed(Reason::kLogoReadFailed, code, "%.*s could not be read: ReadFile answered %lu",
                  kPathShown, path, static_cast<unsigned long>(code));
  }
  if (read == length) return Succeeded();
  return Failed(Reason::kLogoCutShort, 0, "%.*s is cut short: %lu bytes of its %s, of %lu",
                kPathShown, path, static_cast<unsigned long>(read), what,
                static_cast<unsigned long>(length));
}

// Why the open of the logo file failed, in its own words.
Outcome OpenFailed(const char* path, DWORD code) {
  const unsigned long shown = code;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return Failed(Reason::kLogoMissing, code, "%.*s: no such file (CreateFileA answered %lu)",
                    kPathShown, path, shown);
    case ERROR_PATH_NOT_FOUND:
      return Failed(Reason::kLogoMissing, code,
                    "%.*s: its folder does not exist (CreateFileA answered %lu)", kPathShown,
                    path, shown);
    case ERROR_ACCESS_DENIED:
      return Failed(Reason::kLogoDenied, code,
                    "%.*s may not be read (CreateFileA answered %lu): a folder, or no permission",
                    kPathShown, path, shown);
    case ERROR_SHARING_VIOLATION:
      return Failed(Reason::kLogoHeld, code,
                    "%.*s is held open by another program (CreateFileA answered %lu)",
                    kPathShown, path, shown);
    default:
      return Failed(Reason::kLogoReadFailed, code, "%.*s would not open: CreateFileA answered %lu",
                    kPathShown, path, shown);
  }
}

bool SameLetters(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

bool IsDevicePath(const char* path) {
  if (!path) return false;
  // The device namespace: every name there is a device.
  if ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') && path[2] == '.' &&
      (path[3] == '\\' || path[3] == '/'))
    return true;
  // The last part, after any folder or drive.
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  // Its stem: up to the first dot, without the spaces Windows drops before it.
  size_t stem = 0;
  while (name[stem] && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  static const char* const kNames[] = {"CON", "NUL", "AUX", "PRN", "CONIN$", "CONOUT$"};
  for (const char* device : kNames)
    if (stem == std::strlen(device) && SameLetters(name, device, stem)) return true;
  if (stem == 4 && (SameLetters(name, "COM", 3) || SameLetters(name, "LPT", 3)) &&
      name[3] >= '0' && name[3] <= '9')
    return true;
  return false;
}

CDib::CDib()
    : m_loadOutcome(),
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
  m_loadOutcome = LoadFile(path);
  return !m_loadOutcome.Failed();
}

Outcome CDib::LoadFile(const char* path) {
  m_bLoaded = FALSE;
  m_pBits = nullptr;
  ReleaseBlock(m_pPackedDib);
  m_dwPackedDibSize = 0;
  if (!path)
    return Failed(Reason::kLogoNullPath, 0, "the logo's path is a null pointer; nothing was sent");
  // A device's reads would wait on it for as long as it stays silent, and
  // some devices (COM2, a printer on LPT1) are ours or somebody's to drive:
  // a name that is a device is never opened.
  if (IsDevicePath(path))
    return Failed(Reason::kLogoDevice, 0,
                  "%.*s names a device, not a disk file; it was not opened and nothing was sent",
                  kPathShown, path);

  // Share mode 0: nobody may open the file while it is read, and the open
  // fails while somebody else has it open.
  HANDLE file =
      CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OpenFailed(path, FailedCallCode());
  // Other devices by other names (a pipe): only disk files are read.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return Failed(Reason::kLogoDevice, 0,
                  "%.*s is a device or a pipe, not a disk file; nothing was read from it",
                  kPathShown, path);
  }

  BITMAPFILEHEADER fileHeader = {};
  HGLOBAL block = nullptr;
  BYTE* bytes = nullptr;
  DWORD sizeHigh = 0;
  DWORD fileSize = 0;
  Outcome error = ReadExactly(file, path, &fileHeader, kFileHeaderSize, "file header");
  if (!error.Failed() && fileHeader.bfType != kBmpSignature)
    error = Failed(Reason::kLogoNotBmp, 0,
                   "%.*s is no BMP file: it starts with %02X %02X, not \"BM\"", kPathShown, path,
                   fileHeader.bfType & 0xFFu, fileHeader.bfType >> 8);
  if (!error.Failed()) {
    fileSize = GetFileSize(file, &sizeHigh);
    // INVALID_FILE_SIZE is also the failure value; a file that large, or of
    // 4 GiB or more, cannot be held in one 32-bit block anyway.
    if (fileSize == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
      const DWORD code = FailedCallCode();
      error = Failed(Reason::kLogoReadFailed, code,
                     "%.*s could not be read: GetFileSize answered %lu", kPathShown, path,
                     static_cast<unsigned long>(code));
    } else if (fileSize == INVALID_FILE_SIZE || sizeHigh != 0) {
      error = Failed(Reason::kLogoFileTooLarge, 0, "%.*s is 4 GiB or larger", kPathShown, path);
    } else if (fileSize < kFileHeaderSize + kInfoHeaderSize) {
      error = Failed(Reason::kLogoCutShort, 0,
                     "%.*s is cut short: %lu bytes, fewer than the %lu of a BMP's two headers",
                     kPathShown, path, static_cast<unsigned long>(fileSize),
                     static_cast<unsigned long>(kFileHeaderSize + kInfoHeaderSize));
    }
  }
  if (!error.Failed()) {
    m_dwPackedDibSize = fileSize - kFileHeaderSize;
    block = GlobalAlloc(GMEM_MOVEABLE, m_dwPackedDibSize);
    bytes = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
    error = bytes ? ReadExactly(file, path, bytes, m_dwPackedDibSize, "bytes after the file header")
                  : Failed(Reason::kLogoNoMemory, 0, "no memory to read %.*s (%lu bytes)",
                           kPathShown, path, static_cast<unsigned long>(m_dwPackedDibSize));
  }
  CloseHandle(file);
  if (error.Failed()) {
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
    if (tableStart < kInfoHeaderSize)
      return Failed(Reason::kLogoBadHeader, 0,
                    "%.*s has an info header of %lu bytes; a BMP's has at least %lu", kPathShown,
                    path, static_cast<unsigned long>(tableStart),
                    static_cast<unsigned long>(kInfoHeaderSize));
    return Failed(Reason::kLogoColourTablePastEnd, 0,
                  "%.*s's colour table of %llu entries runs past the file's end", kPathShown,
                  path, colourCount);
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
  return Succeeded();
}
