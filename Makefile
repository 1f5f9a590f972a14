# make run   install what is missing, build, start the program
# make test  install what is missing, build, run every test
# make bench install what is missing, build, run the benchmarks
# make screenshots  render the widget kit sheets and the window's screens to build/screenshots/
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench screenshots clean

all: build

deps:
	@scripts/install-deps

BENCH_BUILD ?= build-bench

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Dev $(CMAKE_FLAGS)

$(BENCH_BUILD)/build.ninja:
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/brisquel

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The widget kit rendered to PNG sheets under $(BUILD)/screenshots (no display needed).
screenshots: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target screenshots

# Benchmarks are measured on a fully optimised build of their own.
bench: deps $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benches
	@set -e; for b in $(BENCH_BUILD)/bench/*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b"; fi; done

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
