// A table of serial-port cases that the Win32 stand-in must answer as Windows
// (here: Wine on a pty) does. The same source runs natively against the
// stand-in and cross-built as port_cases.exe under Wine.
#pragma once

#include <string>

// Runs every case on `port`, a line whose other end echoes each byte it gets
// back about 300 ms after it arrives, and hangs the line up (echoing nothing)
// when it gets kHangUpRequest; the last cases are put to the hung-up line.
// Appends "case: answer" per case (and the expected answer where it differs)
// to *report; returns how many cases answered otherwise than expected.
int RunPortCases(const char* port, std::string* report);

constexpr const char* kHangUpRequest = "HANG UP\n";
