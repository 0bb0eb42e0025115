#include "web_panel.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "device_line.h"
#include "escpos_decode.h"
#include "panel_http.h"
#include "panel_typed_text.h"

namespace tarvik::sim {

extern const char kPanelPage[];  // web_panel_page.cpp

namespace {

bool IsLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

struct WebPanel::Impl {
  PanelDevices devices;
  std::string host;
  int port = 0;
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> listenReturned{false};
  // Each open stream holds one of the server's worker threads (at least 8)
  // for as long as the page stays open; past this many, further pages poll
  // /api/state, so that requests always find a free worker.
  static constexpr int kMaxStreams = 4;
  std::atomic<int> streams{0};

  std::mutex saleMutex;  // held while a sale runs
  std::mutex stateMutex;
  bool saleBusy = false;
  std::optional<PanelSaleOutcome> lastSale;  // none before the first sale
  int sales = 0;                             // run so far
  bool askBusy = false;                      // the host asking the devices (saleMutex held)
  std::optional<PanelSaleOutcome> lastAsk;
  int asks = 0;

  // Every state handed out carries a version that grows whenever what it
  // shows changes. A page gets states by two roads, the event stream and the
  // answers to its own requests, and a browser may deliver an older one after
  // a newer (a sale's answer taken before the drawer's pulse was seen, read
  // after the stream showed the drawer open); the page keeps the newest.
  // Snapshots are taken one at a time so that versions follow the order the
  // devices were read in. The count starts from the time the panel started,
  // so a page left open across a restart takes the new panel's states as newer.
  std::mutex snapshotMutex;
  // (In microseconds: below 2^53 for centuries, so exact as a number in script.)
  uint64_t version = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  std::string lastBody;

  std::string State() {
    std::lock_guard<std::mutex> snapshot(snapshotMutex);
    bool busy, asking;
    std::optional<PanelSaleOutcome> last, asked;
    int count, askCount;
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      busy = saleBusy;
      last = lastSale;
      count = sales;
      asking = askBusy;
      asked = lastAsk;
      askCount = asks;
    }
    std::string body = StateJson(devices, busy, last ? &*last : nullptr, count, asking,
                                 asked ? &*asked : nullptr, askCount);
    if (body != lastBody) {
      ++version;
      lastBody = body;
    }
    return "{\"version\":" + std::to_string(version) + "," + body.substr(1);
  }

  void Routes();
};

namespace {

void NoStore(httplib::Response& res) { res.set_header("Cache-Control", "no-store"); }

void Refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + "\n", "text/plain; charset=utf-8");
}

using FlagField = std::pair<const char*, std::optional<bool>*>;

// The board and the printer take their switches alike; one reader keeps the refusal the same
// for both. False once it has refused.
bool ReadFlags(const httplib::Request& req, httplib::Response& res,
               std::initializer_list<FlagField> flags) {
  for (const auto& [field, flag] : flags) {
    if (!req.has_param(field)) continue;
    const std::string v = req.get_param_value(field);
    if (v != "0" && v != "1") {
      Refuse(res, 400, std::string(field) + ": 0 or 1");
      return false;
    }
    *flag = v == "1";
  }
  return true;
}

}  // namespace

void WebPanel::Impl::Routes() {
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    NoStore(res);
    if (IsLoopback(host)) {
      const std::string h = req.get_header_value("Host");
      const std::string p = ":" + std::to_string(port);
      if (h != "127.0.0.1" + p && h != "localhost" + p && h != "[::1]" + p && h != host + p) {
        Refuse(res, 403, "this panel answers only to its loopback address");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.method == "POST" && req.get_header_value("X-Tarvik-Panel") != "1") {
      Refuse(res, 403, "a change needs the header X-Tarvik-Panel: 1 (the panel's page sends it)");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kPanelPage, "text/html; charset=utf-8");
  });
  server.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(State(), "application/json");
  });

  server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    if (streams.fetch_add(1) >= kMaxStreams) {
      streams.fetch_sub(1);
      return Refuse(res, 503, "too many pages follow the stream: poll /api/state");
    }
    // Given back when the response, and with it the stream, is done with.
    auto slot = std::shared_ptr<void>(nullptr, [this](void*) { streams.fetch_sub(1); });
    auto sent = std::make_shared<std::string>();
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream", [this, sent, slot](size_t, httplib::DataSink& sink) {
          // Called again as long as it returns true: wait a little for a change
          // each time, so an idle stream costs no CPU, and give up at shutdown.
          using Clock = std::chrono::steady_clock;
          const auto until = Clock::now() + std::chrono::seconds(15);
          while (!stopping) {
            std::string state = State();
            if (state != *sent) {
              *sent = state;
              const std::string event = "event: state\ndata: " + state + "\n\n";
              return sink.write(event.data(), event.size());
            }
            if (Clock::now() >= until) {
              static const char kKeepAlive[] = ": still here\n\n";
              return sink.write(kKeepAlive, sizeof kKeepAlive - 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          sink.done();
          return true;
        });
  });

  server.Get("/api/receipts", [this](const httplib::Request& req, httplib::Response& res) {
    if (!devices.receipts) return Refuse(res, 404, "no printer here");
    int after = 0;
    if (req.has_param("after")) {
      const std::string v = req.get_param_value("after");
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 0 || n > 1000000000)
        return Refuse(res, 400, "after: a receipt number");
      after = static_cast<int>(n);
    }
    res.set_content(ReceiptsJson(devices.receipts(after)), "application/json");
  });

  server.Get(R"(/receipt/(\d{1,9})\.png)",
             [this](const httplib::Request& req, httplib::Response& res) {
               if (!devices.receipts) return Refuse(res, 404, "no printer here");
               const int number = std::stoi(req.matches[1].str());
               if (number < 1) return Refuse(res, 404, "no such receipt");
               for (PanelReceipt& r : devices.receipts(number - 1)) {
                 if (r.number != number) break;
                 const std::string png(r.png.begin(), r.png.end());
                 return res.set_content(png, "image/png");
               }
               Refuse(res, 404, "no such receipt (not printed yet, or too old to be kept)");
             });
  // A receipt's bytes, raw or listed, as a file to keep.
  server.Get(R"(/receipt/(\d{1,9})\.(bin|txt))", [this](const httplib::Request& req,
                                                        httplib::Response& res) {
    if (!devices.receipts) return Refuse(res, 404, "no printer here");
    const int number = std::stoi(req.matches[1].str());
    const bool listed = req.matches[2].str() == "txt";
    if (number < 1) return Refuse(res, 404, "no such receipt");
    for (PanelReceipt& r : devices.receipts(number - 1)) {
      if (r.number != number) break;
      res.set_header("Content-Disposition", "attachment; filename=\"receipt-" +
                                                std::to_string(number) +
                                                (listed ? ".txt\"" : ".bin\""));
      if (listed) return res.set_content(ReceiptListing(r), "text/plain; charset=utf-8");
      return res.set_content(std::string(r.data.begin(), r.data.end()), "application/octet-stream");
    }
    Refuse(res, 404, "no such receipt (not printed yet, or too old to be kept)");
  });
  server.Get("/receipt/open.png", [this](const httplib::Request&, httplib::Response& res) {
    if (!devices.openReceipt) return Refuse(res, 404, "no printer here");
    PanelReceipt r = devices.openReceipt();
    if (r.png.empty()) return Refuse(res, 404, "nothing printed since the last cut");
    res.set_content(std::string(r.png.begin(), r.png.end()), "image/png");
  });

  server.Post("/api/board", [this](const httplib::Request& req, httplib::Response& res) {
    if (!devices.changeBoard) return Refuse(res, 404, "no weighing board here");
    PanelBoardChange change;
    for (const char* field : {"weight", "tare"}) {
      if (!req.has_param(field)) continue;
      const std::optional<int> grams = ParseKilograms(req.get_param_value(field));
      if (!grams)
        return Refuse(res, 400, std::string(field) + ": kilograms from 0 to 99.999, e.g. 1.250");
      (field[0] == 'w' ? change.gross : change.tare) = grams;
    }
    if (!ReadFlags(req, res,
                   {{"stable", &change.stable},
                    {"unplugged", &change.unplugged},
                    {"noise", &change.noise},
                    {"refusing", &change.refusing},
                    {"late", &change.late},
                    {"stall", &change.stall},
                    {"trickle", &change.trickle}}))
      return;
    devices.changeBoard(change);
    res.set_content(State(), "application/json");
  });
  server.Post("/api/drawer/close", [this](const httplib::Request&, httplib::Response& res) {
    if (!devices.closeDrawer) return Refuse(res, 404, "no printer here");
    devices.closeDrawer();
    res.set_content(State(), "application/json");
  });
  server.Post("/api/paper", [this](const httplib::Request& req, httplib::Response& res) {
    if (!devices.setPaperOut) return Refuse(res, 404, "no printer here");
    const std::string v = req.get_param_value("out");
    if (v != "0" && v != "1") return Refuse(res, 400, "out: 0 or 1");
    devices.setPaperOut(v == "1");
    res.set_content(State(), "application/json");
  });
  server.Post("/api/printer", [this](const httplib::Request& req, httplib::Response& res) {
    if (!devices.changePrinter) return Refuse(res, 404, "no printer here");
    PanelPrinterChange change;
    if (!ReadFlags(req, res,
                   {{"paperOut", &change.paperOut},
                    {"nearEnd", &change.nearEnd},
                    {"coverOpen", &change.coverOpen},
                    {"offline", &change.offline},
                    {"noStatus", &change.noStatus},
                    {"error", &change.error},
                    {"drawerOpenLow", &change.drawerOpenLow}}))
      return;
    if (req.has_param("flow")) {
      const std::string v = req.get_param_value("flow");
      LineFlow flow;
      if (!ParseFlow(v, &flow)) return Refuse(res, 400, "flow: none, rtscts or xonxoff");
      change.flow = v;
    }
    devices.changePrinter(change);
    res.set_content(State(), "application/json");
  });
  server.Post("/api/printer/clear", [this](const httplib::Request&, httplib::Response& res) {
    if (!devices.clearRoll) return Refuse(res, 404, "no printer here");
    devices.clearRoll();
    res.set_content(State(), "application/json");
  });
  server.Post("/api/sale", [this](const httplib::Request& req, httplib::Response& res) {
    if (!devices.runSale) return Refuse(res, 404, "no host here to run a sale");
    PanelSaleRequest request;
    request.line = req.get_param_value("line");
    request.qr = req.get_param_value("qr");
    for (const auto& [name, text, max] :
         {std::tuple<const char*, const std::string*, size_t>{"line", &request.line, kPanelLineMax},
          {"qr", &request.qr, kPanelQrMax}}) {
      const std::string problem = TypedTextProblem(*text, max);
      if (!problem.empty()) return Refuse(res, 400, std::string(name) + ": " + problem);
    }
    if (req.has_param("codepage")) {
      const std::string v = req.get_param_value("codepage");
      if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos)
        return Refuse(res, 400, "codepage: a Windows code page number, 437 to 1258");
      request.codePage = std::stoi(v);  // the library refuses a number it has no table for
    }
    std::unique_lock<std::mutex> one(saleMutex, std::try_to_lock);
    if (!one.owns_lock()) return Refuse(res, 409, "a sale is already running, or the host is asking the devices");
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      saleBusy = true;
    }
    PanelSaleOutcome outcome;
    try {
      outcome = devices.runSale(request);
    } catch (const std::exception& e) {
      outcome = PanelSaleOutcome{};
      outcome.headline = "Not sold: the sale could not run";
      outcome.reason = e.what();
    }
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      saleBusy = false;
      lastSale = outcome;
      ++sales;
    }
    res.set_content(State(), "application/json");
  });
  server.Post("/api/ask", [this](const httplib::Request&, httplib::Response& res) {
    if (!devices.askDevices) return Refuse(res, 404, "no host here to ask the devices");
    // The host has one session with the devices at a time, as a till does.
    std::unique_lock<std::mutex> one(saleMutex, std::try_to_lock);
    if (!one.owns_lock()) return Refuse(res, 409, "the host is busy with a sale or a question");
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      askBusy = true;
    }
    PanelSaleOutcome outcome;
    try {
      outcome = devices.askDevices();
    } catch (const std::exception& e) {
      outcome = PanelSaleOutcome{};
      outcome.headline = std::string("The devices could not be asked: ") + e.what();
    }
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      askBusy = false;
      lastAsk = outcome;
      ++asks;
    }
    res.set_content(State(), "application/json");
  });
}

std::string ReceiptListing(const PanelReceipt& r) {
  std::string out = "# receipt " + std::to_string(r.number) + ": " + std::to_string(r.data.size()) +
                    " bytes, " + std::to_string(r.heightDots / 8) +
                    " mm of paper\n# offset  bytes  command\n";
  return out + ::sim::DecodeEscPos(r.data.data(), r.data.size());
}

WebPanel::WebPanel(PanelDevices devices, const std::string& host, int port) : impl_(new Impl) {
  impl_->devices = std::move(devices);
  impl_->host = host;
  impl_->server.set_keep_alive_timeout(1);  // so that stopping never waits long on an idle browser
  impl_->server.set_read_timeout(5, 0);
  impl_->server.set_payload_max_length(64 * 1024);
  ListenAlone(impl_->server);
  impl_->Routes();
  if (port == 0) {
    impl_->port = impl_->server.bind_to_any_port(host);
    if (impl_->port <= 0) throw std::runtime_error("web panel: cannot listen on " + host);
  } else {
    if (!impl_->server.bind_to_port(host, port))
      throw std::runtime_error(
          "web panel: cannot listen on " + host + ":" + std::to_string(port) +
          ": the port is in use (another panel or demo already runs there?) - stop it, or "
          "choose another port");
    impl_->port = port;
  }
  // Bound and listening already: a client may connect before this thread runs.
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->listenReturned = true;
  });
}

WebPanel::~WebPanel() {
  impl_->stopping = true;
  // stop() does nothing to a server whose listening loop has not started yet,
  // which would then serve for ever.
  while (!impl_->server.is_running() && !impl_->listenReturned)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int WebPanel::port() const { return impl_->port; }

std::string WebPanel::url() const {
  const std::string h =
      impl_->host.find(':') != std::string::npos ? "[" + impl_->host + "]" : impl_->host;
  return "http://" + h + ":" + std::to_string(impl_->port) + "/";
}

}  // namespace tarvik::sim
