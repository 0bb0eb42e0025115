#include "ctl_hints.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "ctl_words.h"
#include "tarvik_contract.h"

namespace tarvikctl {

void HintFailure(const KnownExport& known, const Command& cmd) {
  const char* call = cmd.target.c_str();
  // The library says what the technician looks at for the reason the call
  // failed with; tarvikctl's own hints below serve a DLL that does not.
  const std::string technician = LibraryReasonForTechnician(LibraryReason());
  if (!technician.empty()) {
    std::fprintf(stderr, "tarvikctl: %s failed; technician: %s\n", call, technician.c_str());
    return;
  }
  switch (known.family) {
    case Family::kNone:
    case Family::kQueue: return;  // nothing of a device to look at
    case Family::kBitmap: {
      const char* path = cmd.args.empty() ? nullptr : ArgText(cmd.args[0]);
      if (!path) return;
      HANDLE f =
          CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (f == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "tarvikctl: %s failed: the file %s cannot be opened: %s\n", call, path,
                     FileOpenWords(GetLastError()).c_str());
        return;
      }
      CloseHandle(f);
      std::fprintf(stderr,
                   "tarvikctl: %s failed; the file opens, so either it is not a 1-bit "
                   "uncompressed BMP at most %d dots wide, or the printer is at fault "
                   "('tarvikctl check' tells which)\n",
                   call, TARVIK_BITMAP_MAX_WIDTH);
      return;
    }
    case Family::kPrinter:
    case Family::kStatus:
      std::fprintf(stderr,
                   "tarvikctl: %s failed; 'tarvikctl check' says what is wrong with the printer\n",
                   call);
      return;
    case Family::kScale:
      // Plain check sends only commands that change nothing; a refused zero
      // or tare shows only when a command that does is tried.
      if (known.wait == Wait::kScaleCommand || known.wait == Wait::kScaleTare)
        std::fprintf(stderr,
                     "tarvikctl: %s failed; 'tarvikctl check --commands' says what is wrong "
                     "with the scale board (it sends ZERO: empty the platter first)\n",
                     call);
      else
        std::fprintf(stderr,
                     "tarvikctl: %s failed; 'tarvikctl check' says what is wrong with the scale "
                     "board\n",
                     call);
      return;
  }
}

}  // namespace tarvikctl
