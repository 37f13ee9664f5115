# Set-up, build, run, test and benchmarks. Every target installs what is
# missing first, so each works on a fresh Debian 12 machine as root.

BUILD ?= build
.PHONY: deps configure build app run test bench package clean

deps:
	scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja; fi

build: configure
	cmake --build $(BUILD)

# The application and what it links, without the tests and benchmarks.
app: configure
	cmake --build $(BUILD) --target velmora-studio

run: app
	scripts/run-app $(BUILD)

test: build
	scripts/run-tests $(BUILD)

bench: build
	$(BUILD)/velmora_bench --benchmark_min_time=0.2 --benchmark_format=console
	cd tests/page && node quick-add-bench.mjs
	cd tests/page && node page-bench.mjs
	cd tests/page && VELMORA_PAGE_ENGINE=webkit VELMORA_PAGE_WEBKIT=$(abspath $(BUILD))/velmora-page-webkit node quick-add-bench.mjs
	cd tests/page && VELMORA_PAGE_ENGINE=webkit VELMORA_PAGE_WEBKIT=$(abspath $(BUILD))/velmora-page-webkit node page-bench.mjs

# The self-contained folder and its .tar.gz in dist/, and the signing line.
package: build
	scripts/package $(BUILD)

clean:
	rm -rf $(BUILD)
