#include "terminal.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "printer_sim.h"
#include "scale_board.h"
#include "tarvik_contract.h"
#include "virtual_panel.h"

namespace tarvik::vt {
namespace {

struct Terminal {
  VirtualLine* boardLine = nullptr;  // owned by the board
  VirtualLine* printerLine = nullptr;
  std::unique_ptr<sim::ScaleBoard> board;
  std::unique_ptr<sim::PrinterSim> printer;
  std::string folder;  // the terminal's folder: receipts\, panel.url
  std::unique_ptr<Panel> panel;
};

std::mutex g_mutex;
// Never freed: at the process's end its other threads are gone, some maybe
// holding a device's lock, and the system takes back memory and sockets.
Terminal* g_terminal = nullptr;

std::string Environment(const char* name) {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

void Say(const std::string& text) {
  OutputDebugStringA(("tarvik virtual terminal: " + text + "\n").c_str());
}

// TARVIK_VIRTUAL_DIR, else %TEMP%\tarvik-virtual. Made if missing; the
// receipts of an earlier run are cleared so the folder shows this run's.
std::string MakeFolder() {
  std::string folder = Environment("TARVIK_VIRTUAL_DIR");
  if (folder.empty()) {
    char temp[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    folder = (n > 0 && n < sizeof temp ? std::string(temp, n) : std::string(".\\")) +
             "tarvik-virtual";
  }
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string receipts = folder + "\\receipts";
  CreateDirectoryA(receipts.c_str(), nullptr);
  for (const char* pattern : {"\\receipt-*.png", "\\receipt-*.bin"}) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((receipts + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do DeleteFileA((receipts + "\\" + found.cFileName).c_str());
    while (FindNextFileA(search, &found));
    FindClose(search);
  }
  return folder;
}

Terminal* Start() {
  // The devices' threads run code of this DLL: it stays loaded until the
  // process ends, so that a host's FreeLibrary can never pull it from under them.
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&Start), &self);
  auto* t = new Terminal;
  t->folder = MakeFolder();
  auto boardLine = std::make_unique<VirtualLine>(TARVIK_SCALE_BAUD, sim::LineFlow::None);
  auto printerLine = std::make_unique<VirtualLine>(TARVIK_PRINTER_BAUD, sim::LineFlow::None);
  t->boardLine = boardLine.get();
  t->printerLine = printerLine.get();
  t->board = std::make_unique<sim::ScaleBoard>(std::move(boardLine));
  sim::PrinterSim::Options options;
  options.outDir = t->folder + "\\receipts";
  options.receiptBytes = true;
  // Receipts are made soon after the host's last byte, not after the
  // simulator program's 300 ms: a host process may end right after its print.
  options.quietMs = 50;
  t->printer = std::make_unique<sim::PrinterSim>(std::move(printerLine), options);
  // The library closes COM2 after every print: the receipt it cut is made
  // and in the folder, with the roll's files, before the close returns.
  t->printerLine->SetAfterClose([t] {
    const uint64_t taken = t->printerLine->WaitTaken(500);
    for (int waited = 0; waited < 500 && t->printer->Status().bytesReceived < taken; waited += 5)
      Sleep(5);
    t->printer->Receipts();
    t->printer->WriteRoll();  // the roll's files too, for a host that ends now
  });
  Say("scale board on COM6 and receipt printer on COM2, inside this process; receipts in " +
      options.outDir);
  t->panel = StartPanel(t->board.get(), t->printer.get(), t->folder, &Say);
  return t;
}

bool SameName(const char* name, const char* port) {
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  for (; *name && *port; ++name, ++port)
    if (std::toupper(static_cast<unsigned char>(*name)) != *port) return false;
  return *name == '\0' && *port == '\0';
}

}  // namespace

VirtualLine* PortLine(const char* name) {
  const bool board = SameName(name, TARVIK_SCALE_PORT);
  if (!board && !SameName(name, TARVIK_PRINTER_PORT)) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_terminal) g_terminal = Start();
  return board ? g_terminal->boardLine : g_terminal->printerLine;
}

}  // namespace tarvik::vt
