// Closing a pidfd: the descriptor goes whatever close returns, and a failed
// close is said once for the program's run and ends nothing.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ack_link.h"

namespace {

// A descriptor number that no test opens: its close fails with EBADF.
constexpr int never_opened = 1 << 20;

TEST(ClosePidfd, ReleasesTheDescriptorAndSaysAFailedCloseOnce)
{
    int fd = open_pidfd(getpid());
    ASSERT_GE(fd, 0);
    int const held = fd;
    testing::internal::CaptureStderr();
    close_pidfd(fd, "server");
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(fcntl(held, F_GETFD), -1) << "the pidfd is still open";
    close_pidfd(fd, "server"); // -1: nothing to close

    int first = never_opened;
    int second = never_opened;
    close_pidfd(first, "server");
    close_pidfd(second, "server");
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "server: cannot close a pidfd: Bad file descriptor; it is released all the same "
              "(said once)\n");
}

} // namespace
