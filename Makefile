# Korvo Player: `make demo` builds and plays a demo clip, `make check` builds
# and runs every test. Both install what is missing first.

BUILD      ?= build
JOBS       ?= $(shell nproc)
TEST_JOBS  ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)
CMAKE_ARGS ?=
# `make check` (and so CI) builds with warnings as errors.
WERROR     ?= OFF

.PHONY: all bootstrap configure build check demo install package check-asan check-tsan fuzz fuzz-run bench clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_WERROR=$(WERROR) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

check: WERROR = ON
check: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(TEST_JOBS)

demo: build
	@scripts/demo $(BUILD)

# The programs, desktop entry, icons and man pages under PREFIX (DESTDIR
# for a staged install), and the Debian package korvo-player_*.deb in BUILD.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	@cmake --build $(BUILD) --target package

# Developers' builds: the same tests under the sanitizers.
check-asan: bootstrap
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=address -DKORVO_BENCH=OFF >/dev/null
	@cmake --build build-asan -j$(JOBS)
	@ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j$(TEST_JOBS)

check-tsan: bootstrap
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=thread -DKORVO_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j$(JOBS)
	@QT_NO_GLIB=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build-tsan --output-on-failure -j$(TEST_JOBS)

# libFuzzer targets (clang); run one with build-fuzz/fuzz/<folder>/<target>.
fuzz: bootstrap
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_FUZZ=ON -DKORVO_SANITIZE=address -DKORVO_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j$(JOBS) --target korvo_fuzzers

# Every fuzz target for FUZZ_TIME seconds, FUZZ_JOBS at once, at the lowest
# priority; prints executions and coverage per target. Finds are kept in
# build-fuzz/fuzz-work/<target>/.
FUZZ_TIME ?= 600
FUZZ_JOBS ?= 8
fuzz-run: fuzz
	@scripts/fuzz-run -b build-fuzz -t $(FUZZ_TIME) -j $(FUZZ_JOBS)

bench: build
	@scripts/bench $(BUILD)

clean:
	@rm -rf $(BUILD) build-asan build-tsan build-fuzz
