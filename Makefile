# Everyday entry points. Each installs what is missing first.
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)

.PHONY: deps build test run windows sanitize tsan bench clean
.PHONY: install package windows-package windows-installer windows-test

deps:
	@scripts/install-deps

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

clean:
	rm -rf build build-sanitize build-tsan build-windows build-fuzz
