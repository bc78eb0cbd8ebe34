#!/usr/bin/env bash
# Runs the tests of one build tree: tools/run-tests.sh BUILD_DIR [JOBS [EXCLUDE]].
# EXCLUDE, a regular expression, leaves out the tests whose names it matches.
#
# Tests labelled "signals" or "plain-link" move real signals between
# processes: they run one at a time with nothing beside them. Only the
# "plain-link" ones may be tried again, up to three tries in all, since
# nothing acknowledges the plain link's signals and a busy machine can lose a
# bit. Every retry is named on a line of its own; every other test gets one.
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
run_ctest --parallel "$jobs" --label-exclude "$signal_labels" || status=1

failed_log=$build_dir/Testing/Temporary/LastTestsFailed.log
rm -f "$failed_log"
if ! run_ctest --label-regex "$signal_labels"; then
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
exit $status
