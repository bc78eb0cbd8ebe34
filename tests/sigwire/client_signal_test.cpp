// The real client against a recording receiver: the exact signals it sends,
// and the time it takes.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "link_bits.h"
#include "link_test_support.h"
#include "sigwire.h"

namespace {

using namespace std::string_literals;
using steady = std::chrono::steady_clock;

// Each test gets a fresh recorder whose pid line is already consumed, so what it prints from then
// on is one digit per signal.
class ClientToRecorder : public testing::Test {
  protected:
    void SetUp() override
    {
        processor_plan const plan = plan_processors();
        pin_self(plan.others);
        recorder =
            std::make_unique<child_process>(std::vector<std::string>{recorder_path}, plan.receiver);
        // The recorder prints its pid after it has blocked both signals. Waiting for that line
        // matters: an earlier SIGUSR1 would end the process by default.
        std::string const line = recorder->read_line(milliseconds(2000));
        ASSERT_EQ(line, std::to_string(recorder->pid()) + "\n");
    }

    std::unique_ptr<child_process> recorder;
};

TEST_F(ClientToRecorder, SendsEveryCharacterAsSevenSignalsThenTheTerminator)
{
    std::string const long_text = "a longer text, with spaces, digits 0123456789 and ~!@#$%^&*()";
    // Empty text sends just the terminator, "0000000"; "A" is 65 and gives "1000001" before it, 14
    // digits in all.
    for (const std::string &msg : {""s, "A"s, "hi"s, "\x7f"s, long_text}) {
        SCOPED_TRACE(msg);
        std::string const expected = bits_of(msg);
        auto const started = steady::now();
        child_process client({client_path, std::to_string(recorder->pid()), msg});
        std::optional<int> const status = client.wait_exit(milliseconds(20000));
        auto const took = steady::now() - started;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(client.rest_of_err(), "");
        EXPECT_EQ(client.rest_of_out(), "");
        EXPECT_EQ(recorder->read_out(expected.size(), milliseconds(2000)), expected);
        EXPECT_EQ(recorder->read_out(1, milliseconds(50)), "") << "no signal after the terminator";
        // The clock starts before the client is spawned, so start-up time can lengthen took but
        // cannot hide a pause that was cut short.
        EXPECT_GE(took, least_send_time(msg.size()));
    }
}

TEST_F(ClientToRecorder, ARefusedMessageSendsNoSignalAtAll)
{
    // The byte 0xe9 has the bit of value 128 set, which seven bits cannot carry. Not even the
    // three plain letters before it may go out.
    child_process client({client_path, std::to_string(recorder->pid()), "caf\xe9"});
    EXPECT_EQ(client.wait_exit(milliseconds(5000)), 2);
    EXPECT_EQ(recorder->read_out(1, milliseconds(100)), "");
}

} // namespace
