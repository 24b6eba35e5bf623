# Entry points. `make demo` and `make test` each install what is missing, configure and build.
.PHONY: deps configure build demo test bench asan clean

JOBS ?= $(shell nproc)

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

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

clean:
	rm -rf build build-asan
