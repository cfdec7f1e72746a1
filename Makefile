# Everyday entry points. Each installs what is missing first: only the package groups of
# scripts/install-deps that it needs (DEPS, which a target's prerequisites inherit).
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)
FUZZ_SECONDS ?= 60

.PHONY: deps build test run windows sanitize tsan bench fuzz clean
.PHONY: install package windows-package windows-installer windows-test

DEPS = build
test sanitize tsan: DEPS = build test
windows windows-package windows-installer: DEPS = build windows
windows-test: DEPS = build windows
bench: DEPS = build bench
fuzz: DEPS = build fuzz

deps:
	@scripts/install-deps $(DEPS)

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(CTEST_JOBS)

run: build
	./build/quillbarrow-connector

sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(CTEST_JOBS)

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(CTEST_JOBS)

windows: deps
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

install: build
	cmake --install build

package: build
	cd build && cpack -G DEB

windows-package: windows
	cd build-windows && cpack -G ZIP

windows-installer: windows
	cmake --build --preset windows --target installer

# The Windows build under Wine: its unit tests, the end-to-end check and the installer check.
# They use port 8765; see tests/windows/run-wine-checks.
windows-test: build windows-installer
	CTEST_JOBS=$(CTEST_JOBS) tests/windows/run-wine-checks

bench: build
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# Every libFuzzer target for FUZZ_SECONDS each (scripts/run-fuzzers).
fuzz: deps
	scripts/run-fuzzers $(FUZZ_SECONDS)

clean:
	rm -rf build build-sanitize build-tsan build-windows build-fuzz
