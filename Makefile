# Front door. `make demo` runs the demo sale (`make demo PANEL=1`: with its web page, until
# Ctrl-C), `make test` runs every test.
# Both install what is missing first (tools/install-deps).
JOBS    ?= $(shell nproc)
# The release test builds with as many jobs as the run it is part of.
export JOBS
BUILD   ?= build
DLLDIR  := $(abspath $(BUILD)/dll)
DLL64DIR:= $(abspath $(BUILD)/dll64)
HOSTDIR := $(abspath $(BUILD)/host)
BENCHDIR:= $(abspath $(BUILD)/bench)
TSANDIR := $(abspath $(BUILD)/tsan)

VIRTDIR := $(abspath $(BUILD)/virtual)
VIRT64DIR:= $(abspath $(BUILD)/virtual64)
BAKEDIR := $(abspath $(BUILD)/bake)

.PHONY: all deps dll dll64 host tsan test unit demo bench dist clean virtual

all: dll host

deps:
	@bash tools/install-deps

dll: deps
	cmake -S . -B $(DLLDIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(DLLDIR) -j $(JOBS)

# The same DLL for 64-bit hosts, from the same sources (docs/x64.md).
dll64: deps
	cmake -S . -B $(DLL64DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(DLL64DIR) -j $(JOBS)

# The virtual-terminal DLLs for a developer's desk (docs/virtual-terminal.md):
# the printer's font and code pages are baked natively first (virtual/bake).
virtual: deps
	cmake -S virtual/bake -B $(BAKEDIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BAKEDIR) -j $(JOBS)
	cmake -S . -B $(VIRTDIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
	      -DTARVIK_MINGW_THREADS=posix -DTARVIK_VIRTUAL=ON -DTARVIK_BAKED_GLYPHS=$(BAKEDIR)/baked_glyphs.cpp
	cmake --build $(VIRTDIR) -j $(JOBS)
	cmake -S . -B $(VIRT64DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	      -DTARVIK_MINGW_THREADS=posix -DTARVIK_VIRTUAL=ON -DTARVIK_BAKED_GLYPHS=$(BAKEDIR)/baked_glyphs.cpp
	cmake --build $(VIRT64DIR) -j $(JOBS)

# The host build is told where the DLLs are (both widths of the product and
# of the virtual terminal), and its Wine tests need them: it always comes
# after the dll builds, also under make -j.
host: deps dll dll64 virtual
	cmake -S . -B $(HOSTDIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	      -DCMAKE_BUILD_TYPE=Debug -DTARVIK_DLL_DIR=$(DLLDIR) -DTARVIK_DLL64_DIR=$(DLL64DIR) \
	      -DTARVIK_VIRTUAL_DLL_DIR=$(VIRTDIR) -DTARVIK_VIRTUAL_DLL64_DIR=$(VIRT64DIR)
	cmake --build $(HOSTDIR) -j $(JOBS)

# The threaded unit tests under ThreadSanitizer, in a small build of their own.
tsan: deps
	cmake -S . -B $(TSANDIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	      -DCMAKE_BUILD_TYPE=Debug -DTARVIK_TSAN_ONLY=ON -DTARVIK_SANITIZE=OFF
	cmake --build $(TSANDIR) -j $(JOBS)

# Every test: the threaded tests under ThreadSanitizer, then the native unit
# tests, the Wine end-to-end tests, fuzz replay and a short fuzz run (last, so
# the run's closing summary counts the whole suite).
test: dll host tsan
	ctest --test-dir $(TSANDIR) --output-on-failure -j $(JOBS)
	ctest --test-dir $(HOSTDIR) --output-on-failure -j $(JOBS)

# Native unit tests only: the fast loop while working on the library.
unit: host
	ctest --test-dir $(HOSTDIR) --output-on-failure -j $(JOBS) -L unit

# PANEL=1: the devices' web page too, and they keep running after the sale until Ctrl-C.
demo: dll host
	PANEL="$(PANEL)" bash demo/run-demo.sh $(DLLDIR) $(HOSTDIR)

# Native figures, then the same benchmarks as both DLLs ship them (i686 and
# x86-64, under Wine), side by side: bench/run-bench.sh.
bench: deps dll dll64
	cmake -S . -B $(BENCHDIR) -DCMAKE_BUILD_TYPE=Release -DTARVIK_BENCH_ONLY=ON -DTARVIK_SANITIZE=OFF
	cmake --build $(BENCHDIR) -j $(JOBS)
	bash bench/run-bench.sh $(BENCHDIR)/bench/tarvik_bench $(DLLDIR) $(BENCHDIR)/shipped $(DLL64DIR)

# The release: dist/tarvik-<version>.zip, the same bytes from any clone of
# the same commit (docs/release.md).
# DIST_WORLDS: the make targets whose programs ship (release/make-dist);
# "virtual" adds the virtual-terminal DLLs, the read-me's and notices' words
# on them, and their load check in the release test.
DIST_WORLDS := dll dll64 virtual
dist: $(DIST_WORLDS)
	bash release/make-dist dist $(BUILD) $(DIST_WORLDS)

clean:
	rm -rf $(BUILD) out dist
