# Entry points. `make demo` and `make test` each install what is missing, configure and build.
.PHONY: deps configure build demo test bench asan tsan fuzz windows test-windows clean

JOBS ?= $(shell nproc)
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60

deps:
	scripts/install-deps

configure: deps
	cmake --preset default

build: configure
	cmake --build --preset default -j $(JOBS)

# Every transition of the bundled resources as out/<name>.mp4, and out/sheet.png with all of them.
demo: build
	build/bin/kivtrans list
	build/bin/kivtrans render --all -o out
	build/bin/kivtrans sheet -o out/sheet.png

test: build
	ctest --preset default

bench: build
	scripts/run-benchmarks build/bin

# The suite under AddressSanitizer and UndefinedBehaviorSanitizer. The preset runs a failed test once
# more: GCC 12's LeakSanitizer now and then crashes in its own tracer at exit ("Tracer caught signal
# 11") while FFmpeg's and Mesa's threads wind down, after the test passed; a real fault fails twice.
asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# The stress test of shared resources under ThreadSanitizer.
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

# Every libFuzzer target (clang) for FUZZ_SECONDS each, from its seeds in fuzz/corpus/.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzz build-fuzz/bin $(FUZZ_SECONDS)

# The Windows DLLs (MinGW-w64) in build-win/bin, with the sample pack of the Linux build; their
# own dependencies are built once from Debian's sources into a cache outside the clone.
windows: build
	deps="$$(scripts/build-win-deps | tail -1)" && test -n "$$deps" && KIV_WIN_DEPS="$$deps" cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

# The Windows suites under Wine (Wine prefixes of their own in build-win/wine, and build-win/wine-gpu
# for the GPU suites, each on an Xvfb display of its own).
test-windows: windows
	scripts/wine-run wineboot --init
	ctest --preset windows

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win
