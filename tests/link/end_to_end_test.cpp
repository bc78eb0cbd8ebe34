// The real client and server together: messages one after another, each
// client started when the one before it has exited.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "link_test_support.h"

namespace {

TEST(EndToEnd, ThirtyMessagesArriveWholeAndInOrder)
{
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    child_process server({server_path}, plan.receiver);
    std::string const pid_line = server.read_line(milliseconds(5000));
    ASSERT_EQ(pid_line, std::to_string(server.pid()) + "\n");
    std::string const pid = std::to_string(server.pid());

    std::string expected;
    for (int i = 1; i <= 30; i++) {
        std::string const msg = "message " + std::to_string(i) + "/30 %d";
        child_process client({client_path, pid, msg});
        ASSERT_EQ(client.wait_exit(milliseconds(10000)), 0) << msg;
        expected += msg + "\n";
    }
    EXPECT_EQ(server.read_out(expected.size(), milliseconds(5000)), expected);
}

} // namespace
