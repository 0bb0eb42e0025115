// A small Windows host that calls tarvik.dll from several threads at once, the
// way point-of-sale programs do, or makes the same calls on one thread for
// comparison. It prints one line per call (when it started, how long it took,
// what it answered, the buffer it got) after the run, so printing never
// changes the timing.
//
//   thread_host scale SECONDS threads|one    a poll every 200 ms beside a zero or tare every 700 ms
//   thread_host lines SECONDS threads|one    the same, each poll read_weight_line's whole line
//   thread_host queue LINES threads|one      two threads queue lines while a third calls BeginPrint
//   thread_host drawer ROUNDS threads|one    a drawer pulse during each receipt
//   thread_host logos A.bmp B.bmp ROUNDS threads|one   two logos at once
//   thread_host reasons ROUNDS threads|one   two threads fail differently, each reads its words
//   thread_host clear RECEIPTS threads|one   receipts printed while another thread clears the queue
//
// Exit code 0 when every export bound and the run finished; 2 for bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef int(__stdcall* BufferCall)(char*);
typedef int(__stdcall* NoArgs)();
typedef int(__stdcall* TextCall)(const char*, int);
typedef int(__stdcall* IntCall)(int);
typedef int(__stdcall* OpenCall)(int, int);
typedef int(__stdcall* WordsCall)(char*, int);
typedef int(__stdcall* LineCall)(char*, int);

struct Exports {
  OpenCall OpenADCom;
  NoArgs CloseADCom;
  NoArgs send_zero;
  BufferCall send_tare;
  BufferCall set_tare_bykey;
  BufferCall send_pre_tare;
  BufferCall read_standard;
  LineCall read_weight_line;
  TextCall PrintText;
  IntCall BeginPrint;
  NoArgs OpenCashDrawerEx;
  TextCall PrintBitmapFile;
  WordsCall GetLastReason;
  NoArgs ClearPrintQueue;
};

Exports g;
DWORD g_start = 0;
CRITICAL_SECTION g_logLock;
std::vector<std::string> g_log;
volatile LONG g_stamp = 0;  // orders call starts and ends across threads

DWORD Ms() { return GetTickCount() - g_start; }

void Log(const std::string& line) {
  EnterCriticalSection(&g_logLock);
  g_log.push_back(line);
  LeaveCriticalSection(&g_logLock);
}

std::string Printable(const char* bytes, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    text += c >= 0x21 && c < 0x7F ? static_cast<char>(c) : '_';
  }
  return text;
}

template <class F>
bool Bind(HMODULE dll, const char* name, F* out) {
  *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  if (!*out) std::fprintf(stderr, "export %s not found\n", name);
  return *out != nullptr;
}

// Runs `bodies` on threads of their own (or one after the other) and waits.
struct Job {
  void (*body)(void*);
  void* arg;
};

DWORD WINAPI RunJob(LPVOID p) {
  Job* job = static_cast<Job*>(p);
  job->body(job->arg);
  return 0;
}

void RunAll(std::vector<Job>& jobs) {
  std::vector<HANDLE> threads;
  for (Job& job : jobs) threads.push_back(CreateThread(nullptr, 0, RunJob, &job, 0, nullptr));
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (HANDLE t : threads) CloseHandle(t);
}

void SleepUntil(DWORD at) {
  const DWORD now = Ms();
  if (at > now) Sleep(at - now);
}

// ---- scale: a poller beside the keys ----

const char* const kKeyNames[] = {"send_zero", "send_tare", "send_pre_tare", "set_tare_bykey"};
// Put in the thread's last error before each call, so a call that leaves
// none shows.
const DWORD kPoison = 0xDEAD0001u;

bool g_wholeLines = false;  // each poll read_weight_line's, its whole line shown

void Poll() {
  char record[33];
  std::memset(record, '#', sizeof record);
  const DWORD t0 = Ms();
  SetLastError(kPoison);
  const int result = g_wholeLines ? g.read_weight_line(record, sizeof record)
                                  : g.read_standard(record);
  const DWORD error = GetLastError();
  char line[128];
  // A whole line up to its zero (or all 33 bytes when the call left them);
  // a record's 16 bytes.
  const size_t shown = g_wholeLines ? (std::memchr(record, 0, sizeof record)
                                           ? std::strlen(record)
                                           : sizeof record)
                                    : 16;
  std::snprintf(line, sizeof line, "poll %lu %lu %d %s %lu", (unsigned long)t0,
                (unsigned long)(Ms() - t0), result, Printable(record, shown).c_str(),
                (unsigned long)error);
  Log(line);
}

void Key(int n) {
  char field[6];
  std::memcpy(field, "00.250", 6);  // the preset's value; the others overwrite it
  const DWORD t0 = Ms();
  int result = 0;
  SetLastError(kPoison);
  switch (n % 4) {
    case 0: result = g.send_zero(); break;
    case 1: result = g.send_tare(field); break;
    case 2: result = g.send_pre_tare(field); break;
    default: result = g.set_tare_bykey(field); break;
  }
  const DWORD error = GetLastError();
  char line[128];
  std::snprintf(line, sizeof line, "key %lu %lu %d %s %s %lu", (unsigned long)t0,
                (unsigned long)(Ms() - t0), result, kKeyNames[n % 4], Printable(field, 6).c_str(),
                (unsigned long)error);
  Log(line);
}

DWORD g_seconds = 0;

void Poller(void*) {
  for (DWORD due = 0; due < g_seconds * 1000; due += 200) {
    SleepUntil(due);
    Poll();
  }
}

void Cashier(void*) {
  int n = 0;
  for (DWORD due = 700; due < g_seconds * 1000; due += 700) {
    SleepUntil(due);
    Key(n++);
  }
}

// The same calls on one thread: each when it is due, or right after the call
// that held it up.
void ScaleOneThread() {
  DWORD poll = 0, key = 700;
  int n = 0;
  while (poll < g_seconds * 1000 || key < g_seconds * 1000) {
    if (poll <= key && poll < g_seconds * 1000) {
      SleepUntil(poll);
      Poll();
      poll += 200;
    } else {
      SleepUntil(key);
      Key(n++);
      key += 700;
    }
  }
}

// ---- queue: lines from two threads while a third prints ----

int g_lines = 0;
volatile LONG g_producing = 0;

void Queue(char who, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%c%03d\n", who, n);
  const LONG before = InterlockedIncrement(&g_stamp);
  const int result = g.PrintText(text, 0);
  const LONG after = InterlockedIncrement(&g_stamp);
  char line[96];
  std::snprintf(line, sizeof line, "text %c%03d %ld %ld %d", who, n, before, after, result);
  Log(line);
}

void Producer(void* who) {
  const char name = *static_cast<char*>(who);
  for (int n = 0; n < g_lines; ++n) {
    Queue(name, n);
    Sleep(2 + n % 3);  // a till adds lines as the cashier scans
  }
  InterlockedDecrement(&g_producing);
}

int Printing() {
  const LONG before = InterlockedIncrement(&g_stamp);
  const int result = g.BeginPrint(1);
  char line[64];
  std::snprintf(line, sizeof line, "print %ld %d", before, result);
  Log(line);
  return result;
}

void Till(void*) {
  // Until both producers are done and a BeginPrint found nothing left.
  for (;;) {
    const bool last = g_producing == 0;
    if (Printing() != 240 && last) break;
    Sleep(30);
  }
}

void QueueOneThread() {
  for (int n = 0; n < g_lines; ++n) {
    Queue('A', n);
    Queue('B', n);
    if (n % 10 == 9) Printing();
  }
  Printing();
  Printing();  // the empty queue: 255
}

// ---- drawer: a pulse during a receipt ----

DWORD g_pulseDelay = 0;

void Receipt(void*) {
  const DWORD t0 = Ms();
  const int result = g.BeginPrint(1);
  char line[64];
  std::snprintf(line, sizeof line, "receipt %lu %lu %d", (unsigned long)t0,
                (unsigned long)(Ms() - t0), result);
  Log(line);
}

void Pulse(void*) {
  Sleep(g_pulseDelay);
  const DWORD t0 = Ms();
  const int result = g.OpenCashDrawerEx();
  char line[64];
  std::snprintf(line, sizeof line, "pulse %lu %lu %d", (unsigned long)t0,
                (unsigned long)(Ms() - t0), result);
  Log(line);
}

void QueueReceipt(int round) {
  for (int i = 0; i < 30; ++i) {
    char text[48];
    std::snprintf(text, sizeof text, "round %d line %02d ..........\n", round, i);
    g.PrintText(text, 0);
  }
  g.PrintText("TOTAL", 30);
}

// ---- logos: two at once ----

const char* g_logo[2];
int g_rounds = 0;

void Logos(void* which) {
  const int w = *static_cast<int*>(which);
  for (int i = 0; i < g_rounds; ++i) {
    const DWORD t0 = Ms();
    const int result = g.PrintBitmapFile(g_logo[w], w);
    char line[64];
    std::snprintf(line, sizeof line, "logo %d %lu %lu %d", w, (unsigned long)t0,
                  (unsigned long)(Ms() - t0), result);
    Log(line);
  }
}

// ---- reasons: each thread's own words ----

std::string WordsNow() {
  char words[512];
  std::memset(words, '#', sizeof words);
  const int length = g.GetLastReason(words, sizeof words);
  if (length < 0 || length >= static_cast<int>(sizeof words)) return "<cut>";
  return words;
}

// Thread 0 queues a null text, over and over; thread 1 names a device as its
// logo, then empties the queue (a success: no words). Each reads its words
// right after its call and notes whether they are its own.
void Reasons(void* which) {
  const int w = *static_cast<int*>(which);
  int own = 0, foreign = 0;
  for (int i = 0; i < g_rounds; ++i) {
    if (w == 0) {
      g.PrintText(nullptr, 0);
      const DWORD error = GetLastError();
      const std::string words = WordsNow();
      const bool mine = error == 87 && words.find("PrintText: the text is a null pointer") == 0 &&
                        GetLastError() == 87;
      (mine ? own : foreign)++;
    } else {
      g.PrintBitmapFile("CON", 0);
      const DWORD error = GetLastError();
      const std::string words = WordsNow();
      const bool mine = error == 222 && words.find("CON names a device") == 0;
      g.ClearPrintQueue();
      const bool empty = GetLastError() == 0 && WordsNow().empty();
      (mine && empty ? own : foreign)++;
    }
  }
  char line[64];
  std::snprintf(line, sizeof line, "reasons %d %d %d", w, own, foreign);
  Log(line);
}

// ---- clear: the queue emptied beside BeginPrint ----

int g_receipts = 0;
volatile LONG g_printing = 0;
volatile LONG g_dropped = 0;

void Receipts(void*) {
  for (int r = 0; r < g_receipts; ++r) {
    for (int i = 0; i < 5; ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "R%03d L%d\n", r, i);
      g.PrintText(text, 0);
    }
    const int result = g.BeginPrint(1);
    char line[64];
    std::snprintf(line, sizeof line, "receipt %d %d %lu", r, result, GetLastError());
    Log(line);
  }
  InterlockedDecrement(&g_printing);
}

void Clearer(void*) {
  int n = 0;
  while (g_printing > 0) {
    InterlockedExchangeAdd(&g_dropped, g.ClearPrintQueue());
    Sleep(1 + n++ % 4);
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: thread_host scale SECONDS|lines SECONDS|queue LINES|drawer ROUNDS|logos A B "
               "ROUNDS|reasons ROUNDS|clear RECEIPTS threads|one\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string pattern = argv[1];
  const bool threads = std::strcmp(argv[argc - 1], "threads") == 0;
  if (!threads && std::strcmp(argv[argc - 1], "one") != 0) return Usage();

  HMODULE dll = LoadLibraryA("tarvik.dll");
  if (!dll) {
    std::fprintf(stderr, "tarvik.dll not loaded (error %lu)\n", GetLastError());
    return 1;
  }
  bool bound = Bind(dll, "OpenADCom", &g.OpenADCom) && Bind(dll, "CloseADCom", &g.CloseADCom) &&
               Bind(dll, "send_zero", &g.send_zero) && Bind(dll, "send_tare", &g.send_tare) &&
               Bind(dll, "set_tare_bykey", &g.set_tare_bykey) &&
               Bind(dll, "send_pre_tare", &g.send_pre_tare) &&
               Bind(dll, "read_standard", &g.read_standard) &&
               Bind(dll, "read_weight_line", &g.read_weight_line) &&
               Bind(dll, "PrintText", &g.PrintText) && Bind(dll, "BeginPrint", &g.BeginPrint) &&
               Bind(dll, "OpenCashDrawerEx", &g.OpenCashDrawerEx) &&
               Bind(dll, "PrintBitmapFile", &g.PrintBitmapFile) &&
               Bind(dll, "GetLastReason", &g.GetLastReason) &&
               Bind(dll, "ClearPrintQueue", &g.ClearPrintQueue);
  if (!bound) return 1;
  InitializeCriticalSection(&g_logLock);
  g_start = GetTickCount();

  if (pattern == "scale" || pattern == "lines") {
    g_wholeLines = pattern == "lines";
    g_seconds = static_cast<DWORD>(std::atoi(argv[2]));
    std::printf("open %d\n", g.OpenADCom(0, 0));
    if (threads) {
      std::vector<Job> jobs = {{Poller, nullptr}, {Cashier, nullptr}};
      RunAll(jobs);
    } else {
      ScaleOneThread();
    }
    g.CloseADCom();
  } else if (pattern == "queue") {
    g_lines = std::atoi(argv[2]);
    if (threads) {
      static char a = 'A', b = 'B';
      g_producing = 2;
      std::vector<Job> jobs = {{Producer, &a}, {Producer, &b}, {Till, nullptr}};
      RunAll(jobs);
    } else {
      QueueOneThread();
    }
  } else if (pattern == "drawer") {
    const int rounds = std::atoi(argv[2]);
    for (int round = 0; round < rounds; ++round) {
      QueueReceipt(round);
      // The pulse comes at a different moment of each receipt.
      g_pulseDelay = static_cast<DWORD>(round * 37 % 150);
      if (threads) {
        std::vector<Job> jobs = {{Receipt, nullptr}, {Pulse, nullptr}};
        RunAll(jobs);
      } else {
        Receipt(nullptr);
        g_pulseDelay = 0;
        Pulse(nullptr);
      }
    }
  } else if (pattern == "logos") {
    if (argc < 6) return Usage();
    g_logo[0] = argv[2];
    g_logo[1] = argv[3];
    g_rounds = std::atoi(argv[4]);
    static int first = 0, second = 1;
    if (threads) {
      std::vector<Job> jobs = {{Logos, &first}, {Logos, &second}};
      RunAll(jobs);
    } else {
      const int rounds = g_rounds;
      g_rounds = 1;
      for (int i = 0; i < rounds; ++i) {
        Logos(&first);
        Logos(&second);
      }
    }
  } else if (pattern == "reasons") {
    g_rounds = std::atoi(argv[2]);
    static int first = 0, second = 1;
    if (threads) {
      std::vector<Job> jobs = {{Reasons, &first}, {Reasons, &second}};
      RunAll(jobs);
    } else {
      Reasons(&first);
      Reasons(&second);
    }
  } else if (pattern == "clear") {
    g_receipts = std::atoi(argv[2]);
    g_printing = 1;
    if (threads) {
      std::vector<Job> jobs = {{Receipts, nullptr}, {Clearer, nullptr}};
      RunAll(jobs);
    } else {
      Receipts(nullptr);
    }
    g_printing = 0;
    std::printf("dropped %ld\n", static_cast<long>(g_dropped));
  } else {
    return Usage();
  }
  for (const std::string& line : g_log) std::printf("%s\n", line.c_str());
  std::printf("done\n");
  return 0;
}
