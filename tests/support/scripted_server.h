#ifndef SCRIPTED_SERVER_H
#define SCRIPTED_SERVER_H

// The real server and a scripted marked sender aimed at it, in this
// process, for the tests that send what no client would; and the steps such
// a script is made of, for this sender or a remote_sender.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "link_bits.h"
#include "link_test_support.h"
#include "marked_sender.h"
#include "sigwire.h"
#include "wire.h"

constexpr milliseconds reply_timeout{2000};
// Long enough for a reply the server would give, well short of resync_pause,
// so that a session waiting meanwhile is not ended as silent.
constexpr milliseconds quiet{50};

// The number of a message's last bit: the terminator's last.
inline std::uint32_t last_bit(const std::string &text)
{
    return static_cast<std::uint32_t>(bits_per_character * (text.size() + 1) - 1);
}

inline int bit_of(const std::string &text, std::uint32_t number)
{
    return bits_of(text).at(number) == '1' ? 1 : 0;
}

class ScriptedServer : public testing::Test {
  protected:
    void SetUp() override
    {
        processor_plan const plan = plan_processors();
        pin_self(plan.others);
        server =
            std::make_unique<child_process>(std::vector<std::string>{server_path}, plan.receiver);
        ASSERT_EQ(server->read_line(line_timeout), std::to_string(server->pid()) + "\n");
        // Only now: the server must not inherit the sender's blocked signals.
        sender = std::make_unique<marked_sender>(server->pid());
    }

    void TearDown() override
    {
        sender.reset();
    }

    std::unique_ptr<child_process> server;
    std::unique_ptr<marked_sender> sender;
};

// Sends bit number of text under attempt and expects reply.
template <typename Sender>
void send_expecting(const Sender &from, std::uint32_t attempt, const std::string &text,
                    std::uint32_t number, std::optional<t_reply> reply)
{
    SCOPED_TRACE("bit " + std::to_string(number) + " of \"" + text + "\", attempt " +
                 std::to_string(attempt));
    ASSERT_TRUE(from.send(attempt, number, bit_of(text, number)));
    EXPECT_EQ(from.next_reply(reply ? reply_timeout : quiet), reply);
}

// Sends bits first to last of text under attempt as a client would, each
// answered with its ack.
template <typename Sender>
void send_acknowledged(const Sender &from, std::uint32_t attempt, const std::string &text,
                       std::uint32_t first, std::uint32_t last)
{
    for (std::uint32_t number = first; number <= last; number++) {
        send_expecting(from, attempt, text, number, ack(attempt, number));
        if (testing::Test::HasFailure())
            return;
    }
}

#endif
