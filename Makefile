# Everyday entry points. Each installs what is missing first.
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)

.PHONY: deps build test run windows sanitize tsan bench clean
.PHONY: install package windows-package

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

bench: build
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build build-sanitize build-tsan build-windows build-fuzz
