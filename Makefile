# Zentavo: make run | make test | make bench
#         make test-asan | make test-tsan | make fuzz | make stress
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Seconds per fuzz target, and the targets (default: every fuzz/*.cpp).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
# Seconds of the load runs of `make stress`.
STRESS_SECONDS ?= 60
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: setup configure build run test bench clean web package test-asan test-tsan fuzz stress

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/Zentavo $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench: build
	./$(BUILD)/bench/zentavo_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

# A release ZIP and its manifest in dist/ (see tools/package.sh for the settings:
# VERSION, UPDATE_KEY, UPDATE_URL, SIGN_KEY, NOTES).
package: setup
	@bash tools/package.sh

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, less
# the browser tests of tests/web (they would only repeat the server's own tests).
test-asan: setup
	@cmake -S . -B build-asan $(CMAKE_FLAGS) -DZENTAVO_SANITIZE=ON -DZENTAVO_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) -LE '^web$$' $(CTEST_ARGS)

# The concurrency tests (every test whose name holds "Concurren") under
# ThreadSanitizer; only the test programs that hold one are built.
TSAN_TARGETS = $(sort $(foreach f,$(shell grep -l 'TEST.*Concurren' tests/*/*.cpp),test_$(notdir $(patsubst %/,%,$(dir $(f))))))
test-tsan: setup
	@cmake -S . -B build-tsan $(CMAKE_FLAGS) -DZENTAVO_TSAN=ON -DZENTAVO_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd build-tsan && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) -R Concurren $(CTEST_ARGS)

# Every fuzz target for FUZZ_SECONDS over its corpus in fuzz/corpus/<target>
# (clang's libFuzzer; build in build-fuzz).
fuzz:
	@ZENTAVO_EXTRA_PKGS="clang-14 libclang-rt-14-dev" bash scripts/setup.sh
	@CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTAVO_FUZZ=ON \
	  -DZENTAVO_TESTS=OFF -DZENTAVO_BENCH=OFF >/dev/null
	@cmake --build build-fuzz --target fuzz_all -j $(JOBS)
	bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The longer load runs: the load tests for STRESS_SECONDS each.
stress: build
	cd $(BUILD) && ZENTAVO_STRESS_SECONDS=$(STRESS_SECONDS) ctest --output-on-failure -L load $(CTEST_ARGS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
