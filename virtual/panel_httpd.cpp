/*
 * Serves one request per connection. listen_after_bind accepts on its caller's thread and gives
 * each connection a Client whose thread runs Serve: read the head and body, route the request,
 * send the answer, and stream if there is a provider. stop() ends the accept, waits for that loop
 * to finish, then shuts down and joins the clients. Serving threads read the routes, hooks and
 * limits without a lock, so these must be set before listening starts.
 */
#include "panel_httpd.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace httplib {
namespace {

// Checked before each recv, so the data can pass it by almost one 4096-byte buffer. Body bytes
// that arrive along with the head count too.
constexpr size_t kMaxHead = 16 * 1024;

bool SendAll(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the data, so the loop goes on from where it stopped; the 1 MiB
    // cap keeps the length within an int.
    const int n = ::send(s, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

bool DataSink::write(const char* data, size_t size) {
  // A failure is final: later writes return false without touching the socket, and Serve ends the
  // stream on the same flag.
  if (failed_) return false;
  failed_ = !SendAll(socket_, data, size);
  return !failed_;
}

Server::Server() {
  WSADATA data;
  wsa_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Server::~Server() {
  // Sockets must be gone before WSACleanup, which is called only if WSAStartup succeeded.
  stop();
  if (wsa_) WSACleanup();
}

void Server::Route(const std::string& method, const std::string& pattern, Handler handler) {
  // Routes are tried in the order they were added and the first match wins, so a narrow pattern
  // must come before a broad one.
  routes_.push_back({method, std::regex(pattern), std::move(handler)});
}

bool Server::Bind(const std::string& host, int port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET) {
    lastError_ = WSAGetLastError();
    return false;
  }
  // Runs before bind, because options about sharing an address count only from there on.
  if (socketOptions_) socketOptions_(listener_);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &addr.sin_addr) != 1 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0) {
    // Read before closesocket, which can replace the thread's last error.
    lastError_ = WSAGetLastError();
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    return false;
  }
  return true;
}

bool Server::bind_to_port(const std::string& host, int port) { return Bind(host, port); }

int Server::bind_to_any_port(const std::string& host) {
  // Port 0 lets the system choose a free port; getsockname then tells which.
  if (!Bind(host, 0)) return -1;
  sockaddr_in addr{};
  int size = sizeof addr;
  if (getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return -1;
  return ntohs(addr.sin_port);
}

bool Server::listen_after_bind() {
  if (listener_ == INVALID_SOCKET) return false;
  running_ = true;
  while (!stopping_) {
    const SOCKET client = ::accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) {
      if (stopping_) break;
      // An accept that fails for another reason than stop() is tried again after a short pause, so
      // a lasting error does not spin the processor.
      Sleep(10);
      continue;
    }
    std::lock_guard<std::mutex> lock(clientsMutex_);
    // Finished connections are joined and closed here, when the next one arrives; until then their
    // sockets stay open.
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (it->finished) {
        it->thread.join();
        closesocket(it->socket);
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
    if (stopping_) {
      closesocket(client);
      break;
    }
    clients_.emplace_back();
    // The thread keeps this reference, which holds because a std::list never moves its elements.
    Client& c = clients_.back();
    c.socket = client;
    c.thread = std::thread([this, &c] {
      Serve(c.socket);
      c.finished = true;
    });
  }
  running_ = false;
  return true;
}

void Server::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop(). Calling it
  // from a route's handler would make that thread join itself.
  if (stopping_.exchange(true)) return;
  if (listener_ != INVALID_SOCKET) {
    closesocket(listener_);  // ends the accept
    listener_ = INVALID_SOCKET;
  }
  while (running_) Sleep(1);
  std::lock_guard<std::mutex> lock(clientsMutex_);
  // All sockets are shut down before the first join, so the threads wind up side by side. Serve
  // never takes clientsMutex_, so joining while holding it cannot deadlock.
  for (Client& c : clients_) shutdown(c.socket, SD_BOTH);  // ends reads and streams
  for (Client& c : clients_) {
    c.thread.join();
    closesocket(c.socket);
  }
  clients_.clear();
}

void Server::Serve(SOCKET s) {
  const DWORD timeout = static_cast<DWORD>(readTimeoutMs_);
  // The limit applies to each recv, not to the request as a whole.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  std::string data;
  size_t headEnd = std::string::npos;
  char buf[4096];
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos && data.size() < kMaxHead) {
    const int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  Request req;
  Response res;
  bool bad = headEnd == std::string::npos;
  if (!bad) bad = !ParseHead(data.substr(0, headEnd), &req);
  if (!bad) {
    const long long want = BodyLength(req, maxBody_);
    if (want < 0) {
      res.status = 413;
      res.set_content("no body length, or too large\n", "text/plain");
    } else {
      req.body = data.substr(headEnd + 4);
      while (req.body.size() < static_cast<size_t>(want)) {
        const int n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.body.append(buf, static_cast<size_t>(n));
      }
      bad = req.body.size() < static_cast<size_t>(want);
      // Bytes beyond the announced length are dropped: with a length of 5 and 7 bytes read, 5
      // remain.
      req.body.resize(std::min(req.body.size(), static_cast<size_t>(want)));
      std::string type = req.get_header_value("Content-Type");
      for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Compared as a prefix, so a "; charset=utf-8" after the type does no harm. Form fields join
      // the query's in the same map.
      if (type.rfind("application/x-www-form-urlencoded", 0) == 0) ParseParams(req.body, &req.params);
    }
  }
  if (bad) {
    res.status = 400;
    res.set_content("bad request\n", "text/plain");
  } else if (res.status == 200 &&
             (!preRouting_ || preRouting_(req, res) == HandlerResponse::Unhandled)) {
    bool routed = false;
    for (RouteEntry& route : routes_) {
      // The pattern must match the whole path. req.matches holds iterators into req.path, so the
      // path must not change while a handler uses them.
      if (route.method != req.method || !std::regex_match(req.path, req.matches, route.pattern))
        continue;
      route.handler(req, res);
      routed = true;
      break;
    }
    if (!routed) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
  for (const auto& [key, value] : res.headers) out += key + ": " + value + "\r\n";
  if (!res.contentType.empty()) out += "Content-Type: " + res.contentType + "\r\n";
  // A streamed answer has no length; the closing connection marks its end.
  if (!res.provider) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (!res.provider) out += res.body;
  if (SendAll(s, out.data(), out.size()) && res.provider) {
    DataSink sink;
    sink.socket_ = s;
    // Goes up by one for each provider call that returns true, whatever that call wrote.
    size_t offset = 0;
    while (!stopping_ && !sink.done_ && !sink.failed_ && res.provider(offset, sink)) ++offset;
  }
  // Tells the browser the answer is over; the handle itself stays valid for stop() or the accept
  // loop to close.
  shutdown(s, SD_SEND);  // closed once its thread is joined
}

}  // namespace httplib
