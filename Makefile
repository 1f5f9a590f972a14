# make run   install what is missing, build, start the program
# make test  install what is missing, build, run every test
# make bench install what is missing, build, run the benchmarks
# make screenshots  render the window's screens and the widget kit sheets to build/screenshots/
# make package  a release build laid out as users get it: dist/Brisquel/ and dist/Brisquel.zip
# make windows  cross-build for Windows and run the portable tests under Wine (slow, opt-in)
BUILD ?= build
JOBS ?= $(shell nproc)
# Most test time is spent waiting (on the browser, sockets, timers), so tests
# run two per core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench screenshots package windows clean

all: build

deps:
	@scripts/install-deps

BENCH_BUILD ?= build-bench
PACKAGE_BUILD ?= build-package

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
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS)

# Every screen in every language and offered scale, and the kit's sheets, as
# PNG files under $(BUILD)/screenshots (no display needed; README: picking fewer).
screenshots: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target screenshots

# Benchmarks are measured on a fully optimised build of their own.
bench: deps $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benches
	@set -e; for b in $(BENCH_BUILD)/bench/*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b"; fi; done

# The package reads its resources from its own _internal folder only: the
# source tree's path is not compiled in.
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISQUEL_TESTS=OFF \
	  -DBRISQUEL_BENCH=OFF -DBRISQUEL_DEV_RESOURCES=OFF -DBRISQUEL_DIST_DIR=$(CURDIR)/dist $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target dist

# Not part of `make test` or CI: builds the libraries for Windows once (into
# a cache outside the tree), then the program and the tests, run under Wine.
windows:
	@scripts/windows-build

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(PACKAGE_BUILD) dist build-windows dist-windows
