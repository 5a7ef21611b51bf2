# Quillon: the set-up and everyday commands. See README.md.

.PHONY: all deps configure build run test test-fast bench screenshots test-asan test-tsan format clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake --preset dev

build: configure
	cmake --build --preset dev

run: build
	./scripts/run.sh

test: build
	ctest --preset dev

test-fast: build
	ctest --preset dev -LE slow

bench: build
	./scripts/bench.sh

screenshots: build
	./scripts/screenshots.sh

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan -L tsan

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-release
