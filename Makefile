# Kavrin: build, test, demo, benchmarks and fuzzing.
# Every target first installs the Debian packages it needs (idempotent).

JOBS ?= $(shell nproc)
# The real Thai DRG 6.3 tables beside the checkout are used when present;
# otherwise the built-in pack comes from the synthetic demo tables.
KAVRIN_DRG_TABLES ?= $(abspath $(wildcard ../shared/thai-drg-6.3))
TABLES_FLAG = -DKAVRIN_DRG_TABLES=$(KAVRIN_DRG_TABLES)
FUZZ_SECONDS ?= 60
# Cache hits across checkouts in different folders (CI clones elsewhere):
# paths under the checkout are hashed relative to it, the working folder is
# left out of the hash (the build maps it out of the debug information), and
# the cache holds the test, ThreadSanitizer and release builds at once.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 20G
# The test programs' precompiled headers are cached too.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: deps build test test-long test-allocator tsan demo bench fuzz fuzz-json clean

deps:
	@scripts/install-deps

RELEASE_CONFIGURE = cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(TABLES_FLAG)
build: deps
	@$(RELEASE_CONFIGURE) >/dev/null
	@cmake --build build/release -j $(JOBS)

# AddressSanitizer + UndefinedBehaviorSanitizer build, then every test.
# Unoptimised and without debug information: the record codecs are template
# heavy, and -O0 halves their compile time while the tests stay fast; debug
# line tables cost a further sixth of the compile time. The sanitizers'
# reports still name each function of a stack (from the symbol table); for
# file and line numbers build with `make test TEST_DEBUG_INFO=-g1`.
TEST_DEBUG_INFO ?= -g0
DEBUG_SETTINGS = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O0" -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_DEBUG_INFO)" $(TABLES_FLAG)
TEST_CONFIGURE = cmake -S . -B build/test $(DEBUG_SETTINGS) -DKAVRIN_SANITIZE=ON
# Four test slots per core: a test that keeps a core busy takes four, one
# that mostly waits (the billing runs, the fake service's runs) takes one
# (cmake/KavrinGTestSuites.cmake).
TEST_SLOTS = $(shell echo $$(( 4 * $(JOBS) )))
test: deps
	@$(TEST_CONFIGURE) >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(TEST_SLOTS) --output-junit test-results.xml

# The same build, then the billing suite (label billing) with the program
# killed at every request boundary of a clean run; `make test` kills it at
# a fixed sample of them only.
test-long: deps
	@$(TEST_CONFIGURE) >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && KAVRIN_BILLING_ALL=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -L billing --output-on-failure -j $(TEST_SLOTS)

# The allocator's settings that bound the memory of a paid run (the heaps
# capped per usable processor, the heap steps) act on glibc's own
# allocator only, which the sanitizers of `make test` replace, so there
# their tests skip. Here they run in a release build of the platform
# library and its tests alone (build/allocator), each suite under a label
# of its own (tests/platform/CMakeLists.txt): a suite that is gone fails,
# and a label with a case skipped counts as not run and fails the target.
ALLOCATOR_LABELS = allocator_heap_steps allocator_arena_cap
test-allocator: deps
	@cmake -S . -B build/allocator -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIN_ONLY=platform \
	  -DKAVRIN_BUILD_BENCH=OFF >/dev/null
	@cmake --build build/allocator -j $(JOBS) --target test_platform
	@cd build/allocator && ctest -L '^allocator_' --output-on-failure -j $(TEST_SLOTS) --output-junit test-results.xml
	@scripts/check-test-labels build/allocator $(ALLOCATOR_LABELS)

# ThreadSanitizer build of the program of the concurrency tests alone
# (test_analysis_concurrency: the worker pool, its channel, the remote engine
# under many workers, the lease worker and service runs) and the libraries
# it links, then the tests labelled "concurrency". It takes the test build's
# settings and, when that build has made it, its grouper pack, so packgen is
# neither built nor run again. Kept small so that CI can afford it beside
# `make test`.
TSAN_LIBRARIES = platform;json;storage;records;grouper;ingest;equipment;checks;evidence;journal;protocol;service;analysis
TEST_PACK = $(CURDIR)/build/test/src/grouper/builtin.pack
tsan: deps
	@cmake -S . -B build/tsan $(DEBUG_SETTINGS) -DKAVRIN_TSAN=ON -DKAVRIN_BUILD_BENCH=OFF \
	  -DKAVRIN_ONLY="$(TSAN_LIBRARIES)" -DKAVRIN_BUILTIN_PACK=$(if $(wildcard $(TEST_PACK)),$(TEST_PACK),) >/dev/null
	@cmake --build build/tsan -j $(JOBS) --target test_analysis_concurrency
	@cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest -L concurrency --output-on-failure -j $(TEST_SLOTS)

# The demo runs the program alone, so only the program is built (with the
# tools its own build runs: the pack, font and icon generators), not the
# tests, benchmarks and fuzz targets; in the release build folder, which
# `make build` then completes.
demo: deps
	@$(RELEASE_CONFIGURE) >/dev/null
	@cmake --build build/release -j $(JOBS) --target kavrin
	@scripts/demo build/release

bench: build
	@for b in build/release/bench/*_bench; do echo "== $$b"; $$b; done

# Real libFuzzer runs (clang): every target for FUZZ_SECONDS seconds.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKAVRIN_FUZZ=ON -DBUILD_TESTING=OFF -DKAVRIN_BUILD_BENCH=OFF $(TABLES_FLAG) >/dev/null
	@cmake --build build/fuzz -j $(JOBS)
	@set -e; for f in build/fuzz/fuzz/fuzz_*; do \
	  name=$${f##*/fuzz_}; mkdir -p build/fuzz/corpus/$$name; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/$$name fuzz/corpus/$$name; \
	done

fuzz-%: deps
	@CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKAVRIN_FUZZ=ON -DBUILD_TESTING=OFF -DKAVRIN_BUILD_BENCH=OFF $(TABLES_FLAG) >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target fuzz_$(subst -,_,$*)
	@mkdir -p build/fuzz/corpus/$(subst -,_,$*)
	@build/fuzz/fuzz/fuzz_$(subst -,_,$*) -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  build/fuzz/corpus/$(subst -,_,$*) fuzz/corpus/$(subst -,_,$*)

clean:
	rm -rf build
