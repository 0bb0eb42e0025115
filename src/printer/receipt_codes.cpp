// QR codes and barcodes on the receipt: each is built into its commands when
// it is queued, so every refusal comes from the call that asked, and BeginPrint
// sends it in its place among the texts. The printer draws the code itself
// (GS ( k, GS k); the library only checks that it will fit the paper.
#include <cstring>
#include <new>

#include "printer/printer.h"
#include "tarvik.h"

namespace {

// Bytes of data in byte mode at error correction M, versions 1 to 40: the
// most each version holds (the size the printer picks is the smallest that
// holds the data; a printer that packs digits tighter only draws it smaller).
const unsigned short kQrBytesAtM[40] = {
    14,   26,   42,   62,   84,   106,  122,  152,  180,  213,  251,  287,  331,  362,
    412,  450,  504,  560,  624,  666,  711,  779,  857,  911,  997,  1059, 1125, 1190,
    1264, 1370, 1452, 1538, 1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};
const int kQrQuietModules = 4;       // each side
const int kBarcodeQuietModules = 10; // each side
// CODE128: 11 modules a character; start, check and stop 35 together.
static_assert((11 * TARVIK_CODE128_DATA_MAX + 35 + 2 * kBarcodeQuietModules) *
                      TARVIK_BARCODE_MODULE_DOTS <= TARVIK_CODE_WIDTH_DOTS &&
                  (11 * (TARVIK_CODE128_DATA_MAX + 1) + 35 + 2 * kBarcodeQuietModules) *
                          TARVIK_BARCODE_MODULE_DOTS > TARVIK_CODE_WIDTH_DOTS,
              "TARVIK_CODE128_DATA_MAX is the most characters that fit the paper");


// The commands of one code, gathered into a job's run.
class Run {
 public:
  explicit Run(size_t capacity) : bytes_(new (std::nothrow) unsigned char[capacity]), capacity_(capacity) {}
  ~Run() { delete[] bytes_; }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  bool ok() const { return bytes_ != nullptr; }
  void Put(const void* data, size_t length) {
    if (!bytes_ || length_ + length > capacity_) return;
    std::memcpy(bytes_ + length_, data, length);
    length_ += length;
  }
  void Put(unsigned char byte) { Put(&byte, 1); }
  // A command of the table as it stands there.
  void Put(EscPosId id) { Put(EscPos(id).bytes, EscPos(id).length); }
  // A command of the table with its last parameter of the moment.
  void Put(EscPosId id, unsigned char parameter) {
    const EscPosCommand& command = EscPos(id);
    Put(command.bytes, command.length - 1u);
    Put(parameter);
  }
  // GS ( k with the QR code's cn (49), then `fn` and its `more` bytes.
  void PutQr(unsigned char fn, const void* more, size_t moreLength) {
    const EscPosCommand& command = EscPos(kGsSymbol);
    const size_t count = 2 + moreLength;
    Put(command.bytes, command.named);
    Put(static_cast<unsigned char>(count & 0xFF));
    Put(static_cast<unsigned char>(count >> 8));
    Put(49);
    Put(fn);
    Put(more, moreLength);
  }
  void Align(int alignment) {
    if (alignment >= 0 && alignment <= 2)
      Put(static_cast<EscPosId>(kEscAlignLeft + static_cast<size_t>(alignment)));
  }
  // The run goes to a new job (null: no memory; the run keeps its bytes).
  TextJob* TakeJob() {
    TextJob* job = new (std::nothrow) TextJob;
    if (!job) return nullptr;
    std::memset(job->text, 0, sizeof job->text);
    job->kind = JobKind::kCode;
    job->run = bytes_;
    job->runLength = static_cast<DWORD>(length_);
    bytes_ = nullptr;
    return job;
  }

 private:
  unsigned char* bytes_;
  size_t capacity_;
  size_t length_ = 0;
};

Outcome Queue(const char* call, Run& run) {
  if (!run.ok()) return NoMemoryToQueue(call);
  TextJob* job = run.TakeJob();
  if (!job) return NoMemoryToQueue(call);
  return QueueJob(call, job);
}

// After a code printed with its own alignment, the texts that follow are left
// aligned again, as they were before it.
void EndAligned(Run& run, int alignment) {
  if (alignment >= 0 && alignment <= 2) run.Put(kEscAlignLeft);
}

int QrVersion(size_t bytes) {
  for (int v = 1; v <= 40; ++v)
    if (bytes <= kQrBytesAtM[v - 1]) return v;
  return 0;
}

const char kQr[] = "PrintQrCode";
const char kBarcode[] = "PrintBarcode";

Outcome QueueQrCode(const char* text, int moduleDots, int alignment) {
  if (!text)
    return Failed(Reason::kCodeBadArgument, 0, "%s: the data is a null pointer; nothing was queued",
                  kQr);
  if (moduleDots < 1 || moduleDots > TARVIK_QR_MODULE_MAX)
    return Failed(Reason::kCodeBadArgument, 0,
                  "%s: a module of %d dots; it takes 1 to %d; nothing was queued", kQr,
                  moduleDots, TARVIK_QR_MODULE_MAX);
  const size_t length = strnlen(text, TARVIK_QR_DATA_MAX + 1);
  if (length == 0)
    return Failed(Reason::kCodeBadArgument, 0, "%s: the data is empty; nothing was queued", kQr);
  if (length > TARVIK_QR_DATA_MAX)
    return Failed(Reason::kCodeTooLarge, 0,
                  "%s: the data is longer than %d bytes, the most a QR code holds; nothing was "
                  "queued",
                  kQr, TARVIK_QR_DATA_MAX);
  const int modules = 17 + 4 * QrVersion(length) + 2 * kQrQuietModules;
  if (modules * moduleDots > TARVIK_CODE_WIDTH_DOTS)
    return Failed(Reason::kCodeTooLarge, 0,
                  "%s: %lu bytes make a code %d modules wide, %d dots at %d dots a module; the "
                  "paper takes %d; nothing was queued",
                  kQr, static_cast<unsigned long>(length), modules, modules * moduleDots, moduleDots,
                  TARVIK_CODE_WIDTH_DOTS);

  Run run(64 + length);
  run.Align(alignment);
  const unsigned char model2[] = {50, 0};
  const unsigned char size = static_cast<unsigned char>(moduleDots);
  const unsigned char levelM = 49;
  const unsigned char symbol = 48;
  run.PutQr(65, model2, sizeof model2);
  run.PutQr(67, &size, 1);
  run.PutQr(69, &levelM, 1);
  // Store: m (48), then the data; the count is the data's and 3.
  const EscPosCommand& command = EscPos(kGsSymbol);
  const size_t stored = length + 3;
  run.Put(command.bytes, command.named);
  run.Put(static_cast<unsigned char>(stored & 0xFF));
  run.Put(static_cast<unsigned char>(stored >> 8));
  run.Put(49);
  run.Put(80);
  run.Put(symbol);
  run.Put(text, length);
  run.PutQr(81, &symbol, 1);  // print what is stored
  EndAligned(run, alignment);
  return Queue(kQr, run);
}

bool IsDigits(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (data[i] < '0' || data[i] > '9') return false;
  return true;
}

// The check digit of EAN-13, EAN-8 and UPC-A: weights 3 and 1 from the right.
char CheckDigit(const char* digits, size_t length) {
  int sum = 0;
  for (size_t i = 0; i < length; ++i)
    sum += (digits[length - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

Outcome QueueBarcode(int symbology, const char* data, int heightDots, int alignment) {
  if (!data)
    return Failed(Reason::kCodeBadArgument, 0, "%s: the data is a null pointer; nothing was queued",
                  kBarcode);
  if (heightDots < 1 || heightDots > TARVIK_BARCODE_HEIGHT_MAX)
    return Failed(Reason::kCodeBadArgument, 0,
                  "%s: a height of %d dots; it takes 1 to %d; nothing was queued", kBarcode,
                  heightDots, TARVIK_BARCODE_HEIGHT_MAX);
  size_t digits = 0;  // without the check digit
  switch (symbology) {
    case TARVIK_BARCODE_EAN13: digits = 12; break;
    case TARVIK_BARCODE_EAN8: digits = 7; break;
    case TARVIK_BARCODE_UPCA: digits = 11; break;
    case TARVIK_BARCODE_CODE128: break;
    default:
      return Failed(Reason::kCodeBadArgument, 0,
                    "%s: no symbology %d (EAN-13 67, EAN-8 68, UPC-A 65, CODE128 73); nothing "
                    "was queued",
                    kBarcode, symbology);
  }
  const size_t length = strnlen(data, 256);
  if (length == 0)
    return Failed(Reason::kCodeBadArgument, 0, "%s: the data is empty; nothing was queued",
                  kBarcode);

  char payload[256 + 2];
  size_t payloadLength = 0;
  if (digits != 0) {
    if (length != digits && length != digits + 1)
      return Failed(length > digits + 1 ? Reason::kCodeTooLarge : Reason::kCodeBadData, 0,
                    "%s: %lu digits; this symbology takes %lu, or %lu with the check digit; "
                    "nothing was queued",
                    kBarcode, static_cast<unsigned long>(length), static_cast<unsigned long>(digits),
                    static_cast<unsigned long>(digits + 1));
    if (!IsDigits(data, length))
      return Failed(Reason::kCodeBadData, 0,
                    "%s: \"%.*s\" holds more than digits; nothing was queued", kBarcode,
                    static_cast<int>(length), data);
    const char check = CheckDigit(data, digits);
    if (length == digits + 1 && data[digits] != check)
      return Failed(Reason::kCodeBadData, 0,
                    "%s: the check digit of %.*s is %c, not %c; nothing was queued", kBarcode,
                    static_cast<int>(digits), data, check, data[digits]);
    std::memcpy(payload, data, digits);
    payload[digits] = check;
    payloadLength = digits + 1;
  } else {
    if (length > TARVIK_CODE128_DATA_MAX)
      return Failed(Reason::kCodeTooLarge, 0,
                    "%s: %lu characters; a CODE128 code on this paper takes at most %d; "
                    "nothing was queued",
                    kBarcode, static_cast<unsigned long>(length), TARVIK_CODE128_DATA_MAX);
    payload[payloadLength++] = '{';  // code set B: every printable ASCII character
    payload[payloadLength++] = 'B';
    for (size_t i = 0; i < length; ++i) {
      if (data[i] < 0x20 || data[i] > 0x7E)
        return Failed(Reason::kCodeBadData, 0,
                      "%s: character %lu (byte %u) is no printable ASCII; nothing was queued",
                      kBarcode, static_cast<unsigned long>(i + 1), static_cast<unsigned>(static_cast<unsigned char>(data[i])));
      if (data[i] == '{') payload[payloadLength++] = '{';  // "{{" is one '{'
      payload[payloadLength++] = data[i];
    }
  }

  Run run(64 + payloadLength);
  run.Align(alignment);
  run.Put(kGsBarcodeHeight, static_cast<unsigned char>(heightDots));
  run.Put(kGsBarcodeWidth);
  run.Put(kGsReadableBelow);
  run.Put(kGsReadableFontA);
  run.Put(EscPos(kGsBarcode).bytes, EscPos(kGsBarcode).named);
  run.Put(static_cast<unsigned char>(symbology));
  run.Put(static_cast<unsigned char>(payloadLength));
  run.Put(payload, payloadLength);
  EndAligned(run, alignment);
  return Queue(kBarcode, run);
}

}  // namespace

extern "C" {

int TARVIK_CALL PrintQrCode(const char* text, int moduleDots, int alignment) {
  return Answer(QueueQrCode(text, moduleDots, alignment), RESULT_OK, RESULT_FAIL);
}

int TARVIK_CALL PrintBarcode(int symbology, const char* data, int heightDots, int alignment) {
  return Answer(QueueBarcode(symbology, data, heightDots, alignment), RESULT_OK, RESULT_FAIL);
}

}  // extern "C"
