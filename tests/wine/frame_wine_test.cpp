// The export table of the real tarvik.dll under Wine: what binds by name and
// by ordinal, the stack each export leaves, and the entries that must answer
// without touching a device. The module-definition file is read at run time,
// so exports that land later are covered without editing this file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "printer_sim.h"
#include "open_watch.h"
#include "wine_rig.h"

namespace {

using tarvik::sim::PrinterSim;
using tarvik::wine::CallResult;
using tarvik::wine::CtlSession;
using tarvik::wine::WineRig;

const int kOk = 240;
const int kFail = 255;
const int kNoFixedAnswer = -1;

// The export table as the host relies on it: each row is one operation under
// one or more names, with its ordinals, its stack arguments, and the value of
// the entries that answer at once without looking at anything.
struct Row {
  std::vector<std::pair<std::string, int>> names;  // name, ordinal
  int args;
  int answer;  // kNoFixedAnswer where the work reaches a device
  std::string sample = "";  // arguments a host would pass, where they matter
};

std::vector<Row> HostTable() {
  std::vector<Row> rows = {
      {{{"OpenPrinter", 1}, {"OpenPrinter_stdcall", 2}}, 0, kOk},
      {{{"ClosePrinterEx", 3}, {"ClosePrinterEx_stdcall", 4}}, 0, kOk},
      {{{"PrintText", 5}, {"PrintText_stdcall", 6}}, 2, kNoFixedAnswer, "\"x\\n\" 0"},
      {{{"BeginPrint", 7}, {"BeginPrint_stdcall", 42}}, 1, kNoFixedAnswer, "0"},
      {{{"ShowProduct", 8}, {"ShowProduct_stdcall", 9}}, 6, kOk},
      {{{"PrintTextByPaperWidth", 10}, {"PrintTextByPaperWidth_stdcall", 11}}, 3, kNoFixedAnswer,
       "\"x\\n\" 0 58"},
      {{{"SetInvoiceParameter", 12}, {"SetInvoiceParameter_stdcall", 13}}, 2, kOk},
      {{}, 1, kOk},  // the setting entry, filled below
      {{{"PrintLabelImage", 34}, {"PrintLabelImage_stdcall", 35}}, 4, kOk},
      {{{"PrintBitmapFile", 36}}, 2, kNoFixedAnswer, "\"missing.bmp\" 0"},
      {{{"PrintBitmapFile_stdcall", 37}}, 2, kNoFixedAnswer, "\"missing.bmp\" 0"},
      {{{"ShowBalance", 38}, {"ShowBalance_stdcall", 39}}, 3, kOk},
      {{{"send_zero", 43}, {"send_zero_stdcall", 44}}, 0, kNoFixedAnswer},
      {{{"send_tare", 45}, {"send_tare_stdcall", 46}, {"clear_tare", 51}, {"clear_tare_stdcall", 52}},
       1, kNoFixedAnswer, "buf:6"},
      {{{"read_baseinfo", 47}, {"read_baseinfo_stdcall", 48}}, 1, kFail},
      {{{"read_standard", 49}, {"read_standard_stdcall", 50}}, 1, kNoFixedAnswer, "buf:16"},
      {{{"add_test", 53}}, 2, kNoFixedAnswer, "2 3"},
      {{{"OpenADCom", 55}}, 2, kNoFixedAnswer, "0 0"},
      {{{"CloseADCom", 56}}, 0, kNoFixedAnswer},
      {{{"OpenCashDrawerEx", 57}, {"OpenCashDrawerEx_stdcall", 58}}, 0, kNoFixedAnswer},
      {{{"set_tare_bykey", 59}, {"set_tare_bykey_stdcall", 60}}, 1, kNoFixedAnswer, "buf:6"},
      {{{"send_pre_tare", 61}, {"send_pre_tare_stdcall", 62}}, 1, kNoFixedAnswer, "\"00.500\""},
      {{{"CutPaper", 63}}, 1, kNoFixedAnswer, "1"},
  };
  const char* settings[] = {"SetUSBPrinterDirection", "SetTakeupMotorDirection",
                            "SetRealPrintHeaderWidth", "SetHeaderReserveRows", "SetDataRows",
                            "SetPrintContrast", "SetPrintSpeed", "SetPrintOffset",
                            "SetDefaultPaperWidth", "SetTakeLabelSensor"};
  int ordinal = 14;
  for (const char* s : settings) {
    rows[7].names.push_back({s, ordinal++});
    rows[7].names.push_back({std::string(s) + "_stdcall", ordinal++});
  }
  rows[7].names.push_back({"SetScaleType", 40});
  rows[7].names.push_back({"SetScaleType_stdcall", 41});
  return rows;
}

// What the module-definition file exports so far: name -> (ordinal, bytes of
// arguments in its decoration, or -1 when undecorated).
struct DefEntry {
  int ordinal;
  int argBytes;
};

std::map<std::string, DefEntry> ReadDef() {
  const char* src = std::getenv("TARVIK_SOURCE_DIR");
  std::string path = std::string(src && *src ? src : TARVIK_SOURCE_DIR) + "/src/frame/tarvik.def";
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::map<std::string, DefEntry> def;
  std::regex entry(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)(@(\d+))?(\s*=\s*\S+)?\s+@(\d+)\b)");
  std::string line;
  bool inExports = false;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find(';'));
    if (line.find("EXPORTS") != std::string::npos) {
      inExports = true;
      continue;
    }
    std::smatch m;
    if (inExports && std::regex_search(line, m, entry))
      def[m[1]] = {std::stoi(m[5]), m[2].matched ? std::stoi(m[3]) : -1};
  }
  return def;
}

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
    EXPECT_FALSE(std::filesystem::exists(rig_->dDrive() + "/log.txt")) << "d:\\log.txt created";
  }

  std::unique_ptr<WineRig> rig_;
  std::unique_ptr<PrinterSim> com2_, com6_;
  std::unique_ptr<OpenWatch> com2Opens_, com6Opens_;
};

// The .def may lag the table (exports join as their work lands) but must
// never disagree with it.
TEST(FrameTable, TheModuleDefinitionAgreesWithTheHostsTable) {
  std::map<std::string, DefEntry> def = ReadDef();
  ASSERT_FALSE(def.empty());
  std::map<std::string, std::pair<int, int>> table;  // name -> ordinal, args
  for (const Row& row : HostTable())
    for (const auto& [name, ordinal] : row.names) table[name] = {ordinal, row.args};
  ASSERT_EQ(table.size(), 62u);
  for (const auto& [name, e] : def) {
    auto it = table.find(name);
    ASSERT_NE(it, table.end()) << name << " is not a name of the table";
    EXPECT_EQ(e.ordinal, it->second.first) << name;
    EXPECT_NE(e.ordinal, 54) << name;
    if (name == "add_test")
      EXPECT_EQ(e.argBytes, -1) << "add_test is cdecl, its name undecorated";
    else
      EXPECT_EQ(e.argBytes, 4 * it->second.second) << name << ": decoration vs stack arguments";
  }
}

// Every ordinal 1..64 binds exactly when the .def exports it (54 never), each
// name to the address of its own ordinal, and the names of one row to one address.
TEST_F(FrameWineTest, NamesAndOrdinalsBindAsTheTableSays) {
  std::map<std::string, DefEntry> def = ReadDef();
  std::map<int, std::string> byOrdinal;
  for (const auto& [name, e] : def) byOrdinal[e.ordinal] = name;

  std::unique_ptr<CtlSession> ctl = rig_->StartCtl();
  std::map<int, int32_t> address;
  for (int ordinal = 1; ordinal <= 64; ++ordinal) {
    CallResult r = ctl->Call("addr #" + std::to_string(ordinal));
    bool exported = byOrdinal.count(ordinal) > 0;
    EXPECT_EQ(r.bound, exported) << "#" << ordinal << "\n" << r.raw;
    if (r.bound) address[ordinal] = r.result;
  }
  EXPECT_EQ(address.count(54), 0u);

  for (const Row& row : HostTable()) {
    std::set<int32_t> rowAddresses;
    for (const auto& [name, ordinal] : row.names) {
      if (!def.count(name)) continue;
      CallResult r = ctl->Call("addr " + name);
      ASSERT_TRUE(r.bound) << name << "\n" << r.raw;
      EXPECT_EQ(r.result, address[ordinal]) << name << " and #" << ordinal << " differ";
      rowAddresses.insert(r.result);
    }
    EXPECT_LE(rowAddresses.size(), 1u) << "names of the row of " << row.names[0].first
                                       << " bind different operations";
  }
  CallResult wrongCase = ctl->Call("addr cutpaper");
  EXPECT_FALSE(wrongCase.bound) << "names are exact";
  EXPECT_EQ(ctl->Finish(), 0);
  ExpectNoDeviceTouched();
}

// Each entry that answers at once, by every name and ordinal, with junk in
// every argument: its value, a balanced stack, and no device touched.
TEST_F(FrameWineTest, EntriesThatAnswerAtOnceTouchNothingAndBalanceTheStack) {
  std::map<std::string, DefEntry> def = ReadDef();
  std::unique_ptr<CtlSession> ctl = rig_->StartCtl();
  int calls = 0;
  for (const Row& row : HostTable()) {
    if (row.answer == kNoFixedAnswer) continue;
    for (const auto& [name, ordinal] : row.names) {
      if (!def.count(name)) continue;
      for (const std::string& target : {name, "#" + std::to_string(ordinal)}) {
        CallResult r = ctl->Call(target + Args(row.args));
        EXPECT_TRUE(r.bound) << r.line << "\n" << r.raw;
        EXPECT_TRUE(r.stackBalanced) << r.line << "\n" << r.raw;
        EXPECT_EQ(r.result, row.answer) << r.line;
        ++calls;
      }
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
      {"2", "3", 5},
      {"2147483647", "1", INT32_MIN},
      {"-2147483648", "-1", INT32_MAX},
      {"-5", "3", -2},
      {"0xFFFFFFFF", "1", 0},
      {"0", "0", 0},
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

// Every export the .def has so far, by every name, with arguments of its row.
// Both ports are absent, so the device work fails at its open instead of
// waiting on a device; what each result means is for the subsystems' tests.
TEST_F(FrameWineTest, EveryExportRemovesExactlyTheArgumentsOfItsRow) {
  std::map<std::string, DefEntry> def = ReadDef();
  com2_->pty().SetState(tarvik::sim::PortState::Absent);
  com6_->pty().SetState(tarvik::sim::PortState::Absent);
  std::unique_ptr<CtlSession> ctl = rig_->StartCtl();
  for (const Row& row : HostTable()) {
    for (const auto& [name, ordinal] : row.names) {
      if (!def.count(name)) continue;
      std::string args = row.sample.empty() ? Args(row.args) : " " + row.sample;
      CallResult r = ctl->Call(name + args);
      EXPECT_TRUE(r.bound) << r.line << "\n" << r.raw;
      EXPECT_TRUE(r.stackBalanced) << r.line << "\n" << r.raw;
    }
  }
  EXPECT_EQ(ctl->Finish(), 0);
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
