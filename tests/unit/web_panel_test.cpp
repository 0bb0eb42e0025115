// The web panel's HTTP side against devices made of plain callbacks: what it
// accepts, what it refuses, and that its event stream follows the devices.
#include "web_panel.h"

#include "pty_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

namespace tarvik::sim {
namespace {

// A table of typed weights and the grams each must give. A fraction is scaled by its place, so
// ".5" is 500 and not 5, and a comma counts as the decimal point. "99.999" passes while "100" does
// not, and a fourth decimal is refused rather than rounded. Signs, exponents, hex and inner spaces
// are refused too, though the usual number parsers would take some of them.
TEST(ParseKilograms, ReadsWhatAPersonTypesAndRefusesTheRest) {
  const struct {
    const char* text;
    // Empty where the text must be refused, which keeps a refusal apart from the valid weight 0.
    std::optional<int> grams;
  } cases[] = {
      {"1.25", 1250}, {"0,5", 500}, {" 2 ", 2000}, {"99.999", 99999}, {"0", 0},
      {".5", 500},    {"7.", 7000}, {"", {}},      {" ", {}},         {"abc", {}},
      {"1.2345", {}}, {"100", {}},  {"-1", {}},    {"1e3", {}},       {"1.2.3", {}},
      {"+1", {}},     {".", {}},    {"0x10", {}},  {"1 2", {}},
  };
  // Compares whole optionals, so a refusal cannot pass for 0 grams. The quotes in the message make
  // the blank inputs visible.
  for (const auto& c : cases) EXPECT_EQ(ParseKilograms(c.text), c.grams) << "'" << c.text << "'";
}

// Devices whose state a test sets and whose calls it records.
struct FakeDevices {
  // Guards the fields below: the panel calls the callbacks from its server's threads while the
  // test thread goes on.
  std::mutex mutex;
  PanelBoard board;
  PanelPrinter printer;
  std::vector<PanelReceipt> receipts;
  // Each change is kept as it came, with its unset fields still unset, so a test can tell "not
  // sent" from "sent as 0".
  std::vector<PanelBoardChange> changes;
  std::vector<PanelPrinterChange> printerChanges;
  int drawerCloses = 0;
  int clears = 0;

  // Every callback that touches the fake captures this, so the fake must outlive the panel that
  // holds them. The tests declare the fake before the panel, and locals are destroyed in reverse
  // order. Callbacks not set here, such as runSale and askDevices, stay empty unless a test fills
  // them in.
  PanelDevices Devices() {
    PanelDevices d;
    d.board = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      return board;
    };
    // Records the whole change but applies gross alone to the board. A test can therefore look for
    // a new gross in the panel's next state, while tare, stable and the faults show in changes and
    // not in the state.
    d.changeBoard = [this](const PanelBoardChange& c) {
      std::lock_guard<std::mutex> lock(mutex);
      changes.push_back(c);
      if (c.gross) board.gross = *c.gross;
    };
    d.printer = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      return printer;
    };
    // Strictly greater than after: with receipts 1 and 2, after = 1 gives receipt 2 and after = 2
    // gives an empty list.
    d.receipts = [this](int after) {
      std::lock_guard<std::mutex> lock(mutex);
      std::vector<PanelReceipt> out;
      for (const PanelReceipt& r : receipts)
        if (r.number > after) out.push_back(r);
      return out;
    };
    // No receipt is in progress: the answer is a default one with no picture and no text.
    d.openReceipt = [] { return PanelReceipt{}; };
    d.closeDrawer = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      ++drawerCloses;
    };
    // Applies paperOut and flow, the two fields a test then reads back from the state; the other
    // fields are recorded and nothing more.
    d.changePrinter = [this](const PanelPrinterChange& c) {
      std::lock_guard<std::mutex> lock(mutex);
      printerChanges.push_back(c);
      if (c.paperOut) printer.paperOut = *c.paperOut;
      if (c.flow) printer.flow = *c.flow;
    };
    // Counts the call and leaves receipts as they are, so a test of clearing looks at the count
    // and not at the list.
    d.clearRoll = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      ++clears;
    };
    return d;
  }
};

// Sent with each change the panel is to accept. A plain HTML form on another site cannot add a
// header of its own, so its presence tells the panel's page from such a form.
const httplib::Headers kPanelHeader = {{"X-Tarvik-Panel", "1"}};
// The content type under which httplib's server splits a body such as "weight=1&tare=2" into
// parameters.
const char kForm[] = "application/x-www-form-urlencoded";

TEST(WebPanel, ServesThePageAndTheStateOnLoopback) {
  FakeDevices fake;
  // The panel derives the net weight itself: 1250 g gross less 500 g tare is 750 g, expected below
  // as "0.750".
  fake.board.gross = 1250;
  fake.board.tare = 500;
  fake.board.line = "W:S + 0.750T 0.500kg\r\n";
  PanelDevices devices = fake.Devices();
  devices.printer = nullptr;  // a board-only process
  WebPanel panel(devices);
  // No port was asked for, so the address must carry the one the panel really got.
  EXPECT_EQ(panel.url(), "http://127.0.0.1:" + std::to_string(panel.port()) + "/");

  httplib::Client client("127.0.0.1", panel.port());
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The page must open the same stream path that the event tests below read.
  EXPECT_NE(page->body.find("new EventSource(\"/api/events\")"), std::string::npos);

  auto state = client.Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_NE(state->body.find("\"netKg\":\"0.750\""), std::string::npos) << state->body;
  EXPECT_NE(state->body.find("\"line\":\"W:S + 0.750T 0.500kg\\u000d\\u000a\""), std::string::npos)
      << state->body;
  EXPECT_NE(state->body.find("\"printer\":null"), std::string::npos) << state->body;
  // No runSale callback was given, and the state says so with null, as it does for the missing
  // printer.
  EXPECT_NE(state->body.find("\"sale\":null"), std::string::npos) << state->body;
  // The receipts callback is set but its list is empty, so number 1 is unknown.
  EXPECT_EQ(client.Get("/receipt/1.png")->status, 404);
}

TEST(WebPanel, ChangesTheBoardOnlyForItsOwnPageAndOnlyWithValidValues) {
  FakeDevices fake;
  WebPanel panel(fake.Devices());
  httplib::Client client("127.0.0.1", panel.port());

  // Without the panel's header (a form another site posts) or with a foreign
  // Host (a rebound name): refused, nothing changes.
  auto forged = client.Post("/api/board", "weight=5", kForm);
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  // The copy keeps the panel's header, so the 403 below can come from the Host alone. httplib
  // fills in its own Host when a request has none, so the one added here is what goes out.
  httplib::Headers rebound = kPanelHeader;
  rebound.emplace("Host", "attacker.example:" + std::to_string(panel.port()));
  auto foreign = client.Get("/api/state", rebound);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);

  // The second body has a good weight before a tare out of range: the request must be refused
  // whole, not applied up to the bad field. The switches take 0 or 1, so "yes" and "2" fail.
  for (const char* body : {"weight=abc", "weight=1&tare=100", "stable=yes", "unplugged=2"}) {
    auto bad = client.Post("/api/board", kPanelHeader, body, kForm);
    ASSERT_TRUE(bad) << body;
    EXPECT_EQ(bad->status, 400) << body;
  }
  // Checked after all four bodies, so it also shows that the valid weight=1 never reached the
  // callback.
  EXPECT_TRUE(fake.changes.empty());

  // One request mixes a point and a comma: "1.5" becomes 1500 g and "0,2" becomes 200 g.
  auto ok = client.Post("/api/board", kPanelHeader, "weight=1.5&tare=0,2&stable=0", kForm);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  ASSERT_EQ(fake.changes.size(), 1u);
  EXPECT_EQ(fake.changes[0].gross, 1500);
  EXPECT_EQ(fake.changes[0].tare, 200);
  EXPECT_EQ(fake.changes[0].stable, false);
  // A field absent from the form must stay unset. Were it filled with false, a page changing the
  // weight would also plug the board back in.
  EXPECT_FALSE(fake.changes[0].unplugged.has_value());
  // The fake has applied the gross by the time the callback returns, so an answer built from a
  // state read before the change would still show 0.
  EXPECT_NE(ok->body.find("\"gross\":1500"), std::string::npos) << "answers with the new state";

  auto close = client.Post("/api/drawer/close", kPanelHeader, "", kForm);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->status, 200);
  EXPECT_EQ(fake.drawerCloses, 1);
  auto paper = client.Post("/api/paper", kPanelHeader, "out=1", kForm);
  ASSERT_TRUE(paper);
  EXPECT_EQ(paper->status, 404) << "no paper control was given";

  // The board's faults, each a switch.
  auto faults =
      client.Post("/api/board", kPanelHeader, "noise=1&refusing=1&late=0&stall=1&trickle=0", kForm);
  ASSERT_TRUE(faults);
  EXPECT_EQ(faults->status, 200) << faults->body;
  ASSERT_EQ(fake.changes.size(), 2u);
  // A reference into the vector: an accepted change would append and could move the elements. The
  // one request after this is refused, and f is not read past that point.
  const PanelBoardChange& f = fake.changes[1];
  EXPECT_EQ(f.noise, true);
  EXPECT_EQ(f.refusing, true);
  EXPECT_EQ(f.late, false);
  EXPECT_EQ(f.stall, true);
  EXPECT_EQ(f.trickle, false);
  // Asks whether the optionals hold anything, not what they hold: a stable wrongly set to false
  // would fail here too.
  EXPECT_FALSE(f.gross || f.stable);
  auto badFault = client.Post("/api/board", kPanelHeader, "late=on", kForm);
  ASSERT_TRUE(badFault);
  EXPECT_EQ(badFault->status, 400);
}

// The printer's condition and its line's flow control from the page, and
// the roll cleared; anything else refused with nothing changed.
TEST(WebPanel, ChangesThePrinterOnlyWithValidValues) {
  FakeDevices fake;
  WebPanel panel(fake.Devices());
  httplib::Client client("127.0.0.1", panel.port());
  // An empty flow is a bad value, not the same as leaving flow out, and an unknown name is refused
  // as well. The last body pairs a valid switch with a bad one, to show that neither is applied.
  for (const char* body :
       {"paperOut=yes", "coverOpen=2", "flow=hardware", "flow=", "noStatus=1&offline=x"}) {
    auto bad = client.Post("/api/printer", kPanelHeader, body, kForm);
    ASSERT_TRUE(bad) << body;
    EXPECT_EQ(bad->status, 400) << body;
  }
  EXPECT_TRUE(fake.printerChanges.empty());
  // This overload sends no headers of the test's own, so the panel's header is missing. The roll
  // must still be whole afterwards, hence the check on the count.
  auto forged = client.Post("/api/printer/clear", "", kForm);
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  EXPECT_EQ(fake.clears, 0);

  // coverOpen=0 is sent on purpose: it must arrive as a set false, while the three switches left
  // out must arrive unset.
  auto ok = client.Post("/api/printer", kPanelHeader, "paperOut=1&coverOpen=0&flow=rtscts", kForm);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  ASSERT_EQ(fake.printerChanges.size(), 1u);
  const PanelPrinterChange& c = fake.printerChanges[0];
  EXPECT_EQ(c.paperOut, true);
  EXPECT_EQ(c.coverOpen, false);
  EXPECT_EQ(c.flow, "rtscts");
  EXPECT_FALSE(c.nearEnd || c.offline || c.noStatus);
  // The two fields the fake applies are the ones looked for in the answer; coverOpen was recorded
  // but would not show there.
  EXPECT_NE(ok->body.find("\"paperOut\":true"), std::string::npos) << ok->body;
  EXPECT_NE(ok->body.find("\"flow\":\"rtscts\""), std::string::npos) << ok->body;

  auto clear = client.Post("/api/printer/clear", kPanelHeader, "", kForm);
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->status, 200);
  EXPECT_EQ(fake.clears, 1);
}

// A port another panel listens on is refused, with words that say so: two
// listeners on one port would take turns answering for two sets of devices.
TEST(WebPanel, APortInUseIsRefusedWithAMessage) {
  FakeDevices fake;
  WebPanel first(fake.Devices());
  try {
    // The first panel is still listening, so asking for its port by number makes the clash
    // certain. The constructor itself must throw; a panel that failed later would get as far as
    // the next line.
    WebPanel second(fake.Devices(), "127.0.0.1", first.port());
    ADD_FAILURE() << "a second panel listens on " << first.port();
  } catch (const std::runtime_error& e) {
    // Looks for the words inside the message, which leaves room for other details. An exception of
    // another type is not caught here and fails the test.
    EXPECT_NE(std::string(e.what()).find("the port is in use"), std::string::npos) << e.what();
  }
}

// A page gets states from its stream and from the answers to its own
// requests, and a browser may hand them over out of order: each carries a
// version, the same while nothing changed and larger after any change, so the
// page can drop an older one that arrives late.
TEST(WebPanel, VersionsTheStateSoAPageCanDropOneThatArrivesLate) {
  FakeDevices fake;
  // Reads the version off the front of an answer. rfind with position 0 matches at the very start
  // or not at all, and stoull stops at the first character that is no digit. ASSERT macros cannot
  // be used in a lambda that returns a value, so a bad answer is reported with ADD_FAILURE and
  // read as 0.
  auto version = [](const httplib::Result& res) -> uint64_t {
    const std::string key = "{\"version\":";
    if (!res || res->body.rfind(key, 0) != 0) {
      ADD_FAILURE() << "no version first in " << (res ? res->body : "(no answer)");
      return 0;
    }
    return std::stoull(res->body.substr(key.size()));
  };
  // Held by pointer so that the test can stop the panel halfway and start another on the same
  // fake.
  auto panel = std::make_unique<WebPanel>(fake.Devices());
  httplib::Client client("127.0.0.1", panel->port());

  const uint64_t first = version(client.Get("/api/state"));
  EXPECT_EQ(version(client.Get("/api/state")), first) << "nothing changed";
  // The answer to a change carries a version as well, on the same scale as the answers to plain
  // reads.
  const uint64_t posted = version(client.Post("/api/board", kPanelHeader, "weight=2", kForm));
  EXPECT_GT(posted, first);
  {
    // The panel may be reading the printer under this lock. No callback tells it of the change, so
    // it can find the open drawer only by reading the state again.
    std::lock_guard<std::mutex> lock(fake.mutex);
    fake.printer.drawerOpen = true;  // the host pulsed it: no request of the page's
  }
  const uint64_t pulsed = version(client.Get("/api/state"));
  EXPECT_GT(pulsed, posted);
  EXPECT_NE(client.Get("/api/state")->body.find("\"drawerOpen\":true"), std::string::npos);

  // A page left open while the program restarts takes the new panel's states as newer.
  panel.reset();
  // The devices are the same and unchanged, so a counter that started over would give a version
  // below pulsed and the open page would drop every new state. The port may differ, hence the new
  // client.
  WebPanel restarted(fake.Devices());
  httplib::Client again("127.0.0.1", restarted.port());
  EXPECT_GT(version(again.Get("/api/state")), pulsed);
}

TEST(WebPanel, ListsAndServesReceiptsByNumber) {
  FakeDevices fake;
  fake.printer.receipts = 2;
  // The values run: number, height in dots, byte count, text lines, picture, raw bytes. In the
  // second receipt the count 9 matches the raw bytes that follow; the first has none, as the test
  // does not download it.
  fake.receipts = {{1, 100, 10, {"FIRST"}, {0x89, 'P', 'N', 'G', 1}, {}},
                   {2,
                    200,
                    9,
                    {"SECOND \"quoted\""},
                    {0x89, 'P', 'N', 'G', 2},
                    {0x1B, 'a', 1, 'H', 'i', '\n', 0x1D, 'V', 0}}};
  WebPanel panel(fake.Devices());
  httplib::Client client("127.0.0.1", panel.port());

  // after=1 leaves receipt 2 alone. The whole body is compared, so the picture and the raw bytes
  // must stay out of the list, and the quotes in the text must come escaped.
  auto list = client.Get("/api/receipts?after=1");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->body,
            "[{\"number\":2,\"heightDots\":200,\"bytes\":9,\"text\":[\"SECOND \\\"quoted\\\"\"]}]");
  EXPECT_EQ(client.Get("/api/receipts?after=x")->status, 400);

  auto png = client.Get("/receipt/2.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  // The length is given so that exactly five bytes are compared, the last one telling receipt 2's
  // picture from receipt 1's.
  EXPECT_EQ(png->body, std::string("\x89PNG\x02", 5));
  // Numbers on either side of the list, then the receipt in progress, which here has no picture,
  // and last a number too big for a 32-bit int: it must be "not found", not wrap round to some
  // other receipt or end in an error.
  for (const char* missing :
       {"/receipt/0.png", "/receipt/3.png", "/receipt/open.png", "/receipt/99999999999.png"})
    EXPECT_EQ(client.Get(missing)->status, 404) << missing;

  // Its bytes to download, as received and listed command by command.
  auto bin = client.Get("/receipt/2.bin");
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->status, 200);
  // The literal is split after \x1b because the 'a' that follows is a hex digit and would be read
  // into the escape. The length 9 keeps the closing zero byte, where a C string would end.
  EXPECT_EQ(bin->body, std::string("\x1b"
                                   "a\x01Hi\n\x1dV\x00",
                                   9));
  EXPECT_EQ(bin->get_header_value("Content-Disposition"), "attachment; filename=\"receipt-2.bin\"");
  auto txt = client.Get("/receipt/2.txt");
  ASSERT_TRUE(txt);
  // The listing accounts for each of the 9 bytes: three for the alignment at 0, two of text at 3,
  // the line feed at 5 and three for the cut at 6. The height of 200 dots is told as 25 mm, which
  // is 8 dots to the millimetre.
  EXPECT_EQ(txt->body,
            "# receipt 2: 9 bytes, 25 mm of paper\n# offset  bytes  command\n"
            "000000  1B 61 01  ESC a 1: align centre\n"
            "000003  text \"Hi\"\n"
            "000005  0A  LF: print the line, feed\n"
            "000006  1D 56 00  GS V 0: cut\n");
  EXPECT_EQ(client.Get("/receipt/3.txt")->status, 404);
}

// The page learns of every change from the stream: a first event at once, the
// next when the weight moves; and a panel with a stream still open stops.
TEST(WebPanel, EventStreamFollowsTheDevicesAndEndsWhenThePanelStops) {
  FakeDevices fake;
  auto panel = std::make_unique<WebPanel>(fake.Devices());
  // Copied out because the reader thread and the later client need it without touching the panel,
  // which is destroyed while the reader may still be running.
  const int port = panel->port();

  // Guards stream between the reader and the test; it has nothing to do with the fake's own mutex.
  // These three are declared before reader, whose destructor waits for its thread, so they outlive
  // the callback that uses them.
  std::mutex mutex;
  std::condition_variable got;
  std::string stream;
  // Get does not return while the stream is open, so it runs on a thread of its own. The callback
  // returns true to keep receiving: this side does not hang up, and the end has to come from the
  // panel.
  auto reader = std::async(std::launch::async, [&] {
    httplib::Client client("127.0.0.1", port);
    // Longer than the 10 seconds the test waits for an event, so a quiet stream is not cut off by
    // its own reader first.
    client.set_read_timeout(30, 0);
    return client.Get("/api/events", [&](const char* data, size_t size) {
      std::lock_guard<std::mutex> lock(mutex);
      stream.append(data, size);
      got.notify_all();
      return true;
    });
  });
  // Searches all that has arrived so far, so an event that came before the call still counts and
  // text split between two chunks is found once both are in. Gives false after 10 seconds instead
  // of hanging.
  auto waitFor = [&](const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex);
    return got.wait_for(lock, std::chrono::seconds(10),
                        [&] { return stream.find(text) != std::string::npos; });
  };
  ASSERT_TRUE(waitFor("event: state\ndata: {")) << stream;
  EXPECT_TRUE(waitFor("\"gross\":0,"));

  // A second client, since the first one's connection is taken up by the stream.
  httplib::Client client("127.0.0.1", port);
  ASSERT_EQ(client.Post("/api/board", kPanelHeader, "weight=2.345", kForm)->status, 200);
  // 2345 g as the page shows it. The first event had gross 0, so this text can only come from one
  // sent after the change.
  EXPECT_TRUE(waitFor("\"grossKg\":\"2.345\"")) << stream;

  const auto before = std::chrono::steady_clock::now();
  // The reader does not close its end, so a destructor that waited for clients to leave would hang
  // here. The panel has to end the stream itself, and within 5 seconds.
  panel.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  // Shows that the client saw the stream end, not merely that the panel is gone.
  EXPECT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Every stream holds a server thread: past a few, a page is told to poll, and
// requests still find a thread free.
TEST(WebPanel, RefusesStreamsPastItsLimitAndStillAnswers) {
  FakeDevices fake;
  auto panel = std::make_unique<WebPanel>(fake.Devices());
  const int port = panel->port();
  // Counts streams that have received something, not connections made: the first bytes prove that
  // the panel has really given the stream a place.
  std::atomic<int> opened{0};
  std::vector<std::future<httplib::Result>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::async(std::launch::async, [&] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30, 0);
      bool counted = false;
      return client.Get("/api/events", [&](const char*, size_t) {
        // The callback runs for each chunk, so without the flag one busy stream could be counted
        // several times and the test would go on before all four were open.
        if (!counted) opened.fetch_add(1), counted = true;
        return true;
      });
    }));
  }
  // Waits at most 1000 times 10 ms, about 10 seconds. The fifth request must not be sent earlier,
  // or it could take one of the four places itself.
  for (int waited = 0; opened < 4 && waited < 1000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(opened, 4);

  httplib::Client client("127.0.0.1", port);
  // Read as an ordinary answer: the refusal must be complete at once, where an accepted stream
  // would stay open.
  auto fifth = client.Get("/api/events");
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->status, 503);
  // Asked while four streams still hold their threads, which is when a pool with no thread to
  // spare would leave the request waiting.
  auto state = client.Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);

  // Comes before the waits because the readers do not stop by themselves; they end when the panel
  // does.
  panel.reset();
  for (auto& s : streams)
    EXPECT_EQ(s.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(WebPanel, RunsOneSaleAtATime) {
  FakeDevices fake;
  PanelDevices devices = fake.Devices();
  // Two gates that fix the order without sleeping: started tells the test that the sale is inside
  // runSale, and release lets it finish. A second set_value would throw, so a second sale reaching
  // the callback would not go unnoticed.
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  devices.runSale = [&](const PanelSaleRequest&) {
    started.set_value();
    released.wait();
    PanelSaleOutcome sold;
    sold.ok = true;
    sold.headline = "Sold 1.250 kg net";
    return sold;
  };
  int asked = 0;
  devices.askDevices = [&] {
    ++asked;
    PanelSaleOutcome answers;
    answers.headline = "The host asked the devices";
    answers.drawerSaw = "drawer open, from GetDrawerState (answered 240, open = 1)";
    return answers;
  };
  WebPanel panel(devices);
  // The request is answered when the sale is over, and the sale waits for release, so it has to be
  // sent from another thread.
  auto first = std::async(std::launch::async, [&] {
    httplib::Client client("127.0.0.1", panel.port());
    client.set_read_timeout(30, 0);
    return client.Post("/api/sale", kPanelHeader, "", kForm);
  });
  // From here on the sale is known to be running, so the checks below cannot overtake it.
  started.get_future().wait();
  httplib::Client client("127.0.0.1", panel.port());
  auto busy = client.Get("/api/state");
  ASSERT_TRUE(busy);
  // The number is that of the last sale finished: 0 while the first one runs, 1 once it is done.
  EXPECT_NE(busy->body.find("\"busy\":true,\"number\":0"), std::string::npos) << busy->body;
  // Refused at once with 409 rather than queued. A queued request would block this thread, which
  // is the one that has to release the first sale.
  auto second = client.Post("/api/sale", kPanelHeader, "", kForm);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);
  // The host asks the devices in the same session as it sells: not during a sale.
  auto ask = client.Post("/api/ask", kPanelHeader, "", kForm);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->status, 409);
  // The refusal must come before the callback is called, not after it has already gone to the
  // devices.
  EXPECT_EQ(asked, 0);
  // Must come before first.get(), which would otherwise wait for a sale that is itself waiting for
  // this.
  release.set_value();
  auto done = first.get();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_NE(done->body.find("\"busy\":false,\"number\":1,\"ok\":true,\"headline\":\"Sold 1.250 kg "
                           "net\""),
            std::string::npos)
      << done->body;
  // Between sales it asks, and the answers show beside the last sale's.
  auto asking = client.Post("/api/ask", kPanelHeader, "", kForm);
  ASSERT_TRUE(asking);
  EXPECT_EQ(asking->status, 200);
  EXPECT_EQ(asked, 1);
  // Asking has a number of its own, 1 here for the first time the host asked, apart from the
  // sale's number.
  EXPECT_NE(asking->body.find("\"ask\":{\"offered\":true,\"busy\":false,\"number\":1,\"headline\":"
                              "\"The host asked the devices\""),
            std::string::npos)
      << asking->body;
  EXPECT_NE(asking->body.find("\"drawerSaw\":\"drawer open, from GetDrawerState"), std::string::npos)
      << asking->body;
  // Asking must leave the last sale's outcome standing, with its number still 1.
  EXPECT_NE(asking->body.find("\"number\":1,\"ok\":true,\"headline\":\"Sold 1.250 kg net\""),
            std::string::npos)
      << asking->body;
}

// What a person types for the sale reaches the host as typed; text the
// panel will not put in a sale is refused with why, and no sale runs.
TEST(WebPanel, TypedSaleTextReachesTheSaleOrIsRefused) {
  FakeDevices fake;
  PanelDevices devices = fake.Devices();
  // Holds one entry for each sale that really ran, which is how the refusals below are shown to
  // run none.
  std::vector<PanelSaleRequest> asked;
  devices.runSale = [&](const PanelSaleRequest& typed) {
    asked.push_back(typed);
    return PanelSaleOutcome{};
  };
  WebPanel panel(devices);
  httplib::Client client("127.0.0.1", panel.port());
  // UTF-8 bytes for "ü", "ß" and the euro sign, with commas and quotes that a careless step could
  // split or escape. The literal is broken before the "e" because that letter is a hex digit and
  // would join the \x9F escape.
  const std::string line = "Gr\xC3\xBC\xC3\x9F" "e, 2,40 \xE2\x82\xAC \"x\"";
  // Passed as Params, so httplib encodes each value for the form and the panel has to decode it
  // back to the same bytes.
  httplib::Params typed = {{"line", line}, {"qr", "https://example.test/r/1"}, {"codepage", "866"}};
  auto sold = client.Post("/api/sale", kPanelHeader, typed);
  ASSERT_TRUE(sold);
  EXPECT_EQ(sold->status, 200);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].line, line);
  EXPECT_EQ(asked[0].qr, "https://example.test/r/1");
  EXPECT_EQ(asked[0].codePage, 866);

  // Each refusal must name the field and its rule. The lengths are one past the limits of 120 and
  // 300 bytes. The line break is refused because the text after it would stand as a line of its
  // own. The last number has more digits than a Windows code page, a 16-bit value, can have.
  const struct {
    httplib::Params params;
    const char* words;
  } refused[] = {
      {{{"line", std::string(121, 'x')}}, "line: at most 120 bytes"},
      {{{"line", "a\nCutPaper 1"}}, "line: no control characters"},
      {{{"qr", std::string(301, 'q')}}, "qr: at most 300 bytes"},
      {{{"codepage", "85 8"}}, "codepage: a Windows code page number"},
      {{{"codepage", "123456"}}, "codepage: a Windows code page number"},
  };
  for (const auto& r : refused) {
    auto answer = client.Post("/api/sale", kPanelHeader, r.params);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << r.words;
    EXPECT_NE(answer->body.find(r.words), std::string::npos) << answer->body;
  }
  EXPECT_EQ(asked.size(), 1u) << "a refused request ran a sale";
}

// A failed sale as the page tells it: the call as a host writes it (no
// script line, no doubled backslashes), the library's words for why, and what
// was left undone, by where the sale stopped.
TEST(PanelSale, AFailedSaleSaysTheCallTheReasonAndWhatWasLeftUndone) {
  // What the call printed: its result on the first line, then the error number, its name and,
  // after a colon, the words for it. FailedSale takes the reason from this text.
  const std::string refused =
      "send_zero() = 255\n"
      "  last error = 31 (ERROR_GEN_FAILURE): the board answered, but not RET:OK: it refused\n";
  const std::string timedOut =
      "PrintBitmapFile(\"d:\\logo.bmp\", 1) = 255\n"
      "  last error = 1460 (ERROR_TIMEOUT): the printer stopped taking bytes\n";
  // A SaleCall holds the script line with the result it expects after "=>", the result that came,
  // whether the call failed, and what it printed. This one answered 1 as expected, so it is no
  // failure although the others expect 240.
  const SaleCall open{"OpenADCom 0 0 => 1", 1, false, "OpenADCom(0, 0) = 1\n"};
  const SaleCall zero{"send_zero => 240", 255, true, refused};
  // The script line doubles the backslash and the printed text does not; the card must show the
  // path with a single one.
  const SaleCall logo{"PrintBitmapFile \"d:\\\\logo.bmp\" 1 => 240", 255, true, timedOut};
  const SaleCall read{"read_standard buf:16 => 240", 240, false, ""};
  const SaleCall print{"BeginPrint 0 => 240", 240, false, ""};
  // Printed with no words after the error name, for the case where the number and the name are all
  // there is to tell.
  const SaleCall drawer{"OpenCashDrawerEx => 240", 255, true, "  last error = 1460 (ERROR_TIMEOUT)\n"};

  // The failing call is the last in the list. The headline takes its bare name, the call line its
  // result, and the reason puts the words first and the error number and name in brackets after
  // them.
  const PanelSaleOutcome atZero = FailedSale({open, zero}, "");
  EXPECT_FALSE(atZero.ok);
  EXPECT_EQ(atZero.headline, "Not sold: send_zero failed");
  EXPECT_EQ(atZero.call, "send_zero() answered 255");
  EXPECT_EQ(atZero.reason,
            "the board answered, but not RET:OK: it refused (last error 31, ERROR_GEN_FAILURE)");
  EXPECT_EQ(atZero.undone, "No receipt printed, drawer not opened.");

  // Stopped in the middle of printing: some of the receipt may be on paper, so "no receipt
  // printed" would be untrue.
  const PanelSaleOutcome atLogo = FailedSale({open, read, logo}, "");
  EXPECT_EQ(atLogo.call, "PrintBitmapFile(\"d:\\logo.bmp\", 1) answered 255");
  EXPECT_EQ(atLogo.reason, "the printer stopped taking bytes (last error 1460, ERROR_TIMEOUT)");
  EXPECT_NE(atLogo.undone.find("did not print whole"), std::string::npos) << atLogo.undone;

  const PanelSaleOutcome atDrawer = FailedSale({open, read, print, drawer}, "");
  // With no words to lead, the error stands alone and without brackets.
  EXPECT_EQ(atDrawer.reason, "last error 1460, ERROR_TIMEOUT");
  EXPECT_EQ(atDrawer.undone, "The receipt printed; the drawer was not opened.");

  // No call in the list failed, so the headline names none and the reason is the second argument
  // as given.
  const PanelSaleOutcome died = FailedSale({open}, "tarvikctl exited with 3");
  EXPECT_EQ(died.headline, "Not sold");
  EXPECT_EQ(died.reason, "tarvikctl exited with 3");

  // PlainCall drops the expected result, puts commas between the arguments and turns buf:16 into
  // buffer[16]. The second line has "=>" and spaces inside quotes, which must stay as they are:
  // cutting at the first "=>" would lose half the text. A call without arguments still gets its
  // brackets.
  for (const auto& [line, plain] : std::vector<std::pair<std::string, std::string>>{
           {"read_standard buf:16 => 240", "read_standard(buffer[16])"},
           {"PrintText \"  1.250 kg => 3.00\\n\" 0", "PrintText(\"  1.250 kg => 3.00\\n\", 0)"},
           {"CloseADCom", "CloseADCom()"},
           {"", "()"}})
    EXPECT_EQ(PlainCall(line), plain) << line;
}

// The host's own look at the status calls and the board's line, as the
// panel's sale takes them: what stops the sale, what lets it go on, and the
// card's words, each from the bytes the call filled and tarvikctl's text.
TEST(PanelSale, TheHostLooksAtTheStatusTheLineAndTheDrawer) {
  using Then = HostLook::Then;
  // A four-byte buffer with the value in its first byte, as GetPrinterStatus and GetDrawerState
  // fill it in these cases.
  const auto flags = [](uint8_t f) { return std::vector<uint8_t>{f, 0, 0, 0}; };
  // A 33-byte buffer as read_weight_line fills it, padded with zeros. The lines used here have 20
  // characters at most, so a terminator always follows the text.
  const auto text = [](const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.resize(33, 0);
    return b;
  };
  // The same error number as heldLine, 1460, but another meaning: this printer merely gives no
  // status and the sale may go on. The look has to go by the words, as the number cannot tell the
  // two apart.
  const std::string noStatus =
      "GetPrinterStatus(buf:4) = 255\n  last error = 1460 (ERROR_TIMEOUT): COM2: no status came "
      "back within 250 ms of DLE EOT 1: a one-way cable\n";
  const std::string heldLine =
      "GetPrinterStatus(buf:4) = 255\n  last error = 1460 (ERROR_TIMEOUT): COM2: the printer "
      "stopped taking bytes\n";
  const std::string notStatus =
      "GetPrinterStatus(buf:4) = 255\n  last error = 13 (ERROR_INVALID_DATA): COM2: DLE EOT 1 was "
      "answered with 0x41, which is no status byte\n";
  const struct {
    const char* what;
    std::string line;
    // For the status and drawer calls, 240 with the buffer filled or 255 for a failure. For
    // read_weight_line it is the length of the line, such as 20, or again 255.
    int32_t result;
    // The status flags add up: 0x15 is ONLINE 0x01, PAPER_NEAR_END 0x04 and DRAWER_OPEN 0x10. 0x0C
    // lacks 0x01 and so is not online, but its headline names the paper alone; "not online" is the
    // headline's reason when there is no other, as with 0x00. 0x03 is online and still stops the
    // sale, because the cover is open.
    std::vector<uint8_t> buffer;
    std::string printed;
    // Whether the line is the one the sale will be priced by. The same stable line under zero
    // passes before the zeroing, where -0.500 is no harm, and stops the sale when a price would be
    // made from it.
    bool pricing;
    Then then;
    std::string saw;  // the card's line for it, or a part of it
    std::string headline;
  } cases[] = {
      {"ready", "GetPrinterStatus buf:4", 240, flags(0x01), "", false, Then::kGoOn,
       "online, ready; drawer shut (GetPrinterStatus answered 240, flags 0x01 (ONLINE))", ""},
      {"near its end, drawer open", "GetPrinterStatus buf:4", 240, flags(0x15), "", false,
       Then::kGoOn, "online, paper near its end: the sale goes on; put in a new roll soon; drawer "
       "open (GetPrinterStatus answered 240, flags 0x15 (ONLINE | PAPER_NEAR_END | DRAWER_OPEN))", ""},
      {"paper out", "GetPrinterStatus buf:4", 240, flags(0x0C), "", false, Then::kStop,
       "not ready: paper out, not online; drawer shut", "Not sold: the printer is not ready (paper out)"},
      {"online but the cover open", "GetPrinterStatus buf:4", 240, flags(0x03), "", false,
       Then::kStop, "not ready: cover open;", "Not sold: the printer is not ready (cover open)"},
      {"offline alone", "GetPrinterStatus buf:4", 240, flags(0x00), "", false, Then::kStop,
       "not ready: not online;", "Not sold: the printer is not ready (not online)"},
      {"no status", "GetPrinterStatus buf:4", 255, flags(0), noStatus, false, Then::kGoOn,
       "no status (one-way cable or a printer without status): not a fault by itself", ""},
      // 1460 from a held line is no printer without status: as written, the sale stops.
      {"a held line", "GetPrinterStatus buf:4", 255, flags(0), heldLine, false, Then::kAsWritten,
       "not read: COM2: the printer stopped taking bytes (last error 1460, ERROR_TIMEOUT)", ""},
      {"no status byte", "GetPrinterStatus buf:4", 255, flags(0), notStatus, false,
       Then::kAsWritten, "not read: COM2: DLE EOT 1 was answered with 0x41", ""},
      {"a stable line", "read_weight_line buf:33 33", 20, text("W:S + 1.855T 0.500kg"), "", true,
       Then::kGoOn, "\"W:S + 1.855T 0.500kg\": stable (the board's status byte 2: 'S')", ""},
      {"a line in motion", "read_weight_line buf:33 33", 20, text("W:U + 1.855T 0.500kg"), "",
       false, Then::kStop,
       "\"W:U + 1.855T 0.500kg\": unstable, in motion (the board's status byte 2: 'U')",
       "Not sold: the weight is not stable"},
      {"an unknown mark, a control byte shown escaped", "read_weight_line buf:33 33", 6,
       text("W:?\x01" "ab"), "", false, Then::kStop,
       "\"W:?\\x01ab\": not marked stable (the board's status byte 2: '?')",
       "Not sold: the weight is not stable"},
      {"under zero, before the zero", "read_weight_line buf:33 33", 20,
       text("W:S - 0.500T 0.500kg"), "", false, Then::kGoOn, "stable", ""},
      {"under zero, to be priced", "read_weight_line buf:33 33", 20,
       text("W:S - 0.200T 0.500kg"), "", true, Then::kStop, "stable",
       "Not sold: the net weight is under zero"},
      // The length answered is the line's: the copy ends at the buffer's terminator.
      {"a length past the copy", "read_weight_line buf:33 33", 40, text("W:S + 1.000T 0.000kg"),
       "", true, Then::kGoOn, "\"W:S + 1.000T 0.000kg\": stable", ""},
      {"a silent board", "read_weight_line buf:33 33", 255, text(""),
       "  last error = 1460 (ERROR_TIMEOUT): COM6: the board sent nothing\n", false,
       Then::kAsWritten, "not read: COM6: the board sent nothing (last error 1460, ERROR_TIMEOUT)",
       ""},
      {"the drawer open", "GetDrawerState buf:4", 240, flags(1), "", false, Then::kGoOn,
       "drawer open, from GetDrawerState (answered 240, open = 1)", ""},
      {"the drawer read shut", "GetDrawerState buf:4", 240, flags(0), "", false, Then::kGoOn,
       "drawer shut, from GetDrawerState (answered 240, open = 0)", ""},
      // The sale is made by then: a drawer it cannot read stops nothing.
      {"the drawer unread", "GetDrawerState buf:4", 255, flags(0), noStatus, false, Then::kGoOn,
       "not known, from GetDrawerState (answered 255): COM2: no status came back", ""},
      {"another call", "read_standard buf:16 => 240", 255, {}, "", true, Then::kAsWritten, "", ""},
  };
  for (const auto& c : cases) {
    const HostLook look = LookAtAnswer(c.line, c.result, c.buffer, c.printed, c.pricing);
    EXPECT_EQ(look.then, c.then) << c.what;
    // One call fills at most one of the three texts in these cases, so joining them lets a single
    // column check whichever it was.
    const std::string saw = look.printerSaw + look.lineSaw + look.drawerSaw;
    EXPECT_NE(saw.find(c.saw), std::string::npos) << c.what << ": " << saw;
    // An empty string is found in any text, so the check above proves nothing for such a row; this
    // one demands that nothing was said.
    if (c.saw.empty()) EXPECT_EQ(saw, "") << c.what;
    // Compared whole, so a row with an empty headline also shows that a look which does not stop
    // the sale brings no headline.
    EXPECT_EQ(look.headline, c.headline) << c.what;
  }

  // What a refused sale's card says: the call with the flags it answered, why, what was left.
  const HostLook out = LookAtAnswer("GetPrinterStatus buf:4", 240, flags(0x0C), "", false);
  // The call line names each flag that is set: 0x0C is 0x04 plus 0x08, so near end and out both
  // appear, though the headline speaks of paper out alone.
  EXPECT_EQ(out.call, "GetPrinterStatus(buffer[4]) answered 240, flags 0x0C (PAPER_NEAR_END | PAPER_OUT)");
  // The status is looked at before the weighing, so a stop here leaves everything undone.
  EXPECT_EQ(out.undone, "Nothing weighed, no receipt printed, drawer not opened.");
  EXPECT_TRUE(out.printerWarning);
  const HostLook moving = LookAtAnswer("read_weight_line buf:33 33", 20, text("W:U + 1.855T 0.500kg"), "", true);
  EXPECT_EQ(moving.call, "read_weight_line(buffer[33], 33) answered 20: \"W:U + 1.855T 0.500kg\"");
  EXPECT_TRUE(moving.lineUnstable);

  // The card keeps the last look of each kind.
  PanelSaleOutcome card;
  // 0x05 is online with the paper near its end: the sale goes on, yet the card carries the
  // warning.
  AddLook(LookAtAnswer("GetPrinterStatus buf:4", 240, flags(0x05), "", false), &card);
  AddLook(moving, &card);
  // Replaces the moving line as a whole, the unstable mark along with the text, while the
  // printer's look from before is left alone.
  AddLook(LookAtAnswer("read_weight_line buf:33 33", 20, text("W:S + 1.855T 0.500kg"), "", true), &card);
  EXPECT_TRUE(card.printerWarning);
  EXPECT_FALSE(card.lineUnstable);
  EXPECT_NE(card.lineSaw.find("W:S"), std::string::npos);
  // No drawer look was added, so its text stays empty rather than claiming the drawer is shut.
  EXPECT_EQ(card.drawerSaw, "");
}

}  // namespace
}  // namespace tarvik::sim

namespace tarvik::sim {
namespace {

// A simulator tool started with --panel 0, its stdout in a file; killed at the end.
class PanelTool {
 public:
  // Takes args by value because it adds to them. Port 0 lets the system pick a free port, so
  // several tools can run side by side; Port() then learns the number from the output file.
  PanelTool(std::vector<std::string> args, const std::string& out) : out_(out) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    // Standard output goes to a file emptied first, so a port left by an earlier run cannot be
    // read as this one's. Standard error stays the test's own.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.push_back("--panel");
    args.push_back("0");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until the
    // spawn has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number rather than -1, and after a failure pid_ may hold
    // anything, so it is set back to the value the destructor skips.
    if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~PanelTool() {
    // This guard matters: kill with 0 signals the test's own process group, and with -1 every
    // process it may signal. After the signal, waitpid collects the child so that no zombie is
    // left.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The port the tool's "panel on http://127.0.0.1:PORT/" line names; 0 if none comes.
  int Port() {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      const std::string text = Out();
      const size_t at = text.find("panel on http://127.0.0.1:");
      // The tool may be caught halfway through writing the line, so the number counts only once
      // the newline is there; otherwise 43210 could be read as 432. The text searched for is 26
      // characters long, and atoi stops at the slash after the port.
      if (at != std::string::npos && text.find('\n', at) != std::string::npos)
        return std::atoi(text.c_str() + at + 26);
    }
    return 0;
  }
  // Opens the file afresh on each call and so sees all that the tool has written by then; a file
  // that is not there yet reads as empty.
  std::string Out() const {
    std::ifstream in(out_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

// Collects what comes from fd until the text in until has arrived or ms have passed, and returns
// it all, so the caller has to check for the text. With an empty until it listens for the full
// time, which serves both to drain a line and to show that it is silent. fd must be non-blocking,
// or read could wait past the deadline.
std::string ReadPortFor(int fd, const std::string& until, int ms) {
  std::string got;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
       (until.empty() || got.find(until) == std::string::npos) &&
       std::chrono::steady_clock::now() < end;) {
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
      got.append(buf, static_cast<size_t>(n));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return got;
}

// The tools' own pages drive and show the devices themselves.
TEST(WebPanelTools, TheBoardsPageChangesWhatItStreamsAndThePrintersShowsItsReceipts) {
  // The process id keeps two runs at the same time out of each other's directory.
  const std::string dir = ::testing::TempDir() + "web-panel-tools-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);

  PanelTool board({BOARD_TOOL, "--link", dir + "/com6", "--period", "20"}, dir + "/board.txt");
  const int boardPort = board.Port();
  ASSERT_GT(boardPort, 0) << board.Out();
  // O_NOCTTY keeps the line from becoming the test's controlling terminal; O_NONBLOCK is what
  // ReadPortFor relies on.
  const int com6 = ::open((dir + "/com6").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(com6, 0);
  httplib::Client toBoard("127.0.0.1", boardPort);
  // 2.5 kg gross less 0.5 kg tare gives the 2.000 in the expected line, and stable=0 turns its
  // mark from S to U.
  auto set = toBoard.Post("/api/board", kPanelHeader, "weight=2.5&tare=0.5&stable=0", kForm);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200) << set->body;
  EXPECT_NE(ReadPortFor(com6, "W:U + 2.000T 0.500kg\r\n", 5000).find("W:U + 2.000T 0.500kg\r\n"),
            std::string::npos);
  ASSERT_EQ(toBoard.Post("/api/board", kPanelHeader, "unplugged=1", kForm)->status, 200);
  // Lines sent before the board was unplugged may still be waiting; they are read away here, or
  // the check for silence below would fail on them.
  ReadPortFor(com6, "", 200);  // a line already on its way
  EXPECT_EQ(ReadPortFor(com6, "", 300), "") << "an unplugged board sends nothing";
  EXPECT_NE(toBoard.Get("/api/state")->body.find("\"unplugged\":true"), std::string::npos);
  // A fault switched on the page is what the board does on the line.
  ASSERT_EQ(toBoard.Post("/api/board", kPanelHeader, "unplugged=0&refusing=1", kForm)->status, 200);
  EXPECT_NE(toBoard.Get("/api/state")->body.find("\"refusing\":true"), std::string::npos);
  ASSERT_EQ(::write(com6, "ZERO\r\n", 6), 6);
  // The request itself was well formed and was written whole, so the error answer comes from the
  // fault switched on above.
  EXPECT_NE(ReadPortFor(com6, "RET:ERR\r\n", 3000).find("RET:ERR\r\n"), std::string::npos);
  ::close(com6);

  PanelTool printer(
      {PRINTER_TOOL, "--link", dir + "/com2", "--out", dir + "/paper", "--quiet-ms", "50"},
      dir + "/printer.txt");
  const int printerPort = printer.Port();
  ASSERT_GT(printerPort, 0) << printer.Out();
  const int com2 = ::open((dir + "/com2").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(com2, 0);
  // Four bytes of text with its line feed, ESC i to cut, and the five bytes of ESC p, which pulses
  // the drawer: 11 in all. The length is given because the ESC p arguments begin with a zero byte.
  const std::string bytes("one\n\x1bi\x1bp\x00\x19\xfa", 11);
  ASSERT_EQ(::write(com2, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  httplib::Client toPrinter("127.0.0.1", printerPort);
  std::string list;
  // The printer works through the bytes in its own time, so the list is asked for again every 20
  // ms, for 250 tries or about 5 seconds.
  for (int tries = 0; tries < 250 && list.find("\"one\"") == std::string::npos; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    list = toPrinter.Get("/api/receipts?after=0")->body;
  }
  EXPECT_NE(list.find("{\"number\":1,"), std::string::npos) << list;
  EXPECT_NE(list.find("\"text\":[\"one\"]"), std::string::npos) << list;
  auto png = toPrinter.Get("/receipt/1.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->body.substr(0, 4), "\x89PNG");
  EXPECT_NE(toPrinter.Get("/api/state")->body.find("\"drawerOpen\":true"), std::string::npos);
  ASSERT_EQ(toPrinter.Post("/api/drawer/close", kPanelHeader, "", kForm)->status, 200);
  // Read from the state anew, so it shows the device's drawer as closed and not just the request
  // as accepted.
  EXPECT_NE(toPrinter.Get("/api/state")->body.find("\"drawerOpen\":false"), std::string::npos);
  auto listed = toPrinter.Get("/receipt/1.txt");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->body.find("1B 69  ESC i: cut"), std::string::npos) << listed->body;
  // The condition and the line's flow control set on the page are what the
  // printer answers and what a host opening the line finds.
  ASSERT_EQ(toPrinter.Post("/api/printer", kPanelHeader, "coverOpen=1", kForm)->status, 200);
  ASSERT_EQ(::write(com2, "\x10\x04\x02", 3), 3);
  // The answer to DLE EOT 2: the bits 0x12 are set in any such status byte, and 0x04 is the open
  // cover, which makes 0x16.
  EXPECT_EQ(ReadPortFor(com2, "\x16", 2000), "\x16");
  // A drawer wired open-low: shut, its pin 3 reads high.
  ASSERT_EQ(toPrinter.Post("/api/printer", kPanelHeader, "drawerOpenLow=1", kForm)->status, 200);
  EXPECT_NE(toPrinter.Get("/api/state")->body.find("\"drawerOpenLow\":true"), std::string::npos);
  ASSERT_EQ(::write(com2, "\x10\x04\x01", 3), 3);
  // The answer to DLE EOT 1: the fixed 0x12, 0x04 for pin 3 and 0x08 for offline make 0x1E. The
  // cover is still open from the step before, hence the offline bit.
  EXPECT_EQ(ReadPortFor(com2, "\x1E", 2000), "\x1E") << "pin 3 high and offline (cover open)";
  // Clears the wiring and the cover in the same request, so that the error is the one condition
  // left to show in the next answer.
  ASSERT_EQ(toPrinter.Post("/api/printer", kPanelHeader, "drawerOpenLow=0&coverOpen=0&error=1",
                           kForm)
                ->status,
            200);
  ASSERT_EQ(::write(com2, "\x10\x04\x02", 3), 3);
  // The fixed 0x12 plus 0x40 for the error; with the cover shut again the 0x04 is gone.
  EXPECT_EQ(ReadPortFor(com2, "\x52", 2000), "\x52") << "an error";
  // Opens the cover again before the flow control is switched on: a printer that cannot take data,
  // on a line with flow control, is what makes it hold the line below.
  ASSERT_EQ(toPrinter.Post("/api/printer", kPanelHeader, "error=0&coverOpen=1", kForm)->status,
            200);
  ASSERT_EQ(toPrinter.Post("/api/printer", kPanelHeader, "flow=rtscts", kForm)->status, 200);
  // Asked through the host's own descriptor, opened long before: the setting belongs to the line,
  // so it shows there without reopening.
  EXPECT_EQ(tarvik::sim::FlowOf(com2), tarvik::sim::LineFlow::RtsCts);
  EXPECT_NE(toPrinter.Get("/api/state")->body.find("\"holding\":true"), std::string::npos);
  // The descriptor is non-blocking, so a held line gives -1 at once; a blocking write would wait
  // here.
  EXPECT_EQ(::write(com2, "x", 1), -1) << "a held line takes nothing";
  ASSERT_EQ(toPrinter.Post("/api/printer/clear", kPanelHeader, "", kForm)->status, 200);
  // The roll can be cleared while the line is held, and the receipt listed earlier is gone from
  // the tool itself.
  EXPECT_EQ(toPrinter.Get("/api/receipts?after=0")->body, "[]");
  ::close(com2);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvik::sim
