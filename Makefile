# Zentavo: make run | make test | make bench
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: setup configure build run test bench clean web package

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

clean:
	rm -rf $(BUILD)
