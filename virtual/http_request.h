// How the virtual terminal's panel server (panel_httpd.h) reads a request:
// apart from its sockets, so that the native build can fuzz it
// (tests/fuzz/fuzz_virtual_http.cpp). Bytes from any local program reach it.
#pragma once

#include <cstddef>
#include <map>
#include <regex>
#include <string>

namespace httplib {

struct Request {
  std::string method;
  std::string path;  // decoded, without the query
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::multimap<std::string, std::string> params;   // the query's and a form body's
  std::string body;
  std::smatch matches;  // of `path` against the route's pattern

  bool has_param(const std::string& key) const { return params.count(key) > 0; }
  std::string get_param_value(const std::string& key) const;
  std::string get_header_value(const std::string& key) const;
};

// A request's head (its request line and headers, without the blank line
// after them) into *req: method, path, query fields, headers. False when the
// request line is not "METHOD TARGET VERSION".
bool ParseHead(const std::string& head, Request* req);
// The fields of a query or a form body ("a=1&b=x%20y"), added to *params.
void ParseParams(const std::string& text, std::multimap<std::string, std::string>* params);
// The body length the head announces: 0 without one, -1 when it is no
// number or larger than `limit`.
long long BodyLength(const Request& req, size_t limit);

}  // namespace httplib
