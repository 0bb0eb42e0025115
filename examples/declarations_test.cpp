// The example hosts' declarations against the DLL's export table: every
// export declared in each language, under its own name, with the argument
// count its stack cleanup expects and its calling convention. A declaration
// that takes one argument too few would unbalance the host's stack at every
// call; one left out is a function a host developer cannot reach.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

struct Export {
  int ordinal = 0;
  int argBytes = 0;
  bool cdecl = false;
};

std::string Read(const std::string& relative) {
  std::ifstream in(std::string(TARVIK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The DLL's export table, from the one table the build makes the DLL from.
std::map<std::string, Export> Exports() {
  std::map<std::string, Export> table;
#define TARVIK_EXPORT(name, ordinal, argBytes, convention, function) \
  table[#name] = Export{ordinal, argBytes, std::string(#convention) == "cdecl"};
#include "tarvik_exports.h"
#undef TARVIK_EXPORT
  return table;
}

// Number of parameters in a comma-separated list ("", "void" and "()" are none).
int CountParams(std::string list, char separator = ',') {
  list = std::regex_replace(list, std::regex(R"(^\s+|\s+$)"), "");
  if (list.empty() || list == "void") return 0;
  int n = 1;
  for (char c : list) n += c == separator;
  return n;
}

struct Declaration {
  std::string entry;  // the export it binds
  int params = 0;
  bool cdecl = false;
};

using Parser = std::multimap<std::string, Declaration> (*)(const std::string&);

std::multimap<std::string, Declaration> ParseCSharp(const std::string& text) {
  std::multimap<std::string, Declaration> out;
  static const std::regex decl(
      R"(\[DllImport\(([^\]]*)\)\]\s*public static extern int (\w+)\(([^)]*)\);)");
  static const std::regex entryPoint(R"re(EntryPoint\s*=\s*"(\w+)")re");
  for (std::sregex_iterator i(text.begin(), text.end(), decl), end; i != end; ++i) {
    const std::string attributes = (*i)[1];
    std::smatch m;
    Declaration d;
    d.entry = std::regex_search(attributes, m, entryPoint) ? m[1].str() : (*i)[2].str();
    d.params = CountParams(std::regex_replace((*i)[3].str(), std::regex(R"(\[[^\]]*\])"), ""));
    d.cdecl = attributes.find("CallingConvention.Cdecl") != std::string::npos;
    EXPECT_TRUE(d.cdecl || attributes.find("CallingConvention.StdCall") != std::string::npos)
        << (*i)[2] << ": no calling convention given";
    out.emplace(d.entry, d);
  }
  return out;
}

std::multimap<std::string, Declaration> ParseJs(const std::string& text) {
  std::multimap<std::string, Declaration> out;
  static const std::regex decl(R"('int (__stdcall )?(\w+)\(([^)]*)\)')");
  for (std::sregex_iterator i(text.begin(), text.end(), decl), end; i != end; ++i) {
    Declaration d{(*i)[2], CountParams((*i)[3]), !(*i)[1].matched};
    out.emplace(d.entry, d);
  }
  return out;
}

std::multimap<std::string, Declaration> ParsePascal(const std::string& text) {
  std::multimap<std::string, Declaration> out;
  static const std::regex decl(
      R"(function (\w+)(\(([^)]*)\))?: LongInt; (stdcall|cdecl); external TarvikDll name '(\w+)';)");
  for (std::sregex_iterator i(text.begin(), text.end(), decl), end; i != end; ++i) {
    // "A, B: LongInt; C: PAnsiChar": names separated by commas or semicolons
    std::string params = std::regex_replace((*i)[3].str(), std::regex(R"(:\s*\w+)"), "");
    std::replace(params.begin(), params.end(), ';', ',');
    Declaration d{(*i)[5], CountParams(params), (*i)[4] == "cdecl"};
    EXPECT_EQ((*i)[1], (*i)[5]) << "declared under another name";
    out.emplace(d.entry, d);
  }
  return out;
}

std::multimap<std::string, Declaration> ParseVb6(const std::string& text) {
  std::multimap<std::string, Declaration> out;
  static const std::regex decl(
      R"re(Declare Function (\w+) Lib "tarvik\.dll" (Alias "(\w+)" )?\(([^)]*)\) As Long)re");
  for (std::sregex_iterator i(text.begin(), text.end(), decl), end; i != end; ++i) {
    Declaration d{(*i)[2].matched ? (*i)[3] : (*i)[1], CountParams((*i)[4]), false};
    out.emplace(d.entry, d);
  }
  return out;
}

struct Language {
  const char* file;
  Parser parse;
  std::set<std::string> leftOut;  // exports the language cannot call
};

const Language kLanguages[] = {
    {"examples/dotnet/Tarvik.cs", ParseCSharp, {}},
    {"examples/js/tarvik.js", ParseJs, {}},
    {"examples/pascal/tarvik.pas", ParsePascal, {}},
    // A VB6 Declare is always __stdcall.
    {"examples/vb6/Tarvik.bas", ParseVb6, {"add_test"}},
};

TEST(ExampleDeclarations, EveryExportOnceWithItsArgumentsAndConvention) {
  const auto exports = Exports();
  ASSERT_GE(exports.size(), 62u) << "the export table did not parse";
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.file);
    const auto declared = language.parse(Read(language.file));
    for (const auto& [entry, d] : declared) {
      auto e = exports.find(entry);
      if (e == exports.end()) {
        ADD_FAILURE() << entry << " is declared but not exported";
        continue;
      }
      EXPECT_EQ(d.params * 4, e->second.argBytes) << entry << ": argument count";
      EXPECT_EQ(d.cdecl, e->second.cdecl) << entry << ": calling convention";
    }
    for (const auto& [name, e] : exports) {
      const size_t n = declared.count(name);
      if (language.leftOut.count(name)) {
        EXPECT_EQ(n, 0u) << name << " cannot be called from this language";
      } else {
        EXPECT_GE(n, 1u) << name << " is not declared";
      }
    }
  }
}

}  // namespace
