# The front door to the CMake build.
#
#   make          build the library and both programs; leaves ./server and ./client here
#   make demo     start the server, send it three messages with the client, stop it
#   make test     build and run every test, plainly and under ASan + UBSan
#   make bench    build and run the benchmarks (they print ratios, they assert nothing)
#   make fuzz     build the formatter's fuzzer with clang, ASan + UBSan, and run it
#                 for FUZZ_SECONDS (default 60) from a copy of fuzz/corpus
#   make lint     check formatting and run clang-tidy
#   make clean    remove everything the build made
#
# WERROR=ON turns warnings into errors (CI sets it).

# cmake --build runs make beneath this one: keep its directory chatter out.
MAKEFLAGS    += --no-print-directory

BUILD_DIR    := build/release
SANITIZE_DIR := build/sanitize
FUZZ_DIR     := build/fuzz
FUZZ_SECONDS ?= 60
WERROR       ?= OFF
JOBS         ?= $(shell nproc)

CMAKE_COMMON := -DLUM_WERROR=$(WERROR)

# Sources that clang-format and clang-tidy look at.
SOURCES := $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)
TIDY_SOURCES := $(shell git ls-files 'srcs/*.cpp' 'liblum/*.cpp' 2>/dev/null)

.PHONY: all demo test bench fuzz lint format clean release sanitize

all: release

release:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_COMMON)
	cmake --build $(BUILD_DIR) --parallel $(JOBS)
	cp $(BUILD_DIR)/srcs/server $(BUILD_DIR)/srcs/client .

sanitize:
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUM_SANITIZE=ON \
	      -DLUM_BENCHMARKS=OFF $(CMAKE_COMMON)
	cmake --build $(SANITIZE_DIR) --parallel $(JOBS)

demo: release
	tools/demo.sh

# Tests labelled "signals" move real signals between processes: they run one
# at a time with nothing beside them, and only they may be retried, since the
# link itself can lose a bit on a busy machine.
define run_tests
	ctest --test-dir $(1) --output-on-failure --parallel $(JOBS) --label-exclude signals
	ctest --test-dir $(1) --output-on-failure --label-regex signals --repeat until-pass:3
endef

test: release sanitize
	$(call run_tests,$(BUILD_DIR))
	$(call run_tests,$(SANITIZE_DIR))

bench: release
	@for b in $(BUILD_DIR)/benchmarks/*_bench; do echo "== $$b"; $$b || exit 1; done

# The run works on a copy of the seed corpus, so the committed one only
# changes by hand; crash inputs land in $(FUZZ_DIR)/artifacts. Any crash, leak,
# UB report or hang makes the fuzzer, and so make, exit non-zero. The
# formatter's target gets two thirds of FUZZ_SECONDS, the primitives' target
# (from an empty corpus) the rest.
fuzz:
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

lint: release
	clang-format --dry-run --Werror $(SOURCES)
	clang-tidy --quiet -p $(BUILD_DIR) $(TIDY_SOURCES)

clean:
	rm -rf build server client
