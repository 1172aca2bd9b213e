# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR  ?= build
ASAN_DIR   ?= build-asan
TSAN_DIR   ?= build-tsan
FUZZ_DIR   ?= build-fuzz
# Seconds per fuzz target: `make fuzz` (long runs) and `make test` (a brief
# run from the seeds so that a regression shows).
FUZZ_SECONDS      ?= 60
FUZZ_TEST_SECONDS ?= 3
# `make fuzz` also stops a target after FUZZ_RUNS executions (0: time only),
# and runs only the targets whose names match FUZZ_ONLY (a ctest regex).
FUZZ_RUNS         ?= 10000000
FUZZ_ONLY         ?= .
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local
OS   := $(shell uname -s | tr A-Z a-z)
ARCH := $(shell uname -m | sed -e 's/x86_64/amd64/' -e 's/aarch64/arm64/')
DAEMON := $(BUILD_DIR)/bin/tessivard-$(OS)-$(ARCH)
COMPANION := $(BUILD_DIR)/bin/pellux-orvat-companion
RUN_ARGS ?=

# ccache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Precompiled headers are cacheable only with these.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# Four trees (ordinary, ASan, TSan, fuzz) do not fit the default 5 GB.
export CCACHE_MAXSIZE := 20G
# The package build (make deb, the package test) runs as many jobs as the rest.
export JOBS

# The sanitizer trees keep line tables only (-g1): enough for every report's
# file and line, and far less to compile and link than full debug information.
SANITIZER_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1
# The sanitizer trees build only the programs their tests run (not the
# benchmarks or the namespace tests, which they do not run). The ASan tree
# also runs the tray app's GUI tests against the app, daemon and client built
# with it.
ASAN_TARGETS := protocol_tests base_tests platform_tests daemon_tests capture_tests client_tests vendors_tests \
	e2e_tests layout_tests app_core_tests app_libs_probe app_gui_tests pellux-orvat-companion \
	tessivard tessivard_pcap tessivarctl lan_watch
# ThreadSanitizer: the tests that run threads against each other (the HTTP
# server, channel, dispatch, limiters, caches, event store, scan engine,
# watcher, child runner) and the end-to-end tests with the daemon built the same way.
TSAN_TARGETS := base_tests platform_tests daemon_tests e2e_tests app_libs_probe
TSAN_OPTIONS_RUN := halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$(CURDIR)/scripts/tsan.supp

.PHONY: all deps configure build run run-app test test-fast test-asan test-tsan test-fuzz fuzz fuzz-merge \
	fuzz-build bench install deb test-deb format clean

all: build

# scripts/install-deps asks dpkg about each package it lists. The builds run it
# only when a package may be missing: when the list changed since it last
# succeeded (the script is newer than the stamp) or when dpkg installed or
# removed anything since (its status file is newer). `make deps` always runs it.
INSTALL_DEPS ?= ./scripts/install-deps
DPKG_STATUS  ?= $(wildcard /var/lib/dpkg/status)
DEPS_STAMP   ?= $(BUILD_DIR)/.deps-installed

deps:
	$(INSTALL_DEPS)

$(DEPS_STAMP): $(INSTALL_DEPS) $(DPKG_STATUS)
	$(INSTALL_DEPS)
	@mkdir -p $(@D) && touch $@

configure: $(DEPS_STAMP)
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(DAEMON) $(RUN_ARGS)

# The tray app; it starts the daemon itself (with -addr lan).
run-app: build
	$(COMPANION)

# Every test: the ordinary build (unit, e2e, netns), the AddressSanitizer
# build (unit, e2e), the ThreadSanitizer build (the concurrent unit and e2e
# tests) and a brief run of each fuzz target.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-fuzz

test-fast: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L unit

test-asan: $(DEPS_STAMP)
	cmake -S . -B $(ASAN_DIR) -G Ninja -DTESSIVAR_SANITIZE=ON $(SANITIZER_FLAGS) $(CMAKE_ARGS)
	cmake --build $(ASAN_DIR) -j $(JOBS) --target $(ASAN_TARGETS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) -L 'unit|e2e|gui' -E '^app_install_' --timeout 900

test-tsan: $(DEPS_STAMP)
	cmake -S . -B $(TSAN_DIR) -G Ninja -DTESSIVAR_TSAN=ON $(SANITIZER_FLAGS) \
		-DTESSIVAR_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=$(TSAN_OPTIONS_RUN) \
		ctest --output-on-failure -j $(JOBS) -L 'unit|e2e' --timeout 900

# The fuzz tree (clang, libFuzzer with ASan and UBSan): the libraries and the
# targets in fuzz/ only.
fuzz-build: $(DEPS_STAMP)
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DTESSIVAR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
		-DTESSIVAR_FUZZ_SECONDS=$(FUZZ_TEST_SECONDS) -DTESSIVAR_FUZZ_RUNS=0 $(CMAKE_ARGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

test-fuzz: fuzz-build
	cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS) -L fuzz

# Each fuzz target for FUZZ_SECONDS or FUZZ_RUNS executions, whichever comes
# first, JOBS targets at a time; new inputs stay in
# $(FUZZ_DIR)/fuzz-scratch/<target>/corpus, a crash input beside it, and the
# figures of each run in fuzz-report.txt. `make fuzz-merge` then adds what
# the runs found, minimised, to fuzz/corpus/.
fuzz: fuzz-build
	cmake -S . -B $(FUZZ_DIR) -DTESSIVAR_FUZZ_SECONDS=$(FUZZ_SECONDS) -DTESSIVAR_FUZZ_RUNS=$(FUZZ_RUNS)
	cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS) -L fuzz -R '$(FUZZ_ONLY)'; \
		status=$$?; cat fuzz-scratch/*/summary.txt > fuzz-report.txt; cat fuzz-report.txt; exit $$status

fuzz-merge:
	./fuzz/merge-corpus $(FUZZ_DIR)

bench: build
	./bench/run-all $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian source package and the packages tessivar and pellux-orvat-companion
# (with their -dbgsym packages) built from it, in $(BUILD_DIR)/deb
# (packaging/deb/build-debs runs dpkg-buildpackage over a copy of the tree).
deb: configure
	cmake --build $(BUILD_DIR) --target deb

# The packages from build to purge on this machine (root; also part of make test).
test-deb: build
	cd $(BUILD_DIR) && ctest --output-on-failure -L deb

format:
	find protocol base platform vendors daemon client app tests bench -name '*.h' -o -name '*.cc' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
