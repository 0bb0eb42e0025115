// The one answer path, and the words of the thread's last failure.
//
// The words are per thread, like the last error. They live in a block of
// the thread's own that a thread-local-storage slot points at: the slot is
// taken when the library loads (a static initializer, as the devices' locks
// are made), the block on a thread's first answer, and freed as the thread
// ends (the DLL's entry point). Declared thread-local variables are avoided
// on purpose: in a DLL that LoadLibrary brings in, their storage is not
// there on older Windows, and the mingw runtime emulates them with its own
// allocations that are never given back. A second slot holds the reason
// alone, so a thread whose block could not be had still gets its reason's
// own sentences.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reasons/reasons.h"
#include "tarvik.h"

namespace {

const size_t kWordsSize = 1024;

struct ThreadWords {
  char text[kWordsSize];
};

const DWORD kNoSlot = 0xFFFFFFFFu;  // TLS_OUT_OF_INDEXES

const DWORD g_wordsSlot = TlsAlloc();
const DWORD g_reasonSlot = TlsAlloc();

ThreadWords* OwnWords(bool make) {
  if (g_wordsSlot == kNoSlot) return nullptr;
  ThreadWords* words = static_cast<ThreadWords*>(TlsGetValue(g_wordsSlot));
  if (words || !make) return words;
  words = static_cast<ThreadWords*>(std::calloc(1, sizeof(ThreadWords)));
  if (words && !TlsSetValue(g_wordsSlot, words)) {
    std::free(words);
    words = nullptr;
  }
  return words;
}

Reason OwnReason() {
  if (g_reasonSlot == kNoSlot) return Reason::kNone;
  const uintptr_t stored = reinterpret_cast<uintptr_t>(TlsGetValue(g_reasonSlot));
  return stored < static_cast<uintptr_t>(Reason::kCount) ? static_cast<Reason>(stored)
                                                          : Reason::kNone;
}

void Append(char* out, size_t size, size_t* used, const char* text) {
  if (*used + 1 >= size) return;
  const size_t room = size - 1 - *used;
  size_t length = std::strlen(text);
  if (length > room) length = room;
  std::memcpy(out + *used, text, length);
  *used += length;
  out[*used] = 0;
}

}  // namespace

Outcome Succeeded() { return Outcome(); }

Outcome Failed(Reason reason, DWORD code, const char* format, ...) {
  Outcome outcome;
  outcome.reason = reason;
  outcome.code = code != ERROR_SUCCESS ? code : ReasonOf(reason).code;
  va_list args;
  va_start(args, format);
  std::vsnprintf(outcome.detail, sizeof outcome.detail, format, args);
  va_end(args);
  return outcome;
}

Outcome Noted(const char* format, ...) {
  Outcome outcome;
  va_list args;
  va_start(args, format);
  std::vsnprintf(outcome.detail, sizeof outcome.detail, format, args);
  va_end(args);
  return outcome;
}

void ReasonWords(const Outcome& outcome, char* out, size_t size) {
  if (size == 0) return;
  out[0] = 0;
  if (!outcome.Failed()) {
    size_t used = 0;
    Append(out, size, &used, outcome.detail);  // a note, or nothing
    return;
  }
  const ReasonRow& row = ReasonOf(outcome.reason);
  size_t used = 0;
  if (outcome.detail[0]) {
    Append(out, size, &used, outcome.detail);
    Append(out, size, &used, ". ");
  }
  Append(out, size, &used, row.cashier);
  Append(out, size, &used, " Technician: ");
  Append(out, size, &used, row.technician);
}

int Answer(const Outcome& outcome, int ok, int failed) {
  // The slots first: TlsGetValue and TlsSetValue set the last error
  // themselves.
  if (g_reasonSlot != kNoSlot)
    TlsSetValue(g_reasonSlot, reinterpret_cast<void*>(static_cast<uintptr_t>(outcome.reason)));
  // A success keeps no words but its note, and a thread that never failed
  // nor was told anything needs no block.
  if (ThreadWords* words = OwnWords(outcome.Failed() || outcome.detail[0] != 0))
    ReasonWords(outcome, words->text, sizeof words->text);
  SetLastError(outcome.code);
  return outcome.Failed() ? failed : ok;
}

void ReleaseThreadReason() {
  if (ThreadWords* words = OwnWords(false)) {
    TlsSetValue(g_wordsSlot, nullptr);
    std::free(words);
  }
}

extern "C" int TARVIK_CALL GetLastReason(char* buffer, int size) {
  // The thread's last error is the failed call's and stays so: this call
  // reads the words, it is no operation of its own.
  const DWORD kept = GetLastError();
  const ThreadWords* words = OwnWords(false);
  Outcome fallback;
  char ownWords[kWordsSize];
  const char* text = words ? words->text : nullptr;
  if (!text) {
    // No block: the reason's own sentences still say something.
    fallback.reason = OwnReason();
    ReasonWords(fallback, ownWords, sizeof ownWords);
    text = ownWords;
  }
  const size_t length = std::strlen(text);
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<int>(length);
  }
  const size_t room = static_cast<size_t>(size) - 1;
  const size_t copied = length < room ? length : room;
  std::memcpy(buffer, text, copied);
  buffer[copied] = 0;
  SetLastError(kept);
  return static_cast<int>(length);
}

Outcome PortOpenFailure(const char* port, const char* call, DWORD code,
                        const PortReasons& reasons) {
  const unsigned long shown = code;
  const bool atCreate = std::strcmp(call, "CreateFileA") == 0;
  if (atCreate && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND))
    return Failed(reasons.missing, code, "%s does not exist (CreateFileA answered %lu)", port,
                  shown);
  if (atCreate && (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION))
    return Failed(reasons.held, code,
                  "%s is held by another program, or may not be opened (CreateFileA answered "
                  "%lu)",
                  port, shown);
  if (atCreate)
    return Failed(reasons.failed, code, "%s would not open: CreateFileA answered %lu", port,
                  shown);
  return Failed(reasons.failed, code,
                "%s opened, but %s refused it with error %lu; the port is closed again", port,
                call, shown);
}
