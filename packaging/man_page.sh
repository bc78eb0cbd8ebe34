#!/bin/sh
# Makes a man page from its template and the README, so that the page's
# tables say what the README's say:
#
#   packaging/man_page.sh README.md TEMPLATE VERSION OUTPUT
#
# A template line that is one of these is replaced by roff made from the
# README; each must find something there, or the page is not made:
#   @VARIABLES program@       the rows of the variables table that name the
#                             program, or neither program
#   @EXIT_STATUSES@           the rows of the exit status table
#   @LIMITS@                  the items of the Limits section
#   @PARAGRAPH first words@   the paragraph that begins with those words
# and @VERSION@ anywhere is the version.
set -eu

if [ $# -ne 4 ]; then
    echo "usage: packaging/man_page.sh README TEMPLATE VERSION OUTPUT" >&2
    exit 2
fi
readme=$1 template=$2 version=$3 output=$4

awk -v version="$version" -v readme="$readme" '
function replace_all(s, from, to,    out, at) {
    out = ""
    while ((at = index(s, from)) > 0) {
        out = out substr(s, 1, at - 1) to
        s = substr(s, at + length(from))
    }
    return out s
}
# Markdown spans to roff: `code` and **strong** in bold, a link to a section
# as its text and "(README)"; the few characters beyond ASCII as groff names
# them.
function inline(s,    open_at, rest, close_at) {
    s = replace_all(s, "\\", "\\e")
    while ((open_at = index(s, "`")) > 0) {
        rest = substr(s, open_at + 1)
        close_at = index(rest, "`")
        if (close_at == 0) break
        s = substr(s, 1, open_at - 1) "\\fB" substr(rest, 1, close_at - 1) "\\fR" substr(rest, close_at + 1)
    }
    while ((open_at = index(s, "**")) > 0) {
        rest = substr(s, open_at + 2)
        close_at = index(rest, "**")
        if (close_at == 0) break
        s = substr(s, 1, open_at - 1) "\\fB" substr(rest, 1, close_at - 1) "\\fR" substr(rest, close_at + 2)
    }
    while (match(s, /\[[^]]*\]\([^)]*\)/)) {
        rest = substr(s, RSTART + 1, RLENGTH - 1)
        s = substr(s, 1, RSTART - 1) substr(rest, 1, index(rest, "]") - 1) " (README)" substr(s, RSTART + RLENGTH)
    }
    s = replace_all(s, "µ", "\\(mc")
    s = replace_all(s, "×", "\\(mu")
    s = replace_all(s, "…", "...")
    if (s ~ /^[.\047]/) s = "\\&" s
    return s
}
function trim(s) {
    sub(/^[ \t]+/, "", s)
    sub(/[ \t]+$/, "", s)
    return s
}
# The rows of the table whose header row begins "| first |", each as
# cells separated by the tab character.
function table_rows(first, rows,    i, n, cells, k, row, count) {
    count = 0
    for (i = 1; i <= lines; i++)
        if (index(line[i], "| " first " |") == 1) break
    for (i += 2; i <= lines && line[i] ~ /^\|/; i++) {
        n = split(line[i], cells, "|")
        row = ""
        for (k = 2; k < n; k++) row = row (k > 2 ? "\t" : "") trim(cells[k])
        rows[++count] = row
    }
    return count
}
function fail(what) {
    printf "man_page.sh: %s finds nothing in %s\n", what, readme > "/dev/stderr"
    exit 1
}
function variables(program,    rows, n, i, cells, emitted) {
    n = table_rows("variable", rows)
    for (i = 1; i <= n; i++) {
        split(rows[i], cells, "\t")
        if (cells[1] ~ /\((client|server)\)/ && index(cells[1], "(" program ")") == 0) continue
        print ".TP"
        print inline(cells[1])
        print inline(cells[2]) ":"
        print inline(cells[3]) "."
        emitted++
    }
    if (!emitted) fail("@VARIABLES " program "@")
}
function exit_statuses(    rows, n, i, cells) {
    n = table_rows("exit status", rows)
    if (!n) fail("@EXIT_STATUSES@")
    for (i = 1; i <= n; i++) {
        split(rows[i], cells, "\t")
        print ".TP"
        print ".B " cells[1]
        print inline(cells[2]) "."
    }
}
function limits(    i, item, emitted) {
    for (i = 1; i <= lines && line[i] != "### Limits"; i++) ;
    for (i++; i <= lines && line[i] !~ /^#/; i++) {
        if (line[i] ~ /^- /) {
            if (item != "") { print ".IP \\(bu 2"; print inline(item); emitted++ }
            item = substr(line[i], 3)
        } else if (line[i] ~ /^  / && item != "") {
            item = item " " trim(line[i])
        }
    }
    if (item != "") { print ".IP \\(bu 2"; print inline(item); emitted++ }
    if (!emitted) fail("@LIMITS@")
}
function paragraph(words,    i, text) {
    for (i = 1; i <= lines && index(line[i], words) != 1; i++) ;
    for (; i <= lines && line[i] != ""; i++) text = text (text == "" ? "" : " ") line[i]
    if (text == "") fail("@PARAGRAPH " words "@")
    print inline(text)
}
BEGIN {
    while ((getline text < readme) > 0) line[++lines] = text
    if (!lines) fail("the README")
}
/^@VARIABLES [a-z]+@$/ { variables(substr($0, 12, length($0) - 12)); next }
/^@EXIT_STATUSES@$/ { exit_statuses(); next }
/^@LIMITS@$/ { limits(); next }
/^@PARAGRAPH .*@$/ { paragraph(substr($0, 12, length($0) - 12)); next }
{ print replace_all($0, "@VERSION@", version) }
' "$template" >"$output.new"
mv "$output.new" "$output"
