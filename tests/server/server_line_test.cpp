// The server's waiting line between real processes: a session held by a
// scripted sender of the first layout, which never waits, and clients that
// wait behind it. What the line holds (a pidfd each, watched, let go at the
// waiter's exit) and the order it serves them in.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "child_processes.h"
#include "diagnostics.h"
#include "link_peers.h"
#include "link_test_support.h"
#include "marked_sender.h"
#include "wire.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr milliseconds client_bound{30'000};

// In each idle mode: the exits come through the sleep's wait, or the spin's
// looks.
class ServerLine : public testing::TestWithParam<const char *> {
  protected:
    void SetUp() override
    {
        processor_plan const plan = plan_processors();
        pin_self(plan.others);
        server = std::make_unique<child_process>(
            std::vector<std::string>{"/usr/bin/env", std::string("SIGWIRE_IDLE=") + GetParam(),
                                     server_path},
            plan.receiver);
        ASSERT_EQ(server->read_line(line_timeout), std::to_string(server->pid()) + "\n");
        idle = descriptors_held(server->pid());
        ASSERT_GT(idle, 0);
        holder = std::make_unique<remote_sender>(server->pid());
    }

    // The holder's bit 0 again, so that its session never looks silent.
    void keep_holding()
    {
        ASSERT_TRUE(holder->send(1, 0, 0));
        ASSERT_EQ(holder->next_reply(line_timeout), ack(1, 0));
        held = steady::now();
    }

    // Waits up to two seconds until the server holds count descriptors for
    // five looks in a row, a millisecond apart (a check of a sender holds two
    // more for a moment), holding the session meanwhile.
    [[nodiscard]] bool holds_while_holding(int count)
    {
        auto const until = steady::now() + std::chrono::seconds(2);
        int in_a_row = 0;
        while (steady::now() < until && in_a_row < 5) {
            if (steady::now() - held >= resync_pause / 10)
                keep_holding();
            in_a_row = descriptors_held(server->pid()) == count ? in_a_row + 1 : 0;
            std::this_thread::sleep_for(milliseconds(1));
        }
        return in_a_row == 5;
    }

    std::unique_ptr<child_process> server;
    std::unique_ptr<remote_sender> holder;
    int idle = 0;
    steady::time_point held;
};

// Three clients wait while the holder's empty message is under way, each
// heard before the next starts; the second is killed in line. Each waiter
// holds one pidfd and the line one epoll set beside the session's; the
// killed one's goes at its exit, and the rest are served in the order heard
// once the holder's line is printed. When all have gone, so has every
// descriptor the line and the memory held.
TEST_P(ServerLine, WaitersAreServedInTurnAndLetGoAtTheirExit)
{
    keep_holding();
    // The session's pidfd, and the line's set once a waiter comes.
    int const session = 1;
    int const set = 1;
    std::vector<std::unique_ptr<child_process>> clients;
    for (int i = 0; i < 3; i++) {
        clients.push_back(std::make_unique<child_process>(
            client_argv("", server->pid(), "in line " + std::to_string(i))));
        ASSERT_TRUE(holds_while_holding(idle + session + set + i + 1)) << "waiter " << i;
    }
    clients[1]->stop();
    ASSERT_TRUE(holds_while_holding(idle + session + set + 2)) << "the killed waiter's pidfd";

    // One bit at a time, as a client sends: the last is answered once its
    // line is printed.
    for (std::uint32_t k = 1; k < bits_per_character; k++) {
        ASSERT_TRUE(holder->send(1, k, 0));
        ASSERT_EQ(holder->next_reply(line_timeout), ack(1, k));
    }
    expect_printed(*server, "");
    for (int i : {0, 2}) {
        EXPECT_EQ(clients[static_cast<std::size_t>(i)]->wait_exit(client_bound), exit_sent)
            << clients[static_cast<std::size_t>(i)]->rest_of_err();
        expect_printed(*server, "in line " + std::to_string(i));
    }
    expect_nothing_more_printed(*server);
    holder->end();
    auto const until = steady::now() + std::chrono::seconds(2);
    while (descriptors_held(server->pid()) != idle && steady::now() < until)
        std::this_thread::sleep_for(milliseconds(2));
    EXPECT_EQ(descriptors_held(server->pid()), idle);
}

INSTANTIATE_TEST_SUITE_P(IdleModes, ServerLine, testing::Values("spin", "sleep"),
                         [](const testing::TestParamInfo<const char *> &mode) {
                             return std::string(mode.param);
                         });

} // namespace
