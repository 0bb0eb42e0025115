// tarvik-demo: the demo sale under Wine against the simulated devices.
//
//   tarvik-demo --dll-dir DIR [--script demo/sale.ctl] [--logo demo/logo.bmp]
//               [--out out] [--work build/demo]
//
// Boots a 32-bit Wine prefix in the work folder once (later runs reuse it),
// runs the sale and leaves the receipt and the raw data in the out folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "demo_sale.h"

namespace fs = std::filesystem;

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: tarvik-demo --dll-dir DIR [--script FILE] [--logo FILE] [--out DIR] "
               "[--work DIR]\n"
               "  --dll-dir DIR  folder with tarvik.dll and tarvikctl.exe (make dll: build/dll)\n"
               "  --script FILE  the sale's calls (default %s/demo/sale.ctl)\n"
               "  --logo FILE    1-bit BMP staged as d:\\logo.bmp (default %s/demo/logo.bmp)\n"
               "  --out DIR      where the receipt and the raw data go (default out)\n"
               "  --work DIR     the Wine prefix and scratch folders (default build/demo)\n",
               TARVIK_SOURCE_DIR, TARVIK_SOURCE_DIR);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dllDir, out = "out", work = "build/demo";
  std::string script = std::string(TARVIK_SOURCE_DIR) + "/demo/sale.ctl";
  std::string logo = std::string(TARVIK_SOURCE_DIR) + "/demo/logo.bmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tarvik-demo: %s needs a value\n", a.c_str());
      Usage(stderr);
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--dll-dir") dllDir = v;
    else if (a == "--script") script = v;
    else if (a == "--logo") logo = v;
    else if (a == "--out") out = v;
    else if (a == "--work") work = v;
    else {
      std::fprintf(stderr, "tarvik-demo: unknown option %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (dllDir.empty()) {
    Usage(stderr);
    return 2;
  }
  std::error_code ec;
  fs::create_directories(work, ec);
  work = fs::absolute(work).string();
  const std::string tmpl = work + "/template";
  if (!fs::exists(tmpl + "/prefix/system.reg")) {
    std::printf("Booting a 32-bit Wine prefix in %s (once)...\n", tmpl.c_str());
    std::fflush(stdout);
    std::string cmd = "bash '" + std::string(TARVIK_SOURCE_DIR) + "/tests/wine/make-template.sh' '" +
                      tmpl + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "tarvik-demo: could not boot the Wine prefix\n");
      return 1;
    }
  }
  setenv("TARVIK_WINE_TEMPLATE", tmpl.c_str(), 1);
  setenv("TARVIK_WINE_RUNS", (work + "/runs").c_str(), 1);
  setenv("TARVIK_DLL_DIR", fs::absolute(dllDir).string().c_str(), 1);

  tarvik::demo::DemoResult demo;
  try {
    demo = tarvik::demo::RunDemo(script, logo);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvik-demo: %s\n", e.what());
    return 1;
  }
  std::string error;
  if (!tarvik::demo::SaveDemo(demo, out, &error)) {
    std::fprintf(stderr, "tarvik-demo: %s\n", error.c_str());
    return 1;
  }
  std::fputs(tarvik::demo::Summary(demo, fs::absolute(out).string()).c_str(), stdout);
  return demo.sale.ok ? 0 : 1;
}
