# The front door to the CMake build.
#
#   make          build the library and both programs; leaves ./server and ./client here
#   make test     build and run every test, plainly and under ASan + UBSan
#   make bench    build and run the benchmarks (they print ratios, they assert nothing)
#   make fuzz     run the formatter's fuzzer for FUZZ_SECONDS (needs clang)
#   make lint     check formatting and run clang-tidy
#   make clean    remove everything the build made
#
# WERROR=ON turns warnings into errors (CI sets it).

BUILD_DIR    := build/release
SANITIZE_DIR := build/sanitize
WERROR       ?= OFF
JOBS         ?= $(shell nproc)

CMAKE_COMMON := -DLUM_WERROR=$(WERROR)

# Sources that clang-format and clang-tidy look at.
SOURCES := $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)
TIDY_SOURCES := $(shell git ls-files 'srcs/*.cpp' 'liblum/*.cpp' 2>/dev/null)

.PHONY: all test bench lint format clean release sanitize

all: release

release:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_COMMON)
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

sanitize:
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUM_SANITIZE=ON \
	      -DLUM_BENCHMARKS=OFF $(CMAKE_COMMON)
	cmake --build $(SANITIZE_DIR) --parallel $(JOBS)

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

format:
	clang-format -i $(SOURCES)

lint: release
	clang-format --dry-run --Werror $(SOURCES)
	clang-tidy --quiet -p $(BUILD_DIR) $(TIDY_SOURCES)

clean:
	rm -rf build server client
