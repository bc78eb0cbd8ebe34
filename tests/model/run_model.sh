#!/bin/sh
# Checks the acknowledged link's spin model: the rules must pass every run,
# and each variant that brings back a hole of an earlier draft must fail.
#
#   run_model.sh MODEL WORK_DIR
#
# Exits 77 (skipped) when spin or a C compiler is missing.

set -u
model=$1
work=$2

if ! command -v spin >/dev/null 2>&1; then
    echo "run_model.sh: spin is not installed; the model check is skipped"
    exit 77
fi
cc=$(command -v gcc || command -v cc) || {
    echo "run_model.sh: no C compiler for spin's verifier; the model check is skipped"
    exit 77
}

mkdir -p "$work" || exit 1
cp "$model" "$work/ack_link.pml" || exit 1
cd "$work" || exit 1

failed=0

# verify NAME EXPECT SPIN_FLAGS CC_FLAGS PAN_FLAGS: EXPECT is pass or fail.
verify() {
    name=$1 expect=$2 spin_flags=$3 cc_flags=$4 pan_flags=$5
    rm -f pan pan.* ./*.trail
    if ! spin -a $spin_flags ack_link.pml >spin.out 2>&1; then
        echo "FAIL $name: spin -a: $(cat spin.out)"
        failed=1
        return
    fi
    # pan's generated code sets off gcc's array-bound guesses: not ours.
    if ! "$cc" -w -DMEMLIM=4096 $cc_flags -o pan pan.c 2>cc.out; then
        echo "FAIL $name: compiling pan: $(cat cc.out)"
        failed=1
        return
    fi
    ./pan -m1000000 $pan_flags >pan.out 2>&1
    errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' pan.out)
    summary=$(grep -E 'states, stored|total actual memory|elapsed time' pan.out | tr -s ' \n' ' ')
    if grep -qE 'max search depth too small|out of memory|Search not completed' pan.out &&
        [ "$expect" = pass ]; then
        echo "FAIL $name: the search was not complete"
        cat pan.out
        failed=1
    elif [ "$expect" = pass ] && [ "$errors" = 0 ]; then
        echo "ok   $name: $summary"
    elif [ "$expect" = fail ] && [ -n "$errors" ] && [ "$errors" != 0 ]; then
        echo "ok   $name fails as it must: $(grep -m1 -E 'violated|acceptance cycle' pan.out)"
    else
        echo "FAIL $name (expected to $expect):"
        cat pan.out
        [ -f ack_link.pml.trail ] && spin -t $spin_flags ack_link.pml | grep MSC
        failed=1
    fi
}

# The two large searches are worth an optimised verifier; the rest compile
# faster than they run.
verify "two clients" pass "-DNO_PLAIN" "-O2 -DSAFETY" ""
verify "two clients and a plain sender" pass "-DSILENCES=0" "-O2 -DSAFETY -DCOLLAPSE" ""
verify "a lone client finishes" pass "-DLIVENESS -DEARLY=2" "-O0" "-a -f"
verify "a lone acknowledged client is printed" pass "-DLIVENESS -DEARLY=3 -DLONE_MODE=1" "-O0" "-a -f"
for hole in HOLE_UNTAKEN HOLE_STALE_BUSY HOLE_SHARED_MEMORY; do
    verify "$hole" fail "-DNO_PLAIN -D$hole" "-O0 -DSAFETY" ""
done
exit $failed
