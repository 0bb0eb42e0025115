// The contract's figures are written once, in include/tarvik_contract.h and
// include/tarvik_version.h. What cannot include them (the scripts, the example
// hosts in other languages, the docs, the header's own comments) holds a copy
// or reads the header; these tests hold each copy to the compiled value.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tarvik.h"

namespace {

std::string Read(const std::string& relative) {
  std::ifstream in(std::string(TARVIK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Figure {
  bool text;
  std::string value;  // the text, or the number in decimal
};

Figure Value(const char* text) { return {true, text}; }
Figure Value(int number) { return {false, std::to_string(number)}; }

// Every figure of the header, compiled. A figure added to the header and not
// here fails EveryFigureIsKnownHere, so none escapes the checks below.
const std::map<std::string, Figure>& Figures() {
#define FIGURE(name) \
  { #name, Value(name) }
  static const std::map<std::string, Figure> figures = {
      FIGURE(TARVIK_LINE_DATA_BITS),
      FIGURE(TARVIK_LINE_STOP_BITS),
      FIGURE(TARVIK_SCALE_PORT),
      FIGURE(TARVIK_SCALE_BAUD),
      FIGURE(TARVIK_SCALE_TRACE_PATH),
      FIGURE(TARVIK_SCALE_READ_WAIT_MS),
      FIGURE(TARVIK_SCALE_LINE_BOUND_MS),
      FIGURE(TARVIK_WEIGHT_WAIT_BOUND_MS),
      FIGURE(TARVIK_WEIGHT_WAIT_LINES),
      FIGURE(TARVIK_SCALE_COMMAND_PAUSE_MS),
      FIGURE(TARVIK_SCALE_EXCHANGE_COMMANDS),
      FIGURE(TARVIK_SCALE_LINE_LONGEST_MS),
      FIGURE(TARVIK_WEIGHT_WAIT_LONGEST_MS),
      FIGURE(TARVIK_SCALE_EXCHANGE_PAUSES_MS),
      FIGURE(TARVIK_READ_STANDARD_LONGEST_MS),
      FIGURE(TARVIK_SEND_ZERO_LONGEST_MS),
      FIGURE(TARVIK_TARE_LONGEST_MS),
      FIGURE(TARVIK_SILENT_READ_STANDARD_MS),
      FIGURE(TARVIK_SILENT_SEND_ZERO_MS),
      FIGURE(TARVIK_SILENT_TARE_MS),
      FIGURE(TARVIK_BOARD_PAUSE),
      FIGURE(TARVIK_BOARD_RESUME),
      FIGURE(TARVIK_BOARD_ZERO),
      FIGURE(TARVIK_BOARD_TARE),
      FIGURE(TARVIK_BOARD_PRESET_TARE),
      FIGURE(TARVIK_BOARD_END),
      FIGURE(TARVIK_BOARD_REPLY_OK),
      FIGURE(TARVIK_WEIGHT_RECORD_SIZE),
      FIGURE(TARVIK_TARE_FIELD_SIZE),
      FIGURE(TARVIK_PRINTER_PORT),
      FIGURE(TARVIK_PRINTER_BAUD),
      FIGURE(TARVIK_PRINTER_WRITE_MS_PER_BYTE),
      FIGURE(TARVIK_PRINTER_WRITE_MS_CONSTANT),
      FIGURE(TARVIK_PRINTER_CUT_PAUSE_MS),
      FIGURE(TARVIK_PRINTER_STATUS_WAIT_MS),
      FIGURE(TARVIK_PRINTER_STATUS_LONGEST_MS),
      FIGURE(TARVIK_DRAWER_POLL_MS),
      FIGURE(TARVIK_DRAWER_OPEN_WAIT_MS),
      FIGURE(TARVIK_DRAWER_WAIT_MAX_MS),
      FIGURE(TARVIK_WEIGHT_LINE_MAX),
      FIGURE(TARVIK_TEXT_MAX),
      FIGURE(TARVIK_TEXT_JOBS_MAX),
      FIGURE(TARVIK_TEXT_STYLE_LARGE),
      FIGURE(TARVIK_BITMAP_MAX_WIDTH),
      FIGURE(TARVIK_BITMAP_MAX_BYTES),
      FIGURE(TARVIK_CODE_PAGE_DEFAULT),
      FIGURE(TARVIK_CODE_WIDTH_DOTS),
      FIGURE(TARVIK_QR_DATA_MAX),
      FIGURE(TARVIK_QR_MODULE_MAX),
      FIGURE(TARVIK_BARCODE_MODULE_DOTS),
      FIGURE(TARVIK_BARCODE_HEIGHT_MAX),
      FIGURE(TARVIK_CODE128_DATA_MAX),
      FIGURE(RESULT_OK),
      FIGURE(RESULT_FAIL),
  };
#undef FIGURE
  return figures;
}

long Number(const std::string& name) {
  const Figure& f = Figures().at(name);
  EXPECT_FALSE(f.text) << name;
  return std::stol(f.value);
}

// Each #define of the header: its name, its definition as written (continued
// lines joined) and the comment just before it.
struct Definition {
  std::string name, body, comment;
};

std::vector<Definition> HeaderDefinitions() {
  std::istringstream in(Read("include/tarvik_contract.h"));
  std::vector<Definition> out;
  std::string line, comment;
  bool inComment = false;
  while (std::getline(in, line)) {
    if (line.rfind("/*", 0) == 0) {
      comment.clear();
      inComment = true;
    }
    if (inComment) {
      comment += line + " ";
      if (line.find("*/") != std::string::npos) inComment = false;
      continue;
    }
    static const std::regex define(R"(^#define (\w+)(?:\s+(.*))?$)");
    std::smatch m;
    if (!std::regex_match(line, m, define) || m[1] == "TARVIK_CONTRACT_H") continue;
    Definition d{m[1], m[2], comment};
    while (!d.body.empty() && d.body.back() == '\\' && std::getline(in, line))
      d.body = d.body.substr(0, d.body.size() - 1) + line;
    out.push_back(d);
    comment.clear();
  }
  return out;
}

TEST(contractHeader, EveryFigureIsKnownHere) {
  const std::vector<Definition> definitions = HeaderDefinitions();
  ASSERT_GT(definitions.size(), 30u);
  for (const Definition& d : definitions) {
    EXPECT_TRUE(Figures().count(d.name)) << d.name << " is not in this test's table";
  }
  EXPECT_EQ(TARVIK_PRINTER_WRITE_TIMEOUT_MS(1000), 6000);
}

// A derived figure's comment gives its value ("13240 ms."), for a reader who
// would otherwise add it up; the comment must be the sum the compiler makes.
TEST(contractHeader, ACommentThatGivesAValueGivesTheFiguresValue) {
  int stated = 0;
  for (const Definition& d : HeaderDefinitions()) {
    std::smatch m;
    static const std::regex value(R"((\d+) ms\. \*/)");
    if (!std::regex_search(d.comment, m, value)) continue;
    ++stated;
    EXPECT_EQ(std::stol(m[1]), Number(d.name)) << d.name << ": " << d.comment;
  }
  EXPECT_GE(stated, 9);
}

// tarvikctl and the Wine tests know the library as a host does, through its
// public headers only: an include that reaches src/ would let a copy of a
// private figure creep back (the Windows programs in tests/wine/programs/
// are built from the library's objects and may).
TEST(contractHeader, TheHostAndTheWineTestsIncludeNothingOfSrc) {
  namespace fs = std::filesystem;
  const fs::path root = TARVIK_SOURCE_DIR;
  const fs::path searched[] = {root / "include", root / "sim", root / "tests/wine", root / "demo"};
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  int includes = 0;
  for (const char* folder : {"host", "tests/wine"}) {
    for (const auto& entry : fs::directory_iterator(root / folder)) {
      const fs::path file = entry.path();
      if (file.extension() != ".cpp" && file.extension() != ".h") continue;
      std::istringstream in(Read(fs::relative(file, root).string()));
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        ++includes;
        const std::string name = m[1];
        std::set<std::string> found;  // relative to the root
        std::vector<fs::path> dirs(std::begin(searched), std::end(searched));
        dirs.push_back(file.parent_path());
        for (const fs::path& dir : dirs)
          if (fs::exists(dir / name))
            found.insert(fs::relative(fs::weakly_canonical(dir / name), root).generic_string());
        SCOPED_TRACE(fs::relative(file, root).string() + ": " + line);
        EXPECT_FALSE(found.empty()) << "found in none of the folders these targets search";
        for (const std::string& where : found)
          EXPECT_NE(where.rfind("src/", 0), 0u) << "reaches the library's private " << where;
      }
    }
  }
  EXPECT_GT(includes, 50);
}

std::string RunScript(const std::string& command, int* status) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = p ? pclose(p) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// tools/contract-figure is how a script takes a figure: texts come back
// unquoted and unescaped (d:\log.txt, "\r\n" as two bytes), numbers as
// written, and a figure made of others is refused rather than half read.
TEST(contractCopies, ScriptsReadEachFigureAsTheCompilerDoes) {
  const std::string tool = std::string(TARVIK_SOURCE_DIR) + "/tools/contract-figure";
  std::map<std::string, std::string> bodies;
  for (const Definition& d : HeaderDefinitions()) bodies[d.name] = d.body;
  for (const auto& [name, figure] : Figures()) {
    if (!bodies.count(name)) continue;  // RESULT_OK, RESULT_FAIL: tarvik.h's own
    SCOPED_TRACE(name);
    int status = 0;
    const std::string out = RunScript(tool + " " + name + " 2>/dev/null", &status);
    const bool derived = !std::regex_match(bodies[name], std::regex(R"("([^"\\]|\\.)*"|-?\d+)"));
    if (derived) {
      EXPECT_EQ(status, 1) << out;
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out, figure.value + "\n");
    }
  }
  int status = 0;
  EXPECT_EQ(RunScript(tool + " TARVIK_NO_SUCH_FIGURE 2>/dev/null", &status), "");
  EXPECT_EQ(status, 1);
}

// The example hosts in languages that cannot read a C header declare the
// figures they use themselves.
TEST(contractCopies, ExampleHostsDeclareTheHeadersValues) {
  struct Copy {
    const char* file;
    const char* declaration;  // the one number in it is the copy
    const char* figure;
    int plus;  // what the number lacks: 1 for an array's last index
  };
  const Copy copies[] = {
      {"examples/dotnet/Tarvik.cs", R"(const int ResultOk = (\d+);)", "RESULT_OK", 0},
      {"examples/dotnet/Tarvik.cs", R"(const int ResultFail = (\d+);)", "RESULT_FAIL", 0},
      {"examples/dotnet/Tarvik.cs", R"(const int TareFieldSize = (\d+);)", "TARVIK_TARE_FIELD_SIZE",
       0},
      {"examples/dotnet/Tarvik.cs", R"(const int WeightRecordSize = (\d+);)",
       "TARVIK_WEIGHT_RECORD_SIZE", 0},
      {"examples/dotnet/Tarvik.cs", R"(const int TextStyleLarge = (\d+);)",
       "TARVIK_TEXT_STYLE_LARGE", 0},
      {"examples/dotnet/Tarvik.cs", R"(const int WeightLineMax = (\d+);)", "TARVIK_WEIGHT_LINE_MAX",
       0},
      {"examples/js/tarvik.js", R"(WEIGHT_LINE_MAX: (\d+),)", "TARVIK_WEIGHT_LINE_MAX", 0},
      {"examples/js/tarvik.js", R"(RESULT_OK: (\d+),)", "RESULT_OK", 0},
      {"examples/js/tarvik.js", R"(RESULT_FAIL: (\d+),)", "RESULT_FAIL", 0},
      {"examples/js/tarvik.js", R"(TARE_FIELD_SIZE: (\d+),)", "TARVIK_TARE_FIELD_SIZE", 0},
      {"examples/js/tarvik.js", R"(WEIGHT_RECORD_SIZE: (\d+),)", "TARVIK_WEIGHT_RECORD_SIZE", 0},
      {"examples/js/tarvik.js", R"(TEXT_STYLE_LARGE: (\d+),)", "TARVIK_TEXT_STYLE_LARGE", 0},
      {"examples/pascal/tarvik.pas", R"(RESULT_OK = (\d+);)", "RESULT_OK", 0},
      {"examples/pascal/tarvik.pas", R"(RESULT_FAIL = (\d+);)", "RESULT_FAIL", 0},
      {"examples/pascal/tarvik.pas", R"(TEXT_STYLE_LARGE = (\d+);)", "TARVIK_TEXT_STYLE_LARGE", 0},
      {"examples/pascal/tarvik.pas", R"(WEIGHT_LINE_MAX = (\d+);)", "TARVIK_WEIGHT_LINE_MAX", 0},
      {"examples/pascal/tarvik.pas", R"(TTareField = packed array\[0\.\.(\d+)\])",
       "TARVIK_TARE_FIELD_SIZE", 1},
      {"examples/vb6/Tarvik.bas", R"(Const RESULT_OK As Long = (\d+))", "RESULT_OK", 0},
      {"examples/vb6/Tarvik.bas", R"(Const RESULT_FAIL As Long = (\d+))", "RESULT_FAIL", 0},
      {"examples/vb6/Tarvik.bas", R"(Const TEXT_STYLE_LARGE As Long = (\d+))",
       "TARVIK_TEXT_STYLE_LARGE", 0},
      {"examples/vb6/Tarvik.bas", R"(Const WEIGHT_LINE_MAX As Long = (\d+))",
       "TARVIK_WEIGHT_LINE_MAX", 0},
  };
  for (const Copy& c : copies) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.declaration);
    const std::string text = Read(c.file);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(c.declaration))) << "declaration not found";
    EXPECT_EQ(std::stol(m[1]) + c.plus, Number(c.figure));
  }
}

// Every Markdown page the repository has: the front page and docs/.
std::vector<std::string> Pages() {
  std::vector<std::string> pages = {"README.md"};
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(TARVIK_SOURCE_DIR) + "/docs"))
    if (entry.path().extension() == ".md")
      pages.push_back("docs/" + entry.path().filename().string());
  return pages;
}

// The docs give a figure as its value and, in brackets, the constant it is:
// "13.24 s (`TARVIK_TARE_LONGEST_MS`)". Each such value is held to the
// header, and the scale page's table of bounds must give every bound so.
TEST(contractCopies, DocsGiveEachFigureWithTheConstantItIs) {
  static const std::regex cited(R"(([0-9][0-9.,]*)\s?(ms|s|bytes)?\s+\(`(TARVIK_\w+)`\))");
  std::map<std::string, std::set<std::string>> citedIn;
  for (const std::string& page : Pages()) {
    const std::string text = Read(page);
    for (std::sregex_iterator it(text.begin(), text.end(), cited), end; it != end; ++it) {
      const std::smatch& m = *it;
      SCOPED_TRACE(page + ": " + m.str());
      const std::string name = m[3];
      ASSERT_TRUE(Figures().count(name)) << "no such figure";
      std::string digits = m[1];
      digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
      const double scale = m[2] == "s" ? 1000 : 1;
      EXPECT_DOUBLE_EQ(std::stod(digits) * scale, static_cast<double>(Number(name)));
      citedIn[page].insert(name);
    }
  }
  for (const char* bound :
       {"TARVIK_SCALE_READ_WAIT_MS", "TARVIK_SCALE_LINE_BOUND_MS", "TARVIK_WEIGHT_WAIT_BOUND_MS",
        "TARVIK_WEIGHT_WAIT_LINES", "TARVIK_SCALE_COMMAND_PAUSE_MS",
        "TARVIK_READ_STANDARD_LONGEST_MS", "TARVIK_SEND_ZERO_LONGEST_MS", "TARVIK_TARE_LONGEST_MS",
        "TARVIK_SILENT_READ_STANDARD_MS", "TARVIK_SILENT_SEND_ZERO_MS", "TARVIK_SILENT_TARE_MS"})
    EXPECT_TRUE(citedIn["docs/scale.md"].count(bound)) << bound << " is not in docs/scale.md";
}

// A page that shows a version (tarvikctl's banner, say) shows this one.
TEST(contractCopies, DocsShowTheHeadersVersion) {
  static const std::regex version(R"(version (\d+\.\d+\.\d+\.\d+))");
  for (const std::string& page : Pages()) {
    const std::string text = Read(page);
    for (std::sregex_iterator it(text.begin(), text.end(), version), end; it != end; ++it)
      EXPECT_EQ((*it)[1].str(), TARVIK_VERSION_STRING) << page << ": " << it->str();
  }
}

}  // namespace
