// Fuzzes how the virtual terminal's panel server reads a request
// (virtual/http_request.h): any local program can send it bytes. Whatever
// the head, reading it stays in bounds, header names come out in lower case,
// no header or request-line field runs across a line end, and a body length
// is either refused or within the limit.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_require.h"
#include "http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The server reads at most 16 KB of head and cuts it at the blank line.
  const std::string head = text.substr(0, std::min<size_t>(text.find("\r\n\r\n"), 16 * 1024));
  httplib::Request req;
  if (!httplib::ParseHead(head, &req)) return 0;
  FUZZ_REQUIRE(!req.method.empty() && req.method.find(' ') == std::string::npos, "method '%s'",
               req.method.c_str());
  FUZZ_REQUIRE(req.method.find("\r\n") == std::string::npos, "a method across a line end");
  for (const auto& [name, value] : req.headers) {
    for (char c : name)
      FUZZ_REQUIRE(!std::isupper(static_cast<unsigned char>(c)), "header name '%s'", name.c_str());
    FUZZ_REQUIRE(value.find("\r\n") == std::string::npos && name.find("\r\n") == std::string::npos,
                 "a header across a line end");
  }
  const size_t limit = 64 * 1024;
  const long long length = httplib::BodyLength(req, limit);
  FUZZ_REQUIRE(length >= -1 && length <= static_cast<long long>(limit), "body length %lld", length);
  // What follows the head is a form body the panel reads as such.
  const size_t end = text.find("\r\n\r\n");
  if (end != std::string::npos) httplib::ParseParams(text.substr(end + 4), &req.params);
  for (const auto& [key, value] : req.params) (void)req.get_param_value(key), (void)value;
  (void)req.get_header_value("Host");
  return 0;
}
