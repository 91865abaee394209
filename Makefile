# Thin wrapper around CMake; see README.md.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

# Sanitizer run: any report ends the process with status 86, which no case expects, and the
# end-to-end runner also fails a case whose stderr holds a report. Leak checking is on; a failed
# allocation returns null as the system allocator does, so the allocation messages are tested.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:exitcode=86:allocator_may_return_null=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1 \
	LSAN_OPTIONS=exitcode=86 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86 \
	KOFA_THREAD_REPEAT=4

# ThreadSanitizer run of the thread tests: any report ends the process with status 86. The
# repeated searches run fewer times than in the plain build (each is slower by an order).
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:exitcode=86:second_deadlock_stack=1 KOFA_THREAD_REPEAT=3
TSAN_TESTS = Workers.*:OrderedLog.*:ThreadsRepeat.*:SeedIndex.BuiltInParts*

.PHONY: all build run test test-sanitize test-tsan fuzz test-large clean deps

all: build

# zlib decodes gzip input: installed from Debian's zlib1g-dev when the compiler cannot find it.
deps:
	@echo '#include <zlib.h>' | $(CXX) -E -x c++ - >/dev/null 2>&1 || .ci/install-packages zlib1g-dev

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/kofa examples/query.fa examples/subject.fa

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j 2

# The whole suite (unit and end-to-end) under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer, built at -O1 in its own directory.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DKOFA_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j 2

# The worker layer and the searches at several thread counts under ThreadSanitizer, built at -O1
# in its own directory.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DKOFA_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target kofa kofa-gen kofa_tests
	$(TSAN_ENV) $(TSAN_BUILD)/kofa_tests --gtest_filter='$(TSAN_TESTS)'

# libFuzzer targets (clang), each run for FUZZ_SECONDS seconds; see fuzz/run.sh.
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) fuzz/run.sh

# A 50 Mb single-record self comparison: wall time and peak memory against a stated bound.
test-large: build
	BUILD=$(BUILD) tests/large/run.sh

# Installation of kofa, kofa-dotplot and the manual page under PREFIX (staged under DESTDIR if
# set); uninstall removes the same three files.
PREFIX ?= /usr/local

.PHONY: install uninstall

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	rm -f "$(DESTDIR)$(PREFIX)/bin/kofa" "$(DESTDIR)$(PREFIX)/bin/kofa-dotplot" \
		"$(DESTDIR)$(PREFIX)/share/man/man1/kofa.1"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) build-fuzz
