// The export table of the real tarvik.dll under Wine: what binds by name and
// by ordinal, the stack each export leaves, and the entries that must answer
// without touching a device. Everything is driven by include/tarvik_exports.h,
// the one table; the DLL's export directory, tarvik.h and docs/host-api.md's table
// are each held against it, so a row missing from any of them fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "printer_sim.h"
#include "open_watch.h"
#include "wine_rig.h"
#include "pty_device.h"

namespace {

using tarvik::sim::PrinterSim;
using tarvik::wine::CallResult;
using tarvik::wine::CtlSession;
using tarvik::wine::WineRig;

using tarvik::wine::kFail;
using tarvik::wine::kOk;
const int kNoFixedAnswer = -1;

struct Export {
  std::string name;
  int ordinal;
  int argBytes;
  bool cdecl_;
  std::string function;  // names with one function share one address
};

const std::vector<Export>& Table() {
  static const std::vector<Export> table = {
#define TARVIK_EXPORT(name, ordinal, argBytes, convention, function) \
  {#name, ordinal, argBytes, std::strcmp(#convention, "cdecl") == 0, #function},
#include "tarvik_exports.h"
#undef TARVIK_EXPORT
  };
  return table;
}

// What each function does with arguments a host would pass: the value of
// the entries that answer at once without looking at anything, and the
// arguments where they matter. Keyed by function, so every name of a row
// shares it; a function missing here is a new export this test must learn.
struct Behaviour {
  int answer;
  std::string sample = "";
};

const std::map<std::string, Behaviour>& Behaviours() {
  static const std::map<std::string, Behaviour> behaviours = {
      {"OpenPrinter", {kOk}},
      {"ClosePrinterEx", {kOk}},
      {"PrintText", {kNoFixedAnswer, "\"x\\n\" 0"}},
      {"BeginPrint", {kNoFixedAnswer, "0"}},
      {"ShowProduct", {kOk}},
      {"PrintTextByPaperWidth", {kNoFixedAnswer, "\"x\\n\" 0 58"}},
      {"SetInvoiceParameter", {kOk}},
      {"SetUSBPrinterDirection", {kOk}},
      {"PrintLabelImage", {kOk}},
      {"PrintBitmapFile", {kNoFixedAnswer, "\"missing.bmp\" 0"}},
      {"PrintBitmapFile_stdcall", {kNoFixedAnswer, "\"missing.bmp\" 0"}},
      {"ShowBalance", {kOk}},
      {"send_zero", {kNoFixedAnswer}},
      {"send_tare", {kNoFixedAnswer, "buf:6"}},
      {"read_baseinfo", {kFail}},
      {"read_standard", {kNoFixedAnswer, "buf:16"}},
      {"add_test", {kNoFixedAnswer, "2 3"}},
      {"OpenADCom", {kNoFixedAnswer, "0 0"}},
      {"CloseADCom", {kNoFixedAnswer}},
      {"OpenCashDrawerEx", {kNoFixedAnswer}},
      {"set_tare_bykey", {kNoFixedAnswer, "buf:6"}},
      {"send_pre_tare", {kNoFixedAnswer, "\"00.500\""}},
      {"CutPaper", {kNoFixedAnswer, "1"}},
      {"GetLastReason", {kNoFixedAnswer, "buf:64 64"}},
      {"ClearPrintQueue", {kNoFixedAnswer}},
      {"SetPrinterCodePage", {kNoFixedAnswer, "858"}},
      {"PrintTextUtf8", {kNoFixedAnswer, "\"x\\n\" 0"}},
      {"PrintTextW", {kNoFixedAnswer, "\"x\\n\" 0"}},
      {"PrintQrCode", {kNoFixedAnswer, "\"x\" 4 1"}},
      {"PrintBarcode", {kNoFixedAnswer, "67 \"400638133393\" 80 1"}},
      {"GetPrinterStatus", {kNoFixedAnswer, "buf:4"}},
      {"GetDrawerState", {kNoFixedAnswer, "buf:4"}},
      {"WaitDrawerClosed", {kNoFixedAnswer, "0"}},
      {"read_weight_line", {kNoFixedAnswer, "buf:33 33"}},
  };
  return behaviours;
}

const Behaviour& BehaviourOf(const Export& e) {
  auto it = Behaviours().find(e.function);
  if (it == Behaviours().end()) throw std::logic_error("no behaviour for " + e.function);
  return it->second;
}

std::string SourcePath(const std::string& relative) {
  const char* src = std::getenv("TARVIK_SOURCE_DIR");
  return std::string(src && *src ? src : TARVIK_SOURCE_DIR) + "/" + relative;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The export directory of a PE32 or PE32+ image, read with every offset checked.
struct PeExport {
  int ordinal;
  uint32_t rva;
};

class PeImage {
 public:
  explicit PeImage(std::string bytes) : b_(std::move(bytes)) {}
  uint32_t U32(uint64_t at) const {
    Need(at, 4);
    uint32_t v;
    std::memcpy(&v, &b_[at], 4);
    return v;
  }
  uint16_t U16(uint64_t at) const {
    Need(at, 2);
    uint16_t v;
    std::memcpy(&v, &b_[at], 2);
    return v;
  }
  std::string Str(uint64_t at) const {
    Need(at, 1);
    size_t end = b_.find('\0', at);
    if (end == std::string::npos) throw std::runtime_error("unterminated name");
    return b_.substr(at, end - at);
  }
  // File offset of a relative virtual address, through the section table.
  uint64_t Offset(uint32_t rva) const {
    uint32_t pe = U32(0x3C);
    uint16_t sections = U16(pe + 6), optionalSize = U16(pe + 20);
    uint64_t table = pe + 24 + optionalSize;
    for (uint16_t i = 0; i < sections; ++i) {
      uint64_t s = table + 40ull * i;
      uint32_t va = U32(s + 12), size = U32(s + 8), raw = U32(s + 20);
      if (rva >= va && rva < va + size) return uint64_t(raw) + (rva - va);
    }
    throw std::runtime_error("RVA outside every section");
  }
  // The COFF machine: 0x14C for x86, 0x8664 for x64.
  uint16_t Machine() const {
    uint32_t pe = U32(0x3C);
    if (U32(pe) != 0x4550) throw std::runtime_error("no PE signature");
    return U16(pe + 4);
  }
  std::map<std::string, PeExport> Exports(std::set<int>* ordinals) const {
    uint32_t pe = U32(0x3C);
    if (U32(pe) != 0x4550) throw std::runtime_error("no PE signature");
    // The data directories follow the optional header's fields, which are
    // 16 bytes longer in PE32+ (its image base and stack sizes are 64-bit).
    const uint16_t magic = U16(pe + 24);
    if (magic != 0x10B && magic != 0x20B) throw std::runtime_error("neither PE32 nor PE32+");
    uint64_t dir = Offset(U32(pe + 24 + (magic == 0x20B ? 112 : 96)));
    uint32_t base = U32(dir + 16), functions = U32(dir + 20), names = U32(dir + 24);
    uint64_t addresses = Offset(U32(dir + 28)), namePointers = Offset(U32(dir + 32)),
             nameOrdinals = Offset(U32(dir + 36));
    for (uint32_t i = 0; i < functions; ++i)
      if (U32(addresses + 4ull * i) != 0) ordinals->insert(int(base + i));
    std::map<std::string, PeExport> result;
    for (uint32_t i = 0; i < names; ++i) {
      uint16_t index = U16(nameOrdinals + 2ull * i);
      if (index >= functions) throw std::runtime_error("name ordinal out of range");
      result[Str(Offset(U32(namePointers + 4ull * i)))] = {int(base + index),
                                                           U32(addresses + 4ull * index)};
    }
    return result;
  }

 private:
  void Need(uint64_t at, uint64_t n) const {
    if (at > b_.size() || n > b_.size() - at) throw std::runtime_error("read past the image");
  }
  std::string b_;
};

using tarvik::wine::DllDir;

using tarvik::wine::OpenWatch;

std::string Args(int count) {
  // Values no export may follow as a pointer: a read through one crashes the host.
  const char* junk[] = {"0xCCCCCCCC", "null", "-1", "0x7FFFFFFF", "1", "0xDEADBEEF"};
  std::string s;
  for (int i = 0; i < count; ++i) s += std::string(" ") + junk[i % 6];
  return s;
}

class FrameWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<WineRig>();
    com2_ = std::make_unique<PrinterSim>(rig_->com2Link());
    com6_ = std::make_unique<PrinterSim>(rig_->com6Link());
    com2Opens_ = std::make_unique<OpenWatch>(com2_->pty().slavePath());
    com6Opens_ = std::make_unique<OpenWatch>(com6_->pty().slavePath());
  }
  void TearDown() override {
    rig_.reset();  // Wine goes before the devices it may hold
    com2_.reset();
    com6_.reset();
  }
  // Neither port opened or written and no trace file, since the rig started.
  void ExpectNoDeviceTouched() {
    EXPECT_EQ(com2Opens_->Opens(), 0) << "COM2 was opened";
    EXPECT_EQ(com6Opens_->Opens(), 0) << "COM6 was opened";
    EXPECT_TRUE(com2_->WaitForQuiet(200, 2000).empty()) << "bytes reached COM2";
    EXPECT_TRUE(com6_->WaitForQuiet(200, 2000).empty()) << "bytes reached COM6";
    EXPECT_FALSE(std::filesystem::exists(rig_->tracePath())) << "the trace file was created";
  }

  std::unique_ptr<WineRig> rig_;
  std::unique_ptr<PrinterSim> com2_, com6_;
  std::unique_ptr<OpenWatch> com2Opens_, com6Opens_;
};

// The table's own rules: unique names and ordinals, 1..63 with 54 empty for
// the first names and every later one past them, one signature per function,
// add_test the only cdecl entry.
TEST(FrameTable, TheTableIsWellFormed) {
  std::set<std::string> names;
  std::set<int> ordinals;
  std::map<std::string, const Export*> functions;
  for (const Export& e : Table()) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name << " twice";
    EXPECT_TRUE(ordinals.insert(e.ordinal).second) << "#" << e.ordinal << " twice";
    EXPECT_EQ(e.argBytes % 4, 0) << e.name;
    EXPECT_EQ(e.cdecl_, e.name == "add_test") << e.name;
    functions.emplace(e.function, &e);
  }
  std::set<int> expected;
  for (int ordinal = 1; ordinal <= 63; ++ordinal)
    if (ordinal != 54) expected.insert(ordinal);
  for (int ordinal : ordinals)
    if (ordinal > 63) expected.insert(ordinal);
  EXPECT_EQ(ordinals, expected);
  for (const Export& e : Table()) {
    ASSERT_TRUE(names.count(e.function)) << e.name << ": no export named " << e.function;
    const Export& f = *functions.at(e.function);
    EXPECT_EQ(f.name, e.function) << e.name << ": a function's own name comes first";
    EXPECT_EQ(e.argBytes, f.argBytes) << e.name;
    EXPECT_EQ(e.cdecl_, f.cdecl_) << e.name;
    EXPECT_NO_THROW(BehaviourOf(e));
  }
}

// The DLL as built, of the width under test: every name at its ordinal,
// undecorated, nothing else, 54 empty, the names of one function at one
// address and different functions apart.
TEST(FrameTable, TheDllsExportDirectoryIsTheTable) {
  PeImage image(ReadFile(DllDir() + "/tarvik.dll"));
  EXPECT_EQ(image.Machine(), tarvik::wine::Width() == 64 ? 0x8664 : 0x14C);
  std::set<int> ordinals;
  std::map<std::string, PeExport> exports = image.Exports(&ordinals);
  std::set<int> tableOrdinals;
  std::map<std::string, uint32_t> addressOf;  // function -> address
  std::map<uint32_t, std::string> functionAt;
  for (const Export& e : Table()) {
    tableOrdinals.insert(e.ordinal);
    auto it = exports.find(e.name);
    if (it == exports.end()) {
      ADD_FAILURE() << e.name << " is not exported";
      continue;
    }
    EXPECT_EQ(it->second.ordinal, e.ordinal) << e.name;
    auto [known, added] = addressOf.emplace(e.function, it->second.rva);
    EXPECT_EQ(known->second, it->second.rva)
        << e.name << " is not at the address of " << e.function;
    auto [owner, fresh] = functionAt.emplace(it->second.rva, e.function);
    EXPECT_EQ(owner->second, e.function) << e.name << " shares the address of " << owner->second;
  }
  EXPECT_EQ(exports.size(), Table().size()) << "names beyond the table are exported";
  EXPECT_EQ(ordinals, tableOrdinals);
  EXPECT_EQ(ordinals.count(54), 0u);
}

// tarvik.h declares each name of the table once, with its ordinal, its
// convention and as many 32-bit parameters as the table has bytes.
TEST(FrameTable, TheHeaderDeclaresTheTable) {
  std::string header = ReadFile(SourcePath("include/tarvik.h"));
  std::regex declaration(
      R"(\nTARVIK_DECLARE\((\d+), TARVIK_(CALL|CDECL), ([A-Za-z_][A-Za-z0-9_]*), \(([^)]*)\)\);)");
  std::map<std::string, std::smatch> declared;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
       it != std::sregex_iterator(); ++it)
    EXPECT_TRUE(declared.emplace((*it)[3], *it).second) << (*it)[3] << " declared twice";
  for (const Export& e : Table()) {
    auto it = declared.find(e.name);
    if (it == declared.end()) {
      ADD_FAILURE() << e.name << " is not declared in tarvik.h";
      continue;
    }
    const std::smatch& m = it->second;
    EXPECT_EQ(std::stoi(m[1]), e.ordinal) << e.name;
    EXPECT_EQ(m[2] == "CDECL", e.cdecl_) << e.name;
    std::string params = m[4];
    int count = params == "void" ? 0 : 1 + int(std::count(params.begin(), params.end(), ','));
    EXPECT_EQ(4 * count, e.argBytes) << e.name << "(" << params << ")";
  }
  EXPECT_EQ(declared.size(), Table().size()) << "tarvik.h declares names beyond the table";
}

// The host API page's table: each row lists its ordinals (a-b for a run) and
// its names in the same order, and all names of a row are one function.
TEST(FrameTable, TheHostApiTableIsTheTable) {
  std::string page = ReadFile(SourcePath("docs/host-api.md"));
  size_t at = page.find("## The export table");
  ASSERT_NE(at, std::string::npos);
  std::map<std::string, const Export*> table;
  for (const Export& e : Table()) table[e.name] = &e;

  std::regex row(R"(\n\| ([0-9][0-9, \xE2\x80\x93-]*) \| ([^|]*) \|)");
  std::regex name(R"(`([A-Za-z_][A-Za-z0-9_]*)`)");
  std::set<std::string> listed;
  std::string rest = page.substr(at);
  rest = rest.substr(0, rest.find("\n## "));
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), row); it != std::sregex_iterator();
       ++it) {
    std::string ordinalText =
        std::regex_replace(std::string((*it)[1]), std::regex("\xE2\x80\x93"), "-");
    std::vector<int> ordinals;
    std::smatch m;
    std::string list = ordinalText;
    std::regex item(R"((\d+)(?:-(\d+))?)");
    for (auto o = std::sregex_iterator(list.begin(), list.end(), item); o != std::sregex_iterator();
         ++o) {
      int first = std::stoi((*o)[1]), last = (*o)[2].matched ? std::stoi((*o)[2]) : first;
      for (int n = first; n <= last; ++n) ordinals.push_back(n);
    }
    // Parenthesised notes such as (`__cdecl`) are not names.
    std::string names = std::regex_replace(std::string((*it)[2]), std::regex(R"(\([^)]*\))"), "");
    std::vector<std::string> rowNames;
    for (auto n = std::sregex_iterator(names.begin(), names.end(), name);
         n != std::sregex_iterator(); ++n)
      rowNames.push_back((*n)[1]);
    ASSERT_EQ(rowNames.size(), ordinals.size()) << "host-api.md row: " << (*it)[0];
    for (size_t i = 0; i < rowNames.size(); ++i) {
      auto e = table.find(rowNames[i]);
      if (e == table.end()) {
        ADD_FAILURE() << "host-api.md lists " << rowNames[i] << ", which the table lacks";
        continue;
      }
      EXPECT_EQ(ordinals[i], e->second->ordinal) << rowNames[i];
      EXPECT_EQ(e->second->function, table.at(rowNames[0])->function)
          << rowNames[i] << " and " << rowNames[0] << " share a row in host-api.md";
      EXPECT_TRUE(listed.insert(rowNames[i]).second) << rowNames[i] << " listed twice";
    }
  }
  for (const Export& e : Table())
    EXPECT_TRUE(listed.count(e.name)) << e.name << " missing from host-api.md";
}

// The subsystem pages name exports with their ordinals in the first cell of
// their tables ("`send_zero` (43), `send_zero_stdcall` (44)"): each such
// pair must be the table's. A page covers only its own exports, so this
// catches a wrong or stale ordinal there, not an export a page leaves out.
TEST(FrameTable, TheDocsOrdinalsAreTheTables) {
  std::map<std::string, int> ordinalOf;
  for (const Export& e : Table()) ordinalOf[e.name] = e.ordinal;
  std::regex firstCell(R"(^\| ((?:`[A-Za-z_][A-Za-z0-9_]*` \(\d+\)(?:, )?)+) \|)");
  std::regex pair(R"(`([A-Za-z_][A-Za-z0-9_]*)` \((\d+)\))");
  int checked = 0;
  for (const auto& page : std::filesystem::directory_iterator(SourcePath("docs"))) {
    if (page.path().extension() != ".md") continue;
    std::istringstream lines(ReadFile(page.path().string()));
    for (std::string line; std::getline(lines, line);) {
      std::smatch cell;
      if (!std::regex_search(line, cell, firstCell)) continue;
      std::string names = cell[1];
      for (auto it = std::sregex_iterator(names.begin(), names.end(), pair);
           it != std::sregex_iterator(); ++it) {
        auto known = ordinalOf.find((*it)[1]);
        if (known == ordinalOf.end()) {
          ADD_FAILURE() << page.path().filename() << ": " << (*it)[1] << " is not an export";
          continue;
        }
        EXPECT_EQ(std::stoi((*it)[2]), known->second) << page.path().filename() << ": " << (*it)[1];
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0) << "no page names an export with its ordinal";
}

// Every ordinal from 1 to one past the table's last binds exactly when the
// table has it (54 never), each name to the address of its own ordinal, and
// the names of one function to one address.
TEST_F(FrameWineTest, NamesAndOrdinalsBindAsTheTableSays) {
  std::set<int> tableOrdinals;
  for (const Export& e : Table()) tableOrdinals.insert(e.ordinal);

  std::unique_ptr<CtlSession> ctl = rig_->StartCtl();
  std::map<int, int32_t> address;
  for (int ordinal = 1; ordinal <= *tableOrdinals.rbegin() + 1; ++ordinal) {
    CallResult r = ctl->Call("addr #" + std::to_string(ordinal));
    EXPECT_EQ(r.bound, tableOrdinals.count(ordinal) > 0) << "#" << ordinal << "\n" << r.raw;
    if (r.bound) address[ordinal] = r.result;
  }
  std::map<std::string, int32_t> functionAddress;
  for (const Export& e : Table()) {
    CallResult r = ctl->Call("addr " + e.name);
    ASSERT_TRUE(r.bound) << e.name << "\n" << r.raw;
    EXPECT_EQ(r.result, address[e.ordinal]) << e.name << " and #" << e.ordinal << " differ";
    auto [known, added] = functionAddress.emplace(e.function, r.result);
    EXPECT_EQ(known->second, r.result) << e.name << " does not run " << e.function;
  }
  CallResult wrongCase = ctl->Call("addr cutpaper");
  EXPECT_FALSE(wrongCase.bound) << "names are exact";
  EXPECT_EQ(ctl->Finish(), 0);
  ExpectNoDeviceTouched();
}

// Each entry that answers at once, by every name and ordinal, with junk in
// every argument: its value, a balanced stack, and no device touched.
TEST_F(FrameWineTest, EntriesThatAnswerAtOnceTouchNothingAndBalanceTheStack) {
  std::unique_ptr<CtlSession> ctl = rig_->StartCtl();
  int calls = 0;
  for (const Export& e : Table()) {
    const Behaviour& b = BehaviourOf(e);
    if (b.answer == kNoFixedAnswer) continue;
    for (const std::string& target : {e.name, "#" + std::to_string(e.ordinal)}) {
      CallResult r = ctl->Call(target + Args(e.argBytes / 4));
      EXPECT_TRUE(r.bound) << r.line << "\n" << r.raw;
      EXPECT_TRUE(r.stackBalanced) << r.line << "\n" << r.raw;
      EXPECT_EQ(r.result, b.answer) << r.line;
      ++calls;
    }
  }
  EXPECT_GT(calls, 0);
  EXPECT_EQ(ctl->Finish(), 0);
  ExpectNoDeviceTouched();
}

TEST_F(FrameWineTest, AddTestSumsWithWrapAndLeavesItsArgumentsToTheCaller) {
  struct Sum {
    const char* a;
    const char* b;
    int32_t sum;
  };
  const Sum sums[] = {
      {"2", "3", 5},   {"2147483647", "1", INT32_MIN}, {"-2147483648", "-1", INT32_MAX},
      {"-5", "3", -2}, {"0xFFFFFFFF", "1", 0},         {"0", "0", 0},
  };
  std::unique_ptr<CtlSession> ctl = rig_->StartCtl();
  for (const Sum& s : sums) {
    for (const char* target : {"add_test", "#53"}) {
      CallResult r = ctl->Call(std::string(target) + " " + s.a + " " + s.b);
      EXPECT_TRUE(r.stackBalanced) << r.line << "\n" << r.raw;
      EXPECT_EQ(r.result, s.sum) << r.line;
    }
  }
  EXPECT_EQ(ctl->Finish(), 0);
  ExpectNoDeviceTouched();
}

// Every export of the table, by every name, with arguments of its function.
// Both ports are absent, so the device work fails at its open instead of
// waiting on a device; what each result means is for the subsystems' tests.
TEST_F(FrameWineTest, EveryExportRemovesExactlyItsArguments) {
  com2_->pty().SetState(tarvik::sim::PortState::Absent);
  com6_->pty().SetState(tarvik::sim::PortState::Absent);
  std::unique_ptr<CtlSession> ctl = rig_->StartCtl();
  for (const Export& e : Table()) {
    const Behaviour& b = BehaviourOf(e);
    std::string args = b.sample.empty() ? Args(e.argBytes / 4) : " " + b.sample;
    CallResult r = ctl->Call(e.name + args);
    EXPECT_TRUE(r.bound) << r.line << "\n" << r.raw;
    EXPECT_TRUE(r.stackBalanced) << r.line << "\n" << r.raw;
  }
  EXPECT_EQ(ctl->Finish(), 0);
}

// A process loads DLLs of its own width only: the 32-bit tool given the
// 64-bit DLL, and (in the 64-bit run) the reverse, gets ERROR_BAD_EXE_FORMAT
// and says in words which tool the DLL needs.
TEST_F(FrameWineTest, TheOtherWidthsDllFailsToLoadWith193) {
  const std::string other = tarvik::wine::OtherWidthDllDir();
  if (other.empty()) GTEST_SKIP() << "the other width's DLL is not built";
  const bool is64 = tarvik::wine::Width() == 64;
  std::string out;
  EXPECT_EQ(rig_->RunCtl({"--dll", "Z:" + other + "/tarvik.dll", "add_test 2 3"}, &out), 2) << out;
  EXPECT_NE(out.find(std::string("error 193: not a ") + (is64 ? "64" : "32") + "-bit Windows DLL"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(std::string("needs the ") + (is64 ? "32" : "64") + "-bit tarvikctl.exe"),
            std::string::npos)
      << out;
  ExpectNoDeviceTouched();
}

// Loading and unloading alone (tarvikctl loads the DLL, runs no call, frees
// it). The cut afterwards shows that the watch does see an open of COM2.
TEST_F(FrameWineTest, LoadAndUnloadTouchNeitherPort) {
  std::string out;
  EXPECT_EQ(rig_->RunCtl({"echo loaded"}, &out), 0) << out;
  EXPECT_NE(out.find("loaded"), std::string::npos) << out;
  ExpectNoDeviceTouched();

  EXPECT_EQ(rig_->RunCtl({"CutPaper 1 => 240"}, &out), 0) << out;
  EXPECT_GE(com2Opens_->Opens(), 1) << "the open watch saw no open at all";
}

}  // namespace
