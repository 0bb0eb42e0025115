// The import library as hosts link it: a small host built with the mingw
// link line (-L dir -ltarvik), with the library's path, and with an
// MSVC-style link (clang for i686-pc-windows-msvc, lld-link /safeseh, no C
// runtime), each run under Wine against the real tarvik.dll.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include "wine_rig.h"

namespace {

using tarvik::wine::WineRig;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int RunShell(const std::string& command, const std::string& log) {
  int status = std::system((command + " >" + Quote(log) + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Link {
  const char* name;
  // Shell commands run in the rig's folder; {dll}, {src}, {inc} are replaced.
  std::vector<std::string> steps;
};

void PrintTo(const Link& link, std::ostream* os) { *os << link.name; }

std::string Expand(std::string s, const WineRig& rig) {
  const std::pair<std::string, std::string> vars[] = {
      {"{dll}", Quote(rig.dllDir())},
      {"{src}", Quote(std::string(TARVIK_SOURCE_DIR) + "/tests/link")},
      {"{inc}", Quote(std::string(TARVIK_SOURCE_DIR) + "/include")},
      {"{gcc}", TARVIK_MINGW_GCC},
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
  for (const std::string& step : link.steps) {
    std::string command = "cd " + Quote(rig.dir()) + " && " + Expand(step, rig);
    std::string log = rig.dir() + "/build.log";
    ASSERT_EQ(RunShell(command, log), 0) << command << "\n" << ReadText(log);
  }
  // The host loads tarvik.dll from its own folder, as an installed host would.
  std::ifstream dll(rig.dllDir() + "/tarvik.dll", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(dll)), std::istreambuf_iterator<char>());
  rig.Stage("tarvik.dll", tarvik::wine::Bytes(bytes.begin(), bytes.end()));

  std::string out;
  int code = rig.RunProgram({rig.dir() + "/host.exe"}, &out);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("bound 62 exports, failures 0"), std::string::npos) << out;
}

const char* const kStrict = " -std=c89 -Wall -Wextra -pedantic -Werror -I{inc} ";

INSTANTIATE_TEST_SUITE_P(
    Linkers, LinkWineTest,
    ::testing::Values(
        Link{"MingwByName", {std::string("{gcc}") + kStrict + "{src}/link_host.c -o host.exe -L{dll} -ltarvik"}},
        Link{"MingwByPath", {std::string("{gcc}") + kStrict + "{src}/link_host.c -o host.exe {dll}/tarvik.lib"}},
        Link{"MsvcStyleSafeSeh",
             {std::string("{clang} --target=i686-pc-windows-msvc -O1 -DTARVIK_NO_WINDOWS_H") + kStrict +
                  "-c {src}/link_host.c -o host.obj",
              "{dlltool} -m i386 -k -d {src}/kernel32.def -l kernel32.lib",
              "{lld-link} /nologo /safeseh /entry:HostMain /subsystem:console /nodefaultlib "
              "host.obj {dll}/tarvik.lib kernel32.lib /out:host.exe"}}),
    [](const ::testing::TestParamInfo<Link>& info) { return std::string(info.param.name); });

// The import library names only tarvik.dll: no folder of the machine that built it.
TEST(ImportLibrary, CarriesNoPathOfTheBuildMachine) {
  std::string lib = ReadText(std::string(TARVIK_DLL_DIR_FOR_TESTS) + "/tarvik.lib");
  ASSERT_FALSE(lib.empty());
  for (std::string folder : {std::string(TARVIK_SOURCE_DIR), std::string(TARVIK_DLL_DIR_FOR_TESTS),
                             std::string("/usr/"), std::string("/tmp/")})
    EXPECT_EQ(lib.find(folder), std::string::npos) << folder;
  EXPECT_NE(lib.find("tarvik.dll"), std::string::npos);
}

}  // namespace
