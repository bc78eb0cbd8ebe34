#!/usr/bin/env bash
# Starts ./server in the background, reads its pid line, sends four messages
# with ./client (acknowledged: it exits 0 once each line is printed), then a
# fifth with nothing but the shell's kill, the plain link
# (tools/send_with_kill.sh), and shows what the server printed each time
# before it stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."

output=$(mktemp)
server_pid=
cleanup() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -f "$output"
}
trap cleanup EXIT

./server >"$output" &
server_pid=$!

# The pid line comes first, one byte per write: wait for its newline.
for _ in $(seq 50); do
    (($(wc -l <"$output") > 0)) && break
    sleep 0.1
done
printed_pid=$(head -n 1 "$output")
if [[ $printed_pid != "$server_pid" ]]; then
    echo "demo: the server printed '$printed_pid' where its pid $server_pid was due" >&2
    exit 1
fi
echo "server running, pid $printed_pid"

messages=("hello, world with spaces" "a percent sign: %d stays as it is" "eight bits: café, 日本語, 👍🏽" "")
lines_shown=1

# Sends every message with the command given (run as COMMAND PID MESSAGE),
# then shows the lines the server printed for them.
send_messages_with() {
    local message
    for message in "${messages[@]}"; do
        # The message quoted as the shell reads it: the line can be run again.
        echo "$* $printed_pid ${message@Q}"
        "$@" "$printed_pid" "$message"
    done
    # The last message ends with its terminator's pause; the server prints at once.
    sleep 0.2
    echo "the server printed:"
    tail -n +$((lines_shown + 1)) "$output" | sed 's/^/    | /'
    lines_shown=$(wc -l <"$output")
}

send_messages_with ./client
messages=("sent with the shell's kill")
send_messages_with tools/send_with_kill.sh
