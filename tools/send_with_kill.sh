#!/usr/bin/env bash
# The plain link by hand: tools/send_with_kill.sh PID TEXT sends TEXT to the
# server PID with nothing but the shell's kill: seven signals a character,
# the bit of value 64 first, SIGUSR1 for a 1 and SIGUSR2 for a 0, a pause
# after each, and a character of value 0 at the end. The shell's pause is far
# longer than the link's 300 microseconds, which is all the plain link asks.
set -euo pipefail

if (($# != 2)); then
    echo "usage: tools/send_with_kill.sh PID TEXT" >&2
    exit 2
fi
pid=$1 text=$2
for ((i = 0; i <= ${#text}; i++)); do
    code=0
    ((i < ${#text})) && printf -v code '%d' "'${text:i:1}"
    for ((bit = 64; bit > 0; bit >>= 1)); do
        if ((code & bit)); then kill -USR1 "$pid"; else kill -USR2 "$pid"; fi
        sleep 0.001
    done
done
