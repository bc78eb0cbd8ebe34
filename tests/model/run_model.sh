#!/bin/sh
# Checks the acknowledged link's spin model: the rules must pass every run,
# and each variant that brings back a hole the rules close must fail.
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
        echo "ok   $name fails as it must: $(grep -m1 -E 'violated|acceptance cycle' pan.out) $summary"
    else
        echo "FAIL $name (expected to $expect):"
        cat pan.out
        [ -f ack_link.pml.trail ] && spin -t $spin_flags ack_link.pml | grep MSC
        failed=1
    fi
}

# The large searches are worth an optimised verifier and a compressed state
# store; the rest (a few million states) compile faster than they run. The
# searches with two clients and a plain sender, an append that fails, or a
# loop reporting late give the line no room (ROOM=0: busy, as with no
# descriptor to spare), the line being checked in the others; those with
# three clients leave out the keep-alive and the early timers, which the
# two-client ones check, and each brings one thing of the line at a time.
safety="-O2 -DSAFETY -DCOLLAPSE"
small="-O0 -DSAFETY"
verify "two clients, one waits in line" pass "-DNO_PLAIN -DEARLY=1" "$safety" ""
verify "two clients, two early timers between them" pass "-DNO_PLAIN -DNO_ALIVE -DEARLY_TOTAL=2" "$safety" ""
verify "two clients, the loop reporting late" pass "-DNO_PLAIN -DLATE_REPORTS -DEARLY=1 -DROOM=0" "$safety" ""
verify "two clients and a plain sender" pass "-DSILENCES=0 -DEARLY=1 -DROOM=0" "$safety" ""
verify "a recognising client waits in line for a plain sender" pass "-DNO_B -DA_RECOGNISES -DSILENCES=0" \
    "$small" ""
verify "two clients, an append fails" pass "-DNO_PLAIN -DTEXT_LOST -DEARLY=1 -DROOM=0" "$safety" ""
# B's second line doubles the search: one early timer between the clients.
verify "two clients, B sends two lines" pass "-DNO_PLAIN -DEARLY=1 -DEARLY_TOTAL=1 -DTWO_MESSAGES" "$safety" ""
verify "two clients, B sends two lines, no room in line" pass \
    "-DNO_PLAIN -DEARLY=1 -DEARLY_TOTAL=1 -DROOM=0 -DTWO_MESSAGES" "$safety" ""
verify "a client and a forger" pass "-DNO_PLAIN -DNO_B -DFORGE" "$small" ""
verify "a client's pid reused" pass "-DNO_PLAIN -DREINCARNATE" "$small" ""
verify "values lost at the queued-signal limit" pass "-DNO_B -DLOST_VALUES" "$small" ""
three="-DNO_PLAIN -DTHREE -DNO_ALIVE -DEARLY=0 -DSILENCES=0 -DRESTARTS=1"
verify "three clients, two wait while one holds the session" pass "$three -DA_RECOGNISES -DLOST_TURNS=0" \
    "$small" ""
verify "three clients, a waiter loses its turn" pass "$three -DA_RECOGNISES -DLOST_TURNS=1" "$safety" ""
verify "three clients, a line of one place: the full line answers busy" pass \
    "$three -DA_RECOGNISES -DLOST_TURNS=0 -DLCAP=1" "$small" ""
verify "three clients, a waiter stopped at its turn" pass "$three -DA_RECOGNISES -DLOST_TURNS=0 -DSTOP_AT_TURN" \
    "$small" ""
verify "three clients, a waiter that exits" pass "$three -DA_RECOGNISES -DLOST_TURNS=0 -DWAITER_EXITS" \
    "$small" ""
verify "three clients, a first-layout one among them" pass "$three -DLOST_TURNS=0" "$small" ""
live="-DLIVENESS -DEARLY=3 -DLONE_MODE=1"
verify "a lone client finishes" pass "-DLIVENESS -DEARLY=2" "-O0" "-a -f"
verify "a lone client finishes, the loop reporting late" pass "-DLIVENESS -DEARLY=2 -DLATE_REPORTS" \
    "-O0" "-a -f"
verify "a lone recognising client is printed" pass "$live" "-O0" "-a -f"
verify "a lone recognising client is printed twice" pass "$live -DTWO_MESSAGES" "-O0" "-a -f"
verify "a lone client finishes, a plain sender stalled" pass "-DLIVENESS -DEARLY=2 -DPLAIN_STOPS" "-O0" "-a -f"
verify "a lone recognising client is printed, a plain sender stalled" pass "$live -DPLAIN_STOPS" "-O0" "-a -f"
# With no room in line, the second line is answered busy and backs off.
verify "a lone recognising client is printed twice, a plain sender stalled, no room in line" pass \
    "$live -DTWO_MESSAGES -DPLAIN_STOPS -DROOM=0" "-O0" "-a -f"
# With room, the second line waits in line, where a stale ack of the first
# can hide its call and its session's first ack.
verify "a lone recognising client is printed twice, a plain sender stalled" pass \
    "$live -DTWO_MESSAGES -DPLAIN_STOPS" "-O0" "-a -f"
verify "a lone first-layout acknowledged client is printed" pass "-DLIVENESS -DEARLY=3 -DLONE_MODE=2" "-O0" "-a -f"
verify "a lone first-layout acknowledged client is printed, a plain sender stalled" pass \
    "-DLIVENESS -DEARLY=3 -DLONE_MODE=2 -DPLAIN_STOPS" "-O0" "-a -f"
verify "a lone recognising client is printed, a forger" pass "$live -DFORGE" "-O0" "-a -f"
verify "a reused pid's client is printed" pass "$live -DREINCARNATE" "-O0" "-a -f"
# Eight-bit text: a client with an 8-bit message asks on SIGURG first. One
# early timer between the clients keeps the width's searches small.
eight="-DNO_PLAIN -DEIGHT -DEARLY=1 -DEARLY_TOTAL=1"
verify "a 7-bit and an 8-bit client" pass "$eight" "$safety" ""
verify "an 8-bit client that could not read the mark, and a 7-bit one" pass "$eight -DEIGHT_CLIENT=A" "$safety" ""
verify "two 8-bit clients, their questions merging" pass "$eight -DEIGHT_ALL" "$safety" ""
verify "two clients, B sends a 7-bit line then an 8-bit one, no room in line" pass \
    "$eight -DTWO_MESSAGES -DROOM=0" "$safety" ""
verify "the question to a receiver that never answers" pass "-DNO_PLAIN -DSILENT_RECEIVER" "$small" ""
verify "the question to a receiver recognised as ours that never answers" pass \
    "-DNO_PLAIN -DSILENT_RECEIVER -DA_RECOGNISES" "$small" ""
reused="-DNO_PLAIN -DREINCARNATE -DEIGHT -DEIGHT_CLIENT=A2 -DREUSED_IN_FLIGHT -DEARLY=1"
verify "an 8-bit client takes a pid whose 7-bit bits wait at the server" pass "$reused" "$small" ""
live8="$live -DEIGHT -DEIGHT_CLIENT=A"
verify "a lone recognising 8-bit client is printed" pass "$live8" "-O0" "-a -f"
verify "a lone recognising 8-bit client is printed, a plain sender stalled" pass "$live8 -DPLAIN_STOPS" "-O0" "-a -f"
verify "a lone 8-bit client finishes, a plain sender stalled" pass \
    "-DLIVENESS -DEARLY=2 -DPLAIN_STOPS -DEIGHT -DEIGHT_CLIENT=A" "-O0" "-a -f"
verify "a lone recognising client is printed twice, a 7-bit line then an 8-bit one" pass "$live8 -DTWO_MESSAGES" \
    "-O0" "-a -f"
crowd="-DLIVENESS -DTHREE -DEARLY=0"
verify "three clients are each served" pass "$crowd" "-O0" "-a -f"
verify "three clients are each served, one timer early" pass "-DLIVENESS -DTHREE -DEARLY=1 -DEARLY_TOTAL=1" \
    "-O2 -DCOLLAPSE" "-a -f"
verify "two clients are each served, a waiter stopped at its turn" pass "$crowd -DSTOP_AT_TURN" "-O0" "-a -f"
verify "two clients are each served, a waiter that exits" pass "$crowd -DWAITER_EXITS" "-O0" "-a -f"
verify "three 8-bit clients are each served" pass "$crowd -DEIGHT -DEIGHT_ALL" "-O0" "-a -f"
verify HOLE_UNTAKEN fail "-DNO_PLAIN -DLATE_REPORTS -DHOLE_UNTAKEN" "-O0 -DSAFETY" ""
for hole in HOLE_STALE_BUSY HOLE_SHARED_MEMORY HOLE_FULL_AS_PLAIN HOLE_FIRST_LAYOUT_JUMPS; do
    verify "$hole" fail "-DNO_PLAIN -D$hole" "-O0 -DSAFETY" ""
done
verify HOLE_DUP_ACK_RESENDS fail "-DNO_PLAIN -DNO_B -DHOLE_DUP_ACK_RESENDS" "-O0 -DSAFETY" ""
verify HOLE_REJOIN fail "$three -DA_RECOGNISES -DLOST_TURNS=0 -DEARLY=1 -DEARLY_TOTAL=1 -DHOLE_REJOIN" "$safety" ""
# With acks taken only forward, the refusal forgotten shows with a client
# that has waited in line.
verify HOLE_REFUSED_FORGOTTEN fail "-DNO_PLAIN -DTEXT_LOST -DEARLY=1 -DHOLE_REFUSED_FORGOTTEN" "$safety" ""
verify HOLE_HIGHEST_SENT fail "-DLIVENESS -DEARLY=2 -DLATE_REPORTS -DHOLE_HIGHEST_SENT" "-O0" "-a -f"
# A client that waits in line sends nothing to restart the silence: the hole
# shows when there is no room to wait, and the client backs off and retries.
verify HOLE_SILENCE_RESTARTED fail "$live -DPLAIN_STOPS -DROOM=0 -DHOLE_SILENCE_RESTARTED" "-O0" "-a -f"
for hole in HOLE_SELF_REPLY HOLE_REPLY_AS_BIT; do
    verify "$hole" fail "$live -DFORGE -D$hole" "-O0" "-a -f"
done
verify HOLE_DEAD_MEMORY fail "$live -DREINCARNATE -DHOLE_DEAD_MEMORY" "-O0" "-a -f"
verify HOLE_REUSED_ATTEMPT fail "$live -DTWO_MESSAGES -DHOLE_REUSED_ATTEMPT" "-O0" "-a -f"
verify HOLE_REUSED_BY_BACKOFF fail "$live -DTWO_MESSAGES -DPLAIN_STOPS -DROOM=0 -DHOLE_REUSED_BY_BACKOFF" \
    "-O0" "-a -f"
verify HOLE_WAIT_AFTER_CALL fail "-DLIVENESS -DTHREE -DEARLY=1 -DEARLY_TOTAL=1 -DHOLE_WAIT_AFTER_CALL" \
    "-O2 -DCOLLAPSE" "-a -f"
verify HOLE_WIDTH_MIXUP fail "$reused -DHOLE_WIDTH_MIXUP" "$small" ""
verify HOLE_UNASKED fail "-DNO_PLAIN -DNO_B -DSILENT_RECEIVER -DHOLE_UNASKED" "$small" ""
# A waiter asking again after line_quiet closes this hole too: it shows with
# a waiter that never does (and that alone, the answer on SIGUSR2, passes).
verify HOLE_ANSWER_ON_USR1 fail "$live8 -DPLAIN_STOPS -DHOLE_SILENT_WAITER -DHOLE_ANSWER_ON_USR1" \
    "-O0" "-a -f"
verify HOLE_SILENT_WAITER fail "$live -DTWO_MESSAGES -DPLAIN_STOPS -DHOLE_SILENT_WAITER" "-O0" "-a -f"
exit $failed
