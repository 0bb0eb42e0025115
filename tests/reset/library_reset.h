// Host build only: each subsystem's state put back to its values at load, for
// the native tests and fuzzers, which run many sessions in one process. Kept
// out of src/ so nothing of it can reach the DLL.
#pragma once

// The printer link: its port, the text queue (freeing queued jobs) and the
// output buffer. The stand-in is reset beside it, so a handle the last test
// left open is forgotten, not closed.
void ResetPrinterForTesting();
// The scale link: forgets the handle without closing it (the stand-in is
// reset on its own); the trace appends to `tracePath` ("" drops every mark).
void ResetScaleForTesting(const char* tracePath = "");
