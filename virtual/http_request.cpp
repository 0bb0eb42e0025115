/*
 * Turns the text of an HTTP request into a Request, with no socket in sight. ParseHead splits the
 * request line, decodes the path, passes the query to ParseParams and stores the headers;
 * BodyLength reads those stored headers, so it has to come after ParseHead. Header names are
 * lowered both when stored and when looked up, which is what makes the lookup ignore case.
 */
#include "http_request.h"

#include <cctype>

namespace httplib {
namespace {

std::string Lower(std::string s) {
  // tolower is undefined for a negative char, hence the cast for bytes above 0x7F.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(const std::string& s, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape that is cut short or not hex stays as it stands: "%41" gives "A", while "%4" and
    // "%zz" come out unchanged. Output is not decoded again, so "%2541" ends as "%41".
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += plusIsSpace && s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

}  // namespace

std::string Request::get_param_value(const std::string& key) const {
  // With a repeated key the multimap may return any one of its values.
  auto found = params.find(key);
  return found == params.end() ? std::string() : found->second;
}

std::string Request::get_header_value(const std::string& key) const {
  auto found = headers.find(Lower(key));
  return found == headers.end() ? std::string() : found->second;
}

void ParseParams(const std::string& text, std::multimap<std::string, std::string>* params) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      // Split before decoding, so an escaped '&' or '=' stays inside its field. Only the first '='
      // counts: "a=b=c" gives "a" the value "b=c", and "a" alone gets an empty value.
      params->emplace(Decode(pair.substr(0, eq), true),
                      eq == std::string::npos ? std::string() : Decode(pair.substr(eq + 1), true));
    }
    start = end + 1;
  }
}

bool ParseHead(const std::string& head, Request* req) {
  const size_t lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  const size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  // Needs two separate spaces and a method before the first; spaces between them belong to the
  // target.
  if (sp1 == std::string::npos || sp2 == sp1 || sp1 == 0) return false;
  req->method = first.substr(0, sp1);
  const std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t q = target.find('?');
  req->path = Decode(target.substr(0, q), false);
  if (q != std::string::npos) ParseParams(target.substr(q + 1), &req->params);
  size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      const size_t text = value.find_first_not_of(" \t");
      value.erase(0, text == std::string::npos ? value.size() : text);
      req->headers.emplace(Lower(line.substr(0, colon)), value);
    }
    at = end + 2;
  }
  return true;
}

long long BodyLength(const Request& req, size_t limit) {
  const std::string length = req.get_header_value("Content-Length");
  if (length.empty()) return 0;
  // Eighteen digits always fit a long long, so stoll cannot throw; a sign or a blank gives -1 too.
  if (length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos) return -1;
  const long long n = std::stoll(length);
  return n > static_cast<long long>(limit) ? -1 : n;
}

}  // namespace httplib
