#!/usr/bin/env bash
# Builds the library, the programs and the tests for the other targets and
# runs them: tools/test-targets.sh [JOBS]. WERROR=ON makes warnings errors.
#
#   aarch64        cross-built; every suite under qemu-aarch64, then the
#                  library's and the programs' suites built with
#                  UndefinedBehaviorSanitizer
#   i686           cross-built, run natively through the sysroot's loader;
#                  the same two rounds
#   s390x          big-endian, under qemu-s390x; every suite but those of the
#                  acknowledged link (see S390X_UNTESTED), then the same
#                  sanitized suites
#   unsigned-char  x86-64 built with -funsigned-char; every suite
#
# The spin model does not depend on the target: it runs in `make test` alone.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${1:-$(nproc)}
werror=${WERROR:-OFF}
toolchains=$PWD/cmake/toolchains
common=(-DCMAKE_BUILD_TYPE=Release -DLUM_TESTS=ON -DLUM_BENCHMARKS=OFF -DLUM_MODEL=OFF
        "-DLUM_WERROR=$werror" --log-level=WARNING)
# The suites that call the library and the programs' routines in the test
# process. Built unoptimised: the sanitizer needs no optimiser, and the
# build is quicker.
sanitized_suites=(liblum_tests lum_printf_tests sigwire_tests)
# Under qemu-s390x a signalfd reads 0 for the int of a queued value (qemu
# translates the record for the other byte order and leaves the value in the
# high half of ssi_ptr), so the acknowledged link's replies and marks come
# out wrong there; the kernel is not at fault, and the code is not bent for
# it. These are the suites that meet it: a server answering marked bits (the
# hostile tests' forged marks and sessions among them), or a client in its
# default mode facing our server, or a question the server answers.
S390X_UNTESTED='^(MisbehavingSender|AcknowledgedLink|AcknowledgedLinkUnderLoad|EndToEnd|MixedSenders|FacingOurServersMark|ForgedAck|FirstLayoutMarks|AnotherUsersServer|PidTakenOver|WaitingLine|ClientLines|QuestionSignal|QuestionSignalIdle)\.|/(Flood|MarkClaimingAServer|PidReuse|ServerLine|FullLine)\.|/MarkClaimingASleep\..*DuringASession'

# Under an emulator the server's resource limits would bound the emulator
# too, which holds descriptors, memory and files of its own: the tests that
# set the server's descriptor, data and file size limits run natively only.
# So does the plain mode facing our server's mark: its seven like signals in
# a row are more than an emulated receiver always takes at the plain pace.
EMULATED_UNTESTED='^ServerLimits\.(AMessageTheServerCannotHold|OneDescriptorForASession|DescriptorsRunningOut|AFileSizeLimit)|^FacingOurServersMark\.ThePlainModeStaysPlain$'

# configure DIR ARGS...: a tree of DIR with the common settings and ARGS.
configure() {
    local dir=$1
    shift
    cmake -S . -B "$dir" "${common[@]}" "$@"
}

# Each step says what it runs and, once done, how long it took.
step() {
    echo "== $*"
}
took() {
    echo "== done in $((SECONDS - $1)) s"
}

# The whole suite of DIR, as make test runs it; EMULATOR runs its programs.
whole_suite() {
    local dir=$1 emulator=$2 exclude=${3:-} start=$SECONDS
    step "$dir: build"
    cmake --build "$dir" --parallel "$jobs"
    step "$dir: every suite${exclude:+ but those it leaves out}"
    SIGWIRE_TEST_EMULATOR=$emulator tools/run-tests.sh "$dir" "$jobs" "$exclude"
    took $start
}

# The sanitized suites of DIR, each run whole in one process.
sanitized_suites() {
    local dir=$1 emulator=$2 suite start=$SECONDS
    step "$dir: build"
    cmake --build "$dir" --parallel "$jobs" --target "${sanitized_suites[@]}"
    for suite in "${sanitized_suites[@]}"; do
        step "$dir: $suite"
        # The emulator's words split here as they do for the tests.
        # shellcheck disable=SC2086
        SIGWIRE_TEST_EMULATOR=$emulator UBSAN_OPTIONS=print_stacktrace=1 \
            $emulator "$dir/tests/$suite" --gtest_brief=1
    done
    took $start
}

cross() {
    local target=$1 emulator=$2 exclude=${3:-}
    local toolchain=$toolchains/$target-linux-gnu.cmake
    configure "build/$target" --toolchain "$toolchain" "${@:4}"
    configure "build/$target-ubsan" --toolchain "$toolchain" -DLUM_UBSAN=ON \
        -DCMAKE_BUILD_TYPE=None
    whole_suite "build/$target" "$emulator" "$exclude"
    sanitized_suites "build/$target-ubsan" "$emulator"
}

# aarch64's tree also makes the benchmarks that need no Google Benchmark, to
# be run on the hardware.
cross aarch64 "qemu-aarch64 -L /usr/aarch64-linux-gnu" "$EMULATED_UNTESTED" -DLUM_BENCHMARKS=ON
cross i686 ""
cross s390x "qemu-s390x -L /usr/s390x-linux-gnu" "$EMULATED_UNTESTED|$S390X_UNTESTED"
configure build/unsigned-char -DCMAKE_CXX_FLAGS=-funsigned-char
whole_suite build/unsigned-char ""
echo "test-targets: every target passed in $SECONDS s"
