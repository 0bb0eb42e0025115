// The virtual-terminal DLL has no QR encoder: Debian's libqrencode has no
// mingw build. A QR code prints as the renderer's "not encoded" box with this
// reason, where the rig's printer draws the symbol.
#include "escpos_codes.h"

namespace sim::escpos {

QrSymbol EncodeQr(const uint8_t*, size_t, int) {
  QrSymbol symbol;
  symbol.error = "QR codes are not drawn by the virtual terminal's printer";
  return symbol;
}

}  // namespace sim::escpos
