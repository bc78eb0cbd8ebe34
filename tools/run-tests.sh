#!/usr/bin/env bash
# Runs the tests of one build tree: tools/run-tests.sh BUILD_DIR [JOBS [EXCLUDE]].
# EXCLUDE, a regular expression, leaves out the tests whose names it matches.
#
# Tests labelled "signals" or "plain-link" move real signals between
# processes: they run one at a time with nothing beside them. Only the
# "plain-link" ones may be tried again, up to three tries in all, since
# nothing acknowledges the plain link's signals and a busy machine can lose a
# bit. Every retry is named on a line of its own; every other test gets one.
#
# Every skipped test is named at the end too, with the reason it gave. With
# CI=true a skipped "signals" test fails the run: CI has what they need.
set -uo pipefail

build_dir=$1
jobs=${2:-$(nproc)}
exclude=${3:-}
tries=3
signal_labels='^(signals|plain-link)$'

run_ctest() {
    ctest --test-dir "$build_dir" --output-on-failure --no-tests=ignore \
        ${exclude:+--exclude-regex "$exclude"} "$@"
}

# Runs ctest with "$@" as run_ctest does, and adds the tests it skipped to
# $skipped; the status is ctest's.
skipped=
run_noting_skips() {
    local summary status found
    summary=$(mktemp) || return 1
    run_ctest "$@" | tee "$summary"
    status=${PIPESTATUS[0]}
    found=$(skips_in "$summary")
    [[ -z $found ]] || skipped+=$found$'\n'
    rm -f "$summary"
    return "$status"
}

# "skipped: NAME: reason" for each test that ctest's summary in file $1 says
# it skipped; the reason is the test's own, from LastTest.log.
skips_in() {
    local name
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1" |
        while IFS= read -r name; do
            printf 'skipped: %s: %s\n' "$name" "$(skip_reason "$name")"
        done
}

# What test $1 said when it skipped: a GoogleTest skip's message, or else the
# last line it wrote.
skip_reason() {
    awk -v name="$1" '
        /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); here = ($0 == name); next }
        !here { next }
        /^Output:$/ { out = 1; getline; next }
        /^<end of output>$/ { out = 0; next }
        !out { next }
        /: Skipped$/ { marked = 1; next }
        /^\[  SKIPPED \]/ { marked = 0; next }
        marked { said = said (said == "" ? "" : " ") $0; next }
        NF { last = $0 }
        END { print (said != "" ? said : last) }' "$build_dir/Testing/Temporary/LastTest.log"
}

# The names of the tests that carry label $1, one a line.
names_labelled() {
    ctest --test-dir "$build_dir" -N --label-regex "^$1\$" | sed -n 's/^ *Test *#[0-9]*: //p'
}

# The numbers of the tests that carry label $1, each with a space either side.
tests_labelled() {
    ctest --test-dir "$build_dir" -N ${exclude:+--exclude-regex "$exclude"} --label-regex "^$1\$" |
        sed -n 's/^ *Test *#\([0-9]*\):.*/ \1 /p' | tr -d '\n'
}

# Tries test number $1, named $2, again until it passes or has had its tries,
# and adds the outcome to $retried; a failed try's output is shown.
retried=
retry() {
    local number=$1 name=$2 try output
    for ((try = 2; try <= tries; try++)); do
        if output=$(run_ctest --tests-information "$number,$number" 2>&1); then
            retried+="retried: $name passed on try $try of $tries"$'\n'
            return 0
        fi
        echo "$output"
    done
    retried+="retried: $name failed all $tries tries"$'\n'
    return 1
}

status=0
run_noting_skips --parallel "$jobs" --label-exclude "$signal_labels" || status=1

failed_log=$build_dir/Testing/Temporary/LastTestsFailed.log
rm -f "$failed_log"
if ! run_noting_skips --label-regex "$signal_labels"; then
    # Each line of the log is NUMBER:NAME; no log means ctest itself failed.
    [[ -s $failed_log ]] || status=1
    retriable=$(tests_labelled plain-link)
    failed=$(cat "$failed_log" 2>/dev/null)
    while IFS=: read -r number name; do
        [[ -n $number ]] || continue
        if [[ $retriable == *" $number "* ]]; then
            retry "$number" "$name" || status=1
        else
            status=1
        fi
    done <<<"$failed"
fi
printf '%s' "$retried"
printf '%s' "$skipped"
if [[ ${CI:-} == true && -n $skipped ]]; then
    signal_tests=$(names_labelled signals)
    while IFS= read -r line; do
        [[ -n $line ]] || continue
        name=${line#skipped: }
        name=${name%%: *}
        if grep -qxF -- "$name" <<<"$signal_tests"; then
            echo "CI: $name skipped, and no signals test may skip here"
            status=1
        fi
    done <<<"$skipped"
fi
exit $status
