# The front door to the CMake build.
#
#   make          build the library and both programs; leaves ./server and ./client here
#   make demo     start the server, send it three messages with the client, stop it
#   make test     build and run every test, plainly and under ASan + UBSan
#   make test-targets  build and run the tests for aarch64 and s390x (under
#                 qemu-user), i686, and x86-64 with -funsigned-char
#   make bench    build and run the benchmarks (they print ratios, they assert nothing)
#   make benchmarks  build them without running them
#   make fuzz     build the fuzzers (formatter, primitives) with clang, ASan + UBSan, and run them
#                 for FUZZ_SECONDS (default 60) from a copy of fuzz/corpus
#   make lint     check formatting and run clang-tidy
#   make install  install the programs, liblum.a, its headers, CMake package, pkg-config file
#                 and man pages under PREFIX (default /usr/local), within DESTDIR if set
#   make uninstall  remove what the last make install put (the same DESTDIR, if any)
#   make check-install  install into a temporary folder, twice, and build programs against it
#   make clean    remove everything the build made
#
# make and make demo need only a compiler and cmake. The other targets first
# check the Debian packages they need (tools/debian-packages.sh): as root they
# install what is missing, otherwise they name the apt-get line and stop.
#
# WERROR=ON turns warnings into errors (CI sets it).

# cmake --build runs make beneath this one: keep its directory chatter out.
MAKEFLAGS    += --no-print-directory

# One tree per use, each configured with only what that use needs.
BUILD_DIR    := build/release
TEST_DIR     := build/test
SANITIZE_DIR := build/sanitize
BENCH_DIR    := build/bench
FUZZ_DIR     := build/fuzz
FUZZ_SECONDS ?= 60
WERROR       ?= OFF
JOBS         ?= $(shell nproc)
PREFIX       ?= /usr/local

CMAKE_COMMON    := -DLUM_WERROR=$(WERROR)
PROGRAMS_ONLY   := -DLUM_TESTS=OFF -DLUM_BENCHMARKS=OFF
WITH_TESTS      := -DLUM_TESTS=ON -DLUM_BENCHMARKS=OFF
WITH_BENCHMARKS := -DLUM_TESTS=OFF -DLUM_BENCHMARKS=ON

# Sources that clang-format and clang-tidy look at.
SOURCES := $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)
TIDY_SOURCES := $(shell git ls-files 'srcs/*.cpp' 'liblum/*.cpp' 2>/dev/null)

.PHONY: all demo test test-targets bench benchmarks fuzz lint format clean release \
        test-tree sanitize install uninstall check-install

all: release

# A copy renamed over the old program, so that a server still running from
# here keeps its file and the copy never meets "Text file busy".
release:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(PROGRAMS_ONLY) $(CMAKE_COMMON)
	cmake --build $(BUILD_DIR) --parallel $(JOBS)
	cp $(BUILD_DIR)/srcs/server server.new && mv -f server.new server
	cp $(BUILD_DIR)/srcs/client client.new && mv -f client.new client

# The release tree, configured for PREFIX: the pkg-config file names it.
install:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	      $(PROGRAMS_ONLY) $(CMAKE_COMMON)
	cmake --build $(BUILD_DIR) --parallel $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR)

uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD_DIR) --target uninstall

check-install: packages-install
	tools/check-install.sh

# packages-test, packages-bench, packages-fuzz, packages-lint, packages-install,
# packages-targets.
packages-%:
	@tools/debian-packages.sh $*

test-tree: packages-test
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Release $(WITH_TESTS) $(CMAKE_COMMON)
	cmake --build $(TEST_DIR) --parallel $(JOBS)

sanitize: packages-test
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUM_SANITIZE=ON \
	      $(WITH_TESTS) $(CMAKE_COMMON)
	cmake --build $(SANITIZE_DIR) --parallel $(JOBS)

demo: release
	tools/demo.sh

# The signal tests run one at a time; only the plain link's may be retried,
# and every retry is named (tools/run-tests.sh).
test: packages-test release test-tree sanitize
	tools/run-tests.sh $(TEST_DIR) $(JOBS)
	tools/run-tests.sh $(SANITIZE_DIR) $(JOBS)

# Each target in trees of its own under build/ (tools/test-targets.sh).
test-targets: packages-targets
	WERROR=$(WERROR) tools/test-targets.sh $(JOBS)

benchmarks: packages-bench
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release $(WITH_BENCHMARKS) $(CMAKE_COMMON)
	cmake --build $(BENCH_DIR) --parallel $(JOBS)

bench: benchmarks
	@for b in $(BENCH_DIR)/benchmarks/*_bench; do echo "== $$b"; $$b || exit 1; done

# The run works on a copy of the seed corpus, so the committed one only
# changes by hand; crash inputs land in $(FUZZ_DIR)/artifacts. Any crash, leak,
# UB report or hang makes the fuzzer, and so make, exit non-zero. The
# formatter's target gets two thirds of FUZZ_SECONDS, the primitives' target
# (from an empty corpus) the rest.
fuzz: packages-fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DLUM_FUZZ=ON -DLUM_SANITIZE=ON -DLUM_TESTS=OFF -DLUM_BENCHMARKS=OFF $(CMAKE_COMMON)
	cmake --build $(FUZZ_DIR) --parallel $(JOBS) --target printf_fuzz primitives_fuzz
	rm -rf $(FUZZ_DIR)/corpus $(FUZZ_DIR)/primitives_corpus
	mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/primitives_corpus $(FUZZ_DIR)/artifacts
	cp fuzz/corpus/* $(FUZZ_DIR)/corpus/
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  $(FUZZ_DIR)/fuzz/printf_fuzz -max_len=256 -timeout=10 \
	  -max_total_time=$$(( $(FUZZ_SECONDS) * 2 / 3 )) \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/artifacts/ $(FUZZ_DIR)/corpus
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  $(FUZZ_DIR)/fuzz/primitives_fuzz -max_len=1024 -timeout=10 \
	  -max_total_time=$$(( $(FUZZ_SECONDS) - $(FUZZ_SECONDS) * 2 / 3 )) \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/artifacts/ $(FUZZ_DIR)/primitives_corpus

format:
	clang-format -i $(SOURCES)

# clang-tidy counts the warnings of each file on stderr, "N warnings
# generated.", even when --quiet has hidden them all: drop that line alone.
# The files are checked JOBS at a time, a few to each clang-tidy.
lint: packages-lint release
	clang-format --dry-run --Werror $(SOURCES)
	printf '%s\n' $(TIDY_SOURCES) | \
	  xargs -P $(JOBS) -n 4 clang-tidy --quiet -p $(BUILD_DIR) 2>$(BUILD_DIR)/clang-tidy.stderr; \
	  status=$$?; grep -Ev '^[0-9]+ warnings? generated\.$$' $(BUILD_DIR)/clang-tidy.stderr >&2; \
	  exit $$status
	@echo "lint: clean"

clean:
	rm -rf build server client server.new client.new
