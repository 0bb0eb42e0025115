// Host build only: each subsystem's state put back to its values at load, for
// the native tests and fuzzers, which run many sessions in one process. Kept
// out of src/ so nothing of it can reach the DLL.
#pragma once

// The printer link and the text queue, freeing queued jobs. The stand-in is
// reset beside it, so a handle the last test left open is forgotten, not
// closed.
void ResetPrinterForTesting();
// The bitmap job: an empty output buffer.
void ResetBitmapForTesting();
// The scale link: forgets the handle without closing it (the stand-in is
// reset on its own) and drops trace marks until a path is set.
void ResetScaleForTesting();
// Where the trace appends in the host build ("" drops every mark).
void SetScaleTracePathForTesting(const char* path);
