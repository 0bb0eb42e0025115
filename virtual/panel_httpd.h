// The web panel's HTTP server inside the virtual-terminal DLL: Debian has no
// cpp-httplib for mingw (its header there is only the declarations of a
// compiled library), so this is a small server on Winsock with the part of
// that library's interface sim/web_panel.cpp uses, under the same names
// (sim/panel_http.h picks one or the other). One thread accepts; each
// connection is served on a thread of its own and closed after its answer
// (HTTP/1.1 with "Connection: close"), an event stream when its provider
// says it is done or the server stops.
#pragma once

#include <winsock2.h>

#include "http_request.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {

using socket_t = SOCKET;

class DataSink {
 public:
  // False once the browser has gone.
  bool write(const char* data, size_t size);
  void done() { done_ = true; }

 private:
  friend class Server;
  SOCKET socket_ = INVALID_SOCKET;
  bool failed_ = false;
  bool done_ = false;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType;
  // Called again and again (offset: bytes so far) while it returns true and
  // has not said done; the answer then ends with the connection.
  std::function<bool(size_t, DataSink&)> provider;

  void set_header(const std::string& key, const std::string& value) {
    headers.emplace_back(key, value);
  }
  void set_content(const std::string& content, const std::string& type) {
    body = content;
    contentType = type;
  }
  void set_chunked_content_provider(const std::string& type,
                                    std::function<bool(size_t, DataSink&)> fn) {
    contentType = type;
    provider = std::move(fn);
  }
};

class Server {
 public:
  enum class HandlerResponse { Handled, Unhandled };
  using Handler = std::function<void(const Request&, Response&)>;

  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void set_pre_routing_handler(std::function<HandlerResponse(const Request&, Response&)> fn) {
    preRouting_ = std::move(fn);
  }
  void Get(const std::string& pattern, Handler handler) { Route("GET", pattern, std::move(handler)); }
  void Post(const std::string& pattern, Handler handler) {
    Route("POST", pattern, std::move(handler));
  }
  void set_keep_alive_timeout(int) {}  // every connection closes after its answer
  void set_read_timeout(int seconds, int) { readTimeoutMs_ = seconds * 1000; }
  void set_payload_max_length(size_t bytes) { maxBody_ = bytes; }
  void set_socket_options(std::function<void(socket_t)> fn) { socketOptions_ = std::move(fn); }

  // Listens on host:port; false when it cannot (the port in use, say), with
  // WSAGetLastError's code in lastError().
  bool bind_to_port(const std::string& host, int port);
  int bind_to_any_port(const std::string& host);  // the port; -1 when it cannot
  bool listen_after_bind();  // serves until stop()
  bool is_running() const { return running_; }
  void stop();
  int lastError() const { return lastError_; }

 private:
  struct RouteEntry {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  void Route(const std::string& method, const std::string& pattern, Handler handler);
  void Serve(SOCKET client);
  bool Bind(const std::string& host, int port);

  std::vector<RouteEntry> routes_;
  std::function<HandlerResponse(const Request&, Response&)> preRouting_;
  std::function<void(socket_t)> socketOptions_;
  int readTimeoutMs_ = 5000;
  size_t maxBody_ = 64 * 1024;
  bool wsa_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  int lastError_ = 0;
  struct Client {
    SOCKET socket = INVALID_SOCKET;
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  std::mutex clientsMutex_;
  std::list<Client> clients_;
};

}  // namespace httplib
