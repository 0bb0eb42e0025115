/*
 * Plays a call script against a simulated terminal and keeps what it leaves behind. RunDemo loads
 * the script and logo, sets up the rig with its board and printer, runs the sale, then gathers the
 * printer's bytes, the trace and the board's commands into one result, which SaveDemo writes to
 * disk and Summary puts into words. RunSale is the core: it sends one line at a time, and the
 * weight kept from a read_standard answer fills the placeholders of later lines. The first failure
 * is the one reported, and it ends the sale only if the script has asked for that.
 */
#include "demo_sale.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "printer_sim.h"
#include "pty_device.h"
#include "scale_board.h"

namespace tarvik::demo {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Money(double value) {
  char text[32];
  // Rounding first sends exact halves away from zero: 0.125 becomes 12.5, then 13, and prints as
  // 0.13, where "%.2f" alone may give 0.12.
  std::snprintf(text, sizeof text, "%.2f", std::round(value * 100.0) / 100.0);
  return text;
}

// The weight a record carries, as the board printed it: record bytes 0 to 6
// are the weight line's sign position and weight field.
std::string WeightOf(const wine::Bytes& record) {
  std::string field;
  for (size_t i = 0; i < 7 && i < record.size(); ++i)
    if (record[i] >= 0x20 && record[i] < 0x7F) field += static_cast<char>(record[i]);
  field = Trim(field);
  // The second Trim drops padding between sign and digits: "+ 1.250" ends as "1.250".
  if (!field.empty() && field[0] == '+') field = Trim(field.substr(1));
  return field;
}

// The expected result written after "=>", or nullptr when there is none.
bool ExpectedResult(const std::string& line, long* expected) {
  // The last arrow counts, so an earlier "=>" inside an argument does no harm.
  size_t arrow = line.rfind("=>");
  if (arrow == std::string::npos) return false;
  std::string value = Trim(line.substr(arrow + 2));
  char* end = nullptr;
  *expected = std::strtol(value.c_str(), &end, 0);
  // The whole value must be a number, in decimal, hex or octal: "0xF0" gives 240, while an empty
  // value or "240 ok" counts as no expectation.
  return end != value.c_str() && *end == '\0';
}

}  // namespace

std::vector<std::string> LoadScript(const std::string& path, std::string* error) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return lines;
  }
  for (std::string line; std::getline(in, line);) {
    std::string t = Trim(line);
    // The empty test comes first because t[0] needs a character; RunSale's look at raw[0] relies
    // on blank lines being dropped here too.
    if (t.empty() || t[0] == ';') continue;
    lines.push_back(t);
  }
  return lines;
}

std::string FillPlaceholders(const std::string& line, const std::string& weight) {
  // Before any weight is read the string is empty and atof gives 0, so amounts come out as 0.00.
  const double kg = std::atof(weight.c_str());
  std::string out;
  for (size_t i = 0; i < line.size();) {
    // A '{' with no '}' after it is copied like any other character.
    size_t close = line[i] == '{' ? line.find('}', i) : std::string::npos;
    if (close == std::string::npos) {
      out += line[i++];
      continue;
    }
    std::string name = line.substr(i + 1, close - i - 1);
    std::string args;
    // Only the first colon splits: "total:2.40:0.50" leaves "2.40:0.50" in args.
    if (size_t colon = name.find(':'); colon != std::string::npos) {
      args = name.substr(colon + 1);
      name = name.substr(0, colon);
    }
    if (name == "weight") {
      out += weight;
    } else if (name == "amount") {
      out += Money(kg * std::atof(args.c_str()));
    } else if (name == "total") {
      size_t colon = args.find(':');
      double extra = colon == std::string::npos ? 0.0 : std::atof(args.c_str() + colon + 1);
      // atof stops at the second colon, so args still yields the price: 1.250 kg with "2.40:0.50"
      // gives 3.00 + 0.50 = 3.50.
      out += Money(kg * std::atof(args.c_str()) + extra);
    } else {
      out += line.substr(i, close - i + 1);  // not ours: left as written
    }
    // Scanning resumes after the brace, so inserted text is never expanded again.
    i = close + 1;
  }
  return out;
}

SaleOutcome RunSale(wine::WineRig& rig, const std::vector<std::string>& script,
                    const Direction& direction, const Judge& judge) {
  SaleOutcome outcome;
  std::unique_ptr<wine::CtlSession> session = rig.StartCtl();
  // tarvikctl's own directive, kept here: the session must outlive the
  // failed call to report it, so the calls after it are simply not sent.
  bool stopOnFailure = false;
  for (const std::string& raw : script) {
    if (raw == "stop-on-failure") {
      stopOnFailure = true;
      continue;
    }
    // Without the directive, the remaining lines are still sent after a failure, but their results
    // are no longer checked.
    if (stopOnFailure && !outcome.ok) break;
    if (raw[0] == '@') {
      // An unknown direction fails the sale but leaves failedStep at -1, since no call is to
      // blame.
      if (!direction(raw) && outcome.ok) {
        outcome.ok = false;
        outcome.error = "unknown stage direction: " + raw;
      }
      continue;
    }
    SaleStep step;
    // Filled in just before sending, so the line carries the latest weight read.
    step.line = FillPlaceholders(raw, outcome.weight);
    step.call = session->Call(step.line);
    const bool isCall = step.line.rfind("echo", 0) != 0 && step.line.rfind("sleep", 0) != 0;
    const bool wasOk = outcome.ok;
    if (isCall && outcome.ok) {
      long expected = 0;
      // The judge sees only calls that were bound, and kGoOn excuses only the result: a missing
      // export or an unbalanced stack still fails below.
      const Look look = judge && step.call.bound ? judge(step) : Look::kAsWritten;
      if (!step.call.bound) {
        outcome.ok = false;
        outcome.error = "not exported: " + step.line;
      } else if (!step.call.stackBalanced) {
        outcome.ok = false;
        outcome.error = "stack imbalance: " + step.line;
      } else if (look == Look::kStop) {
        outcome.ok = false;
        outcome.error = step.line + " answered " + std::to_string(step.call.result) +
                        ": the host does not go on with what it read";
      } else if (look == Look::kGoOn) {
        // The host read the answer and goes on, whatever its result.
      } else if (ExpectedResult(step.line, &expected) ? expected != step.call.result
                                                      : stopOnFailure && step.call.result == 255) {
        // A written expectation must match exactly, even if it is 255; with none written, 255
        // fails only after stop-on-failure.
        outcome.ok = false;
        outcome.error = step.line + " answered " + std::to_string(step.call.result);
        // tarvikctl's reason in words, "last error = N (NAME): ...".
        const size_t why = step.call.raw.find("last error = ");
        if (why != std::string::npos) {
          const size_t end = step.call.raw.find('\n', why);
          outcome.error +=
              ": " + step.call.raw.substr(why, end == std::string::npos ? end : end - why);
        }
      }
    }
    // The step is not pushed yet, so the current size is its index: a failure on the third step
    // gives 2.
    if (wasOk && !outcome.ok) outcome.failedStep = static_cast<int>(outcome.steps.size());
    // A read that did not answer 240 leaves the earlier weight in place.
    if (isCall && step.line.rfind("read_standard", 0) == 0 && !step.call.buffers.empty() &&
        step.call.result == 240)
      outcome.weight = WeightOf(step.call.buffers[0]);
    // The step is moved from here, so whatever needs it must come before.
    outcome.steps.push_back(std::move(step));
  }
  // The session is finished after an early stop too, but its exit code is reported only when
  // nothing failed before.
  int code = session->Finish();
  if (outcome.ok && code != 0) {
    outcome.ok = false;
    outcome.error = "tarvikctl exited with " + std::to_string(code);
  }
  return outcome;
}

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace

DemoTerminal::DemoTerminal(const std::vector<uint8_t>& logo)
    : rig_(std::make_unique<wine::WineRig>()) {
  // The rig owns both simulators; the raw pointers stay valid only as long as rig_ does.
  printer_ = &rig_->Own(std::make_unique<sim::PrinterSim>(rig_->com2Link()));
  board_ = &rig_->Own(std::make_unique<sim::ScaleBoard>(rig_->com6Link()));
  rig_->Stage("logo.bmp", logo, true);
}

DemoTerminal::~DemoTerminal() = default;

SaleOutcome DemoTerminal::Sale(const std::vector<std::string>& script, const Judge& judge) {
  // Held for the whole session, so a second caller waits until the running sale has finished.
  std::lock_guard<std::mutex> one(saleMutex_);
  return RunSale(*rig_, script, [&](const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    int grams = 0;
    words >> verb >> grams;
    // A missing or non-numeric weight sets the stream's fail state, so "@platter" alone is refused
    // like an unknown verb.
    if (verb != "@platter" || !words) return false;
    board_->SetGross(grams);
    return true;
  }, judge);
}

bool LoadDemo(const std::string& scriptPath, const std::string& logoPath,
              std::vector<std::string>* script, std::vector<uint8_t>* logo, std::string* error) {
  *script = LoadScript(scriptPath, error);
  *logo = ReadAll(logoPath);
  if (!script->empty() && !logo->empty()) return true;
  // LoadScript's own message is kept when the script could not be read; error must not be null
  // here.
  if (error->empty()) *error = "no script or no logo at " + logoPath;
  return false;
}

DemoResult RunDemoOn(DemoTerminal& terminal, const std::vector<std::string>& script) {
  DemoResult demo;
  demo.sale = terminal.Sale(script);
  // Waited for after the sale and before the rest is gathered, whether the sale succeeded or not;
  // the paper is drawn from these same bytes.
  demo.printed = terminal.printer().WaitForQuiet(300, 10000);
  std::ifstream trace(terminal.rig().tracePath(), std::ios::binary);
  demo.trace.assign(std::istreambuf_iterator<char>(trace), std::istreambuf_iterator<char>());
  for (const sim::BoardCommand& c : terminal.board().Commands())
    demo.boardCommands.push_back(c.name);
  demo.paper = ::sim::RenderReceipt(demo.printed);
  return demo;
}

DemoResult RunDemo(const std::string& scriptPath, const std::string& logoPath) {
  DemoResult demo;
  std::vector<std::string> script;
  std::vector<uint8_t> logo;
  // On failure the reason is already in the result, and no terminal is started.
  if (!LoadDemo(scriptPath, logoPath, &script, &logo, &demo.sale.error)) {
    demo.sale.ok = false;
    return demo;
  }
  DemoTerminal terminal(logo);
  return RunDemoOn(terminal, script);
}

bool SaveDemo(const DemoResult& demo, const std::string& outDir, std::string* error) {
  std::error_code ec;
  // The error code is not looked at: a directory that could not be made shows up as the first file
  // that cannot be written.
  std::filesystem::create_directories(outDir, ec);
  std::string session;
  for (const SaleStep& step : demo.sale.steps) session += step.call.raw;
  std::string printerLog;
  for (const std::string& line : demo.paper.log) printerLog += line + "\n";
  // The table only points into the result and the two strings, so both must be complete before it
  // is built.
  struct File {
    const char* name;
    const void* data;
    size_t size;
  } files[] = {
      {"received.bin", demo.printed.data(), demo.printed.size()},
      {"log.txt", demo.trace.data(), demo.trace.size()},
      {"printer-log.txt", printerLog.data(), printerLog.size()},
      {"session.txt", session.data(), session.size()},
  };
  for (const File& f : files) {
    // Stops at the first failure; files already written stay.
    if (!WriteAll(outDir + "/" + f.name, f.data, f.size)) {
      if (error) *error = "cannot write " + outDir + "/" + f.name;
      return false;
    }
  }
  if (!::sim::WritePng(outDir + "/receipt.png", demo.paper)) {
    if (error) *error = "cannot write " + outDir + "/receipt.png";
    return false;
  }
  return true;
}

std::string Summary(const DemoResult& demo, const std::string& outDir) {
  std::ostringstream out;
  out << "Calls:\n";
  for (const SaleStep& step : demo.sale.steps) {
    if (step.line.rfind("echo", 0) == 0 || step.line.rfind("sleep", 0) == 0) continue;
    // Without an arrow, find gives npos and the whole line is kept.
    std::string call = step.line.substr(0, step.line.find("=>"));
    while (!call.empty() && call.back() == ' ') call.pop_back();
    // 41 characters and three dots make 44, so the padding to column 46 leaves at least two spaces
    // before the result.
    if (call.size() > 44) call = call.substr(0, 41) + "...";
    out << "  " << call << std::string(call.size() < 46 ? 46 - call.size() : 1, ' ')
        << (step.call.bound ? std::to_string(step.call.result) : std::string("not exported"))
        << "\n";
  }
  out << "Net weight read: " << (demo.sale.weight.empty() ? "(none)" : demo.sale.weight + " kg")
      << "\n";
  out << "Board commands: ";
  for (size_t i = 0; i < demo.boardCommands.size(); ++i)
    out << (i ? " " : "") << demo.boardCommands[i];
  out << "\nPrinter: " << demo.printed.size() << " bytes, paper " << demo.paper.height
      << " dots long, " << demo.paper.cuts << " cut(s), " << demo.paper.drawerPulses
      << " drawer pulse(s), " << demo.paper.unknown << " unknown sequence(s)\n";
  out << "Files: " << outDir << "/receipt.png (the paper), received.bin (COM2 bytes), "
      << "log.txt (d:\\log.txt), printer-log.txt, session.txt\n";
  out << (demo.sale.ok ? "Sale complete." : "Sale FAILED: " + demo.sale.error) << "\n";
  return out.str();
}

}  // namespace tarvik::demo
