// The import library as hosts link it: a small host built with the mingw
// link line (-L dir -ltarvik), with the library's path, and with an
// MSVC-style link (clang for the msvc target, lld-link, no C runtime; on
// 32-bit with /safeseh), each run under Wine against the real tarvik.dll of
// the width under test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include "wine_rig.h"

namespace {

using tarvik::wine::ReadText;
using tarvik::wine::WineRig;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int RunShell(const std::string& command, const std::string& log) {
  int status = std::system((command + " >" + Quote(log) + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Link {
  const char* name;
  // Shell commands run in the rig's folder; {dll}, {src}, {inc} are replaced.
  // The 32-bit steps, and the 64-bit ones.
  std::vector<std::string> steps, steps64;
};

void PrintTo(const Link& link, std::ostream* os) { *os << link.name; }

std::string Expand(std::string s, const WineRig& rig) {
  const std::pair<std::string, std::string> vars[] = {
      {"{dll}", Quote(rig.dllDir())},
      {"{src}", Quote(std::string(TARVIK_SOURCE_DIR) + "/tests/link")},
      {"{inc}", Quote(std::string(TARVIK_SOURCE_DIR) + "/include")},
      {"{gcc}", tarvik::wine::Width() == 64 ? TARVIK_MINGW64_GCC : TARVIK_MINGW_GCC},
      {"{clang}", TARVIK_CLANG},
      {"{lld-link}", TARVIK_LLD_LINK},
      {"{dlltool}", TARVIK_LLVM_DLLTOOL},
  };
  for (const auto& [key, value] : vars)
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

class LinkWineTest : public ::testing::TestWithParam<Link> {};

TEST_P(LinkWineTest, HostLinksBindsEveryExportAndRuns) {
  WineRig rig;
  const Link& link = GetParam();
  for (const std::string& step : tarvik::wine::Width() == 64 ? link.steps64 : link.steps) {
    std::string command = "cd " + Quote(rig.dir()) + " && " + Expand(step, rig);
    std::string log = rig.dir() + "/build.log";
    ASSERT_EQ(RunShell(command, log), 0) << command << "\n" << ReadText(log);
  }
  // The host loads tarvik.dll from its own folder, as an installed host would.
  const std::string bytes = ReadText(rig.dllDir() + "/tarvik.dll");
  rig.Stage("tarvik.dll", tarvik::wine::Bytes(bytes.begin(), bytes.end()));

  std::string out;
  int code = rig.RunProgram({rig.dir() + "/host.exe"}, &out);
  EXPECT_EQ(code, 0) << out;
  int exports = 0;
#define TARVIK_EXPORT(name, ordinal, argBytes, convention, function) ++exports;
#include "tarvik_exports.h"
#undef TARVIK_EXPORT
  EXPECT_NE(out.find("bound " + std::to_string(exports) + " exports, failures 0"),
            std::string::npos)
      << out;
}

const char* const kStrict = " -std=c89 -Wall -Wextra -pedantic -Werror -I{inc} ";
const std::string kMingwByName =
    std::string("{gcc}") + kStrict + "{src}/link_host.c -o host.exe -L{dll} -ltarvik";
const std::string kMingwByPath =
    std::string("{gcc}") + kStrict + "{src}/link_host.c -o host.exe {dll}/tarvik.lib";

INSTANTIATE_TEST_SUITE_P(
    Linkers, LinkWineTest,
    ::testing::Values(
        Link{"MingwByName", {kMingwByName}, {kMingwByName}},
        Link{"MingwByPath", {kMingwByPath}, {kMingwByPath}},
        Link{"MsvcStyle",
             {std::string("{clang} --target=i686-pc-windows-msvc -O1 -DTARVIK_NO_WINDOWS_H") +
                  kStrict + "-c {src}/link_host.c -o host.obj",
              "{dlltool} -m i386 -k -d {src}/kernel32.def -l kernel32.lib",
              "{lld-link} /nologo /safeseh /entry:HostMain /subsystem:console /nodefaultlib "
              "host.obj {dll}/tarvik.lib kernel32.lib /out:host.exe"},
             // x64 has no SEH tables to vouch for and no name decoration.
             {std::string("{clang} --target=x86_64-pc-windows-msvc -O1 -DTARVIK_NO_WINDOWS_H") +
                  kStrict + "-c {src}/link_host.c -o host.obj",
              // Written by sed itself: the step's stdout goes to the build log.
              "sed -n 's/@[0-9]*$//; w kernel32.def' {src}/kernel32.def",
              "{dlltool} -m i386:x86-64 -d kernel32.def -l kernel32.lib",
              "{lld-link} /nologo /machine:x64 /entry:HostMain /subsystem:console /nodefaultlib "
              "host.obj {dll}/tarvik.lib kernel32.lib /out:host.exe"}}),
    [](const ::testing::TestParamInfo<Link>& info) { return std::string(info.param.name); });

// The import library names only tarvik.dll: no folder of the machine that built it.
TEST(ImportLibrary, CarriesNoPathOfTheBuildMachine) {
  std::string lib = ReadText(tarvik::wine::DllDir() + "/tarvik.lib");
  ASSERT_FALSE(lib.empty());
  for (std::string folder : {std::string(TARVIK_SOURCE_DIR), tarvik::wine::DllDir(),
                             std::string("/usr/"), std::string("/tmp/")})
    EXPECT_EQ(lib.find(folder), std::string::npos) << folder;
  EXPECT_NE(lib.find("tarvik.dll"), std::string::npos);
}

}  // namespace
