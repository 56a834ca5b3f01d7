# Two commands set up everything on a fresh machine: `make demo` and `make test`.
BUILD_DIR ?= build
RELEASE_DIR ?= build-release
FUZZ_DIR ?= build-fuzz
WINDOWS_DIR ?= build-windows
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps build release test demo lint format clean fuzz windows windows-deps

all: build

deps:
	@bash scripts/install-deps.sh

# The test build: debug, address and undefined-behaviour sanitizers.
build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The build the demo and the benchmarks run.
release: deps
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

# With mingw-w64 and Wine installed (CI installs them) the Windows programs
# are built first, and their tests run under Wine with the others.
test: build
	@if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then \
		$(MAKE) --no-print-directory windows; fi
	@cd $(BUILD_DIR) && ctest --output-on-failure -j 2

# libFuzzer programs (clang) for every parser of outside input, each run for
# FUZZ_SECONDS; fails on a crash, sanitizer report, time-out or out-of-memory.
fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_all
	@bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# 64-bit Windows programs (vantrel.exe, vantrel-keytool.exe) and the unit
# tests as a Windows program, cross-built with mingw-w64; Wine runs them.
windows-deps:
	@bash scripts/install-deps.sh windows

windows: windows-deps
	@cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(WINDOWS_DIR) -j $(JOBS) --target vantrel vantrel-keytool vantrel_unit_tests

demo: release
	@bash scripts/demo.sh

lint: build
	@bash scripts/lint.sh $(BUILD_DIR)

format:
	@find src sim backtest tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(FUZZ_DIR) $(WINDOWS_DIR)
