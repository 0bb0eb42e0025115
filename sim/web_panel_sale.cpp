#include "web_panel_sale.h"

#include <cctype>

namespace tarvik::sim {
namespace {

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The line of `text` that starts (after its indent) with `key`, the rest of it; "" when none.
std::string LineAfter(const std::string& text, const std::string& key) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(at, end - at));
    if (line.compare(0, key.size(), key) == 0) return Trim(line.substr(key.size()));
    at = end + 1;
  }
  return "";
}

std::string NameOf(const std::string& line) {
  size_t end = 0;
  while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
  return line.substr(0, end);
}

}  // namespace

std::string PlainCall(const std::string& line) {
  std::string body = line;
  // The expected result, outside quotes.
  bool quoted = false;
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i] == '\\' && quoted) {
      ++i;
    } else if (body[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && body[i] == '=' && body[i + 1] == '>') {
      body.resize(i);
      break;
    }
  }
  const std::string name = NameOf(Trim(body));
  std::vector<std::string> args;
  const std::string rest = Trim(body).substr(name.size());
  for (size_t i = 0; i < rest.size();) {
    if (std::isspace(static_cast<unsigned char>(rest[i]))) {
      ++i;
      continue;
    }
    std::string arg;
    if (rest[i] == '"') {
      arg += '"';
      for (++i; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          const char e = rest[++i];
          arg += e == 'n' ? std::string("\\n") : e == 'r' ? std::string("\\r") : std::string(1, e);
        } else {
          arg += rest[i];
        }
      }
      arg += '"';
      if (i < rest.size()) ++i;
    } else {
      while (i < rest.size() && !std::isspace(static_cast<unsigned char>(rest[i]))) arg += rest[i++];
      if (arg.compare(0, 4, "buf:") == 0) arg = "buffer[" + arg.substr(4) + "]";
    }
    args.push_back(arg);
  }
  std::string out = name + "(";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
  return out + ")";
}

std::string ReasonOf(const std::string& printed) {
  // "last error = 31 (ERROR_GEN_FAILURE): the board answered, ..."
  const std::string last = LineAfter(printed, "last error = ");
  if (last.empty()) return "";
  const size_t colon = last.find(": ");
  const std::string code = colon == std::string::npos ? last : last.substr(0, colon);
  std::string words = colon == std::string::npos ? "" : last.substr(colon + 2);
  std::string shownCode = code;
  const size_t paren = code.find(" (");
  if (paren != std::string::npos && code.back() == ')')
    shownCode = code.substr(0, paren) + ", " + code.substr(paren + 2, code.size() - paren - 3);
  if (words.empty()) return "last error " + shownCode;
  return words + " (last error " + shownCode + ")";
}

std::string UndoneBy(const std::vector<SaleCall>& calls) {
  bool printed = false, opened = false, printFailed = false;
  for (const SaleCall& c : calls) {
    const std::string name = NameOf(c.line);
    const bool print = name == "BeginPrint" || name == "BeginPrint_stdcall";
    const bool drawer = name == "OpenCashDrawerEx" || name == "OpenCashDrawerEx_stdcall";
    if (print && !c.failed) printed = true;
    if (drawer && !c.failed) opened = true;
    if (c.failed && (print || name == "PrintBitmapFile" || name == "PrintBitmapFile_stdcall"))
      printFailed = true;
  }
  if (printed && opened) return "";
  if (printed) return "The receipt printed; the drawer was not opened.";
  if (printFailed)
    return "The receipt did not print whole (what reached the printer is on the roll); drawer "
           "not opened.";
  return "No receipt printed, drawer not opened.";
}

PanelSaleOutcome FailedSale(const std::vector<SaleCall>& calls, const std::string& error) {
  PanelSaleOutcome out;
  out.ok = false;
  const SaleCall* failed = nullptr;
  for (const SaleCall& c : calls)
    if (c.failed) failed = &c;
  if (failed) {
    out.headline = "Not sold: " + NameOf(failed->line) + " failed";
    out.call = PlainCall(failed->line) + " answered " + std::to_string(failed->result);
    out.reason = ReasonOf(failed->printed);
    if (out.reason.empty()) out.reason = "the library gave no reason";
  } else {
    out.headline = "Not sold";
    out.reason = error;
  }
  out.undone = UndoneBy(calls);
  return out;
}

}  // namespace tarvik::sim
