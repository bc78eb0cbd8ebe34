/*
 * Runs a bound call while the write probe records, then compares its result, bytes and write calls
 * with its table row.
 */
#include "printed.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "write_probe.h"

printed print(const char *format, const bound_call &call)
{
    write_probe::start();
    int const result = call(format);
    write_probe::stop();
    return {result, write_probe::bytes(STDOUT_FILENO), write_probe::calls(STDOUT_FILENO),
            write_probe::widest_call()};
}

namespace {

// Shows NUL and other control bytes in a failure message.
std::string visible(const std::string &bytes)
{
    std::string shown;
    for (char c : bytes)
        if (c == '\0')
            shown += "\\0";
        else if (c == '\n')
            shown += "\\n";
        else
            shown += c;
    return "'" + shown + "'";
}

} // namespace

void expect_cases(const std::vector<printf_case> &cases)
{
    for (const printf_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format '" << c.format << "'");
        printed const out = print(c.format, c.call);
        // A mismatch here does not end the loop, so later rows still run.
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(visible(out.bytes), visible(c.expected));
        EXPECT_EQ(out.calls, out.bytes.size()) << "one write call per byte";
        // Equal totals alone would let a two-byte write offset an empty one; at most 1, not
        // exactly 1, because empty output needs no call.
        EXPECT_LE(out.widest_call, 1U);
    }
}
