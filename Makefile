# Two commands set up everything on a fresh machine: `make demo` and `make test`.
BUILD_DIR ?= build
RELEASE_DIR ?= build-release
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps build release test demo lint format clean fuzz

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

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j 2

# libFuzzer programs (clang) for every parser of outside input, each run for
# FUZZ_SECONDS; fails on a crash, sanitizer report, time-out or out-of-memory.
fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_all
	@bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

demo: release
	@bash scripts/demo.sh

lint: build
	@bash scripts/lint.sh $(BUILD_DIR)

format:
	@find src sim backtest tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(FUZZ_DIR)
