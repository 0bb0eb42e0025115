// tarvikctl's usage text and the help line.
#pragma once

#include <string>

namespace tarvikctl {

extern const char kUsageText[];
// "" for the usage, "exports" for every export, or one export's name.
void PrintHelp(const std::string& topic);

}  // namespace tarvikctl
