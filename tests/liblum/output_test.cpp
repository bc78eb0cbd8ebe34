/*
 * Tests the functions that write characters and numbers straight to a descriptor, with a probe
 * recording the bytes and calls for each descriptor. Output is expected one byte per call, and the
 * result is 1 only if each of those calls succeeded. The failure tests make all writes fail, or a
 * chosen one, and check that the remaining bytes are still attempted.
 */
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "liblum.h"
#include "write_probe.h"

namespace {

class DescriptorOutput : public testing::Test {
  protected:
    void TearDown() override
    {
        write_probe::stop();
    }
};

TEST_F(DescriptorOutput, PutcharWritesOneByteInOneCall)
{
    write_probe::start();
    EXPECT_EQ(lum_putchar_fd('\0', 5), 1);
    write_probe::stop();
    // Built with an explicit length because a plain "" literal would compare as no byte at all.
    EXPECT_EQ(write_probe::bytes(5), std::string(1, '\0'));
    EXPECT_EQ(write_probe::calls(5), 1U);
}

TEST_F(DescriptorOutput, NumbersGoOutOneByteAPerCallOnTheirDescriptor)
{
    struct row {
        int (*put)(int, int);
        int n, fd;
        const char *expected;
    };
    // INT_MIN is in the table for both functions since its magnitude, 2147483648, does not fit in
    // an int.
    constexpr row rows[] = {
        {lum_putnbr_fd, 0, 1, "0"},
        {lum_putnbr_fd, 42, 3, "42"},
        {lum_putnbr_fd, INT_MIN, 1, "-2147483648"},
        {lum_putnbr_fd, INT_MAX, 2, "2147483647"},
        {lum_putnbrendl_fd, -305, 2, "-305\n"},
        {lum_putnbrendl_fd, 731, 4, "731\n"},
        {lum_putnbrendl_fd, INT_MIN, 1, "-2147483648\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.expected);
        write_probe::start();
        EXPECT_EQ(r.put(r.n, r.fd), 1);
        write_probe::stop();
        EXPECT_EQ(write_probe::bytes(r.fd), r.expected);
        EXPECT_EQ(write_probe::calls(r.fd), std::string(r.expected).size());
        // Together with the call count this rules out a wider write made up for by an empty one.
        EXPECT_EQ(write_probe::widest_call(), 1U);
    }
}

TEST_F(DescriptorOutput, PutnbrendlWritesOnStandardOutput)
{
    write_probe::start();
    EXPECT_EQ(lum_putnbrendl(0), 1);
    write_probe::stop();
    EXPECT_EQ(write_probe::bytes(STDOUT_FILENO), "0\n");
    EXPECT_EQ(write_probe::calls(STDOUT_FILENO), 2U);
}

// A failed write loses its byte only: every later byte is still attempted.
TEST_F(DescriptorOutput, FailedWritesAreNotRetriedNorDoTheyStopTheRest)
{
    write_probe::start(/*failing=*/true);
    EXPECT_EQ(lum_putnbrendl_fd(-305, 2), 0);
    write_probe::stop();
    // The probe also records bytes whose write failed, so this is the list of attempts: five
    // bytes, five calls.
    EXPECT_EQ(write_probe::bytes(2), "-305\n");
    EXPECT_EQ(write_probe::calls(2), 5U);
}

// One failed write among the rest is enough for the result to say so, where
// it falls: the sign, a higher digit, the last digit or the newline.
TEST_F(DescriptorOutput, ASingleFailedWriteMakesTheResultZero)
{
    // "-305\n" takes five calls, so k moves the failure from the sign through the three digits to
    // the newline.
    for (std::size_t k = 1; k <= 5; k++) {
        SCOPED_TRACE(k);
        write_probe::start_failing_call(k);
        EXPECT_EQ(lum_putnbrendl_fd(-305, 2), 0);
        write_probe::stop();
        EXPECT_EQ(write_probe::bytes(2), "-305\n");
    }
    write_probe::start_failing_call(1);
    EXPECT_EQ(lum_putchar_fd('x', 1), 0);
    write_probe::stop();
}

} // namespace
