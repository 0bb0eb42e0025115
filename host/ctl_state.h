// tarvikctl's device-state commands, each one call of the library's export:
//   status               GetPrinterStatus, its flags in words
//   drawer [--wait MS]   GetDrawerState, or WaitDrawerClosed(MS)
//   weightline           read_weight_line, the board's whole line
// Exit code: 0 when the call succeeded, 1 when it failed, 2 for bad words.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tarvikctl {

// Whether `word` names one of these commands.
bool IsStateCommand(const std::string& word);
int RunStateCommand(HMODULE dll, const std::vector<std::string>& words);

}  // namespace tarvikctl
