// The DLL's version resource against the one place the version is written
// (tarvik_version.h): the fixed numbers and both version texts, read out of
// the built file by windres, as Windows Explorer and an installer read them.
// tarvikctl's banner checks the fixed numbers through the API; this also
// covers the texts, which only the resource script puts there.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "tarvik_version.h"
#include "wine_rig.h"

namespace {

std::string VersionResource(const std::string& dll) {
  const std::string command = std::string(TARVIK_WINDRES) + " -i '" + dll + "' -O rc 2>&1";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_TRUE(p && pclose(p) == 0) << command << "\n" << out;
  return out;
}

TEST(versionResource, TheDllsVersionIsTheHeadersInEveryField) {
  const std::string rc = VersionResource(tarvik::wine::DllDir() + "/tarvik.dll");
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%d, %d, %d, %d", TARVIK_VERSION_MAJOR,
                TARVIK_VERSION_MINOR, TARVIK_VERSION_PATCH, TARVIK_VERSION_BUILD);
  struct Field {
    const char* pattern;
    std::string expected;
  };
  for (const Field& f :
       {Field{R"(FILEVERSION\s+([0-9, ]+))", numbers},
        Field{R"(PRODUCTVERSION\s+([0-9, ]+))", numbers},
        Field{R"re(VALUE "FileVersion", "([^"]*)")re", TARVIK_VERSION_STRING},
        Field{R"re(VALUE "ProductVersion", "([^"]*)")re", TARVIK_VERSION_STRING}}) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rc, m, std::regex(f.pattern))) << f.pattern << " in\n" << rc;
    std::string got = m[1];
    while (!got.empty() && got.back() == ' ') got.pop_back();
    EXPECT_EQ(got, f.expected) << f.pattern;
  }
}

}  // namespace
