// QR codes through Debian's encoder (libqrencode): the native build's. The
// virtual-terminal DLL has no such library for mingw (virtual/qr_unavailable.cpp).
#include <qrencode.h>

#include "escpos_codes.h"

namespace sim::escpos {

QrSymbol EncodeQr(const uint8_t* data, size_t n, int level) {
  QrSymbol symbol;
  if (n == 0 || n > 7089) {
    symbol.error = "no data stored, or more than a QR code holds";
    return symbol;
  }
  const QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
  const QRecLevel ec = level >= 48 && level <= 51 ? levels[level - 48] : QR_ECLEVEL_L;
  QRcode* code = QRcode_encodeData(static_cast<int>(n), data, 0, ec);
  if (!code) {
    symbol.error = "the data do not fit a QR code at this error correction";
    return symbol;
  }
  symbol.width = code->width;
  symbol.modules.resize(static_cast<size_t>(code->width) * static_cast<size_t>(code->width));
  for (size_t i = 0; i < symbol.modules.size(); ++i) symbol.modules[i] = code->data[i] & 1;
  QRcode_free(code);
  return symbol;
}

}  // namespace sim::escpos
