// A plain message and a marked sender at the same server: the marked bit is
// refused while the plain message runs, and neither message is touched. The
// plain message crosses the plain link, which a busy machine can damage.

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ack_link.h"
#include "diagnostics.h"
#include "link_peers.h"
#include "scripted_server.h"

namespace {

using MixedSenders = ScriptedServer;

TEST_F(MixedSenders, AMarkedBitDuringAPlainMessageIsRefused)
{
    std::string const plain = bits_of("pq");
    ASSERT_TRUE(send_bits(server->pid(), plain.substr(0, 10)));
    send_expecting(*sender, 9, "ok", 0, busy(9, 0));
    ASSERT_TRUE(send_bits(server->pid(), plain.substr(10)));
    expect_printed(*server, "pq");
    send_acknowledged(*sender, 9, "ok", 0, last_bit("ok"));
    expect_printed(*server, "ok");
    expect_nothing_more_printed(*server);
}

// An eight-bit client that starts during a plain message is answered its
// question, which touches nothing, and then busy until the plain message is
// printed; its own comes after.
TEST_F(MixedSenders, AnEightBitClientDuringAPlainMessageWaitsForIt)
{
    std::string const plain = bits_of("pq");
    std::string const eight = "caf\xc3\xa9";
    ASSERT_TRUE(send_bits(server->pid(), plain.substr(0, 10)));
    child_process client(client_argv("", server->pid(), eight));
    // Time to ask and be answered, well within the plain message's pause.
    std::this_thread::sleep_for(resync_pause / 2);
    ASSERT_TRUE(send_bits(server->pid(), plain.substr(10)));
    expect_printed(*server, "pq");
    EXPECT_EQ(client.wait_exit(give_up_after * 3), exit_sent);
    EXPECT_EQ(client.rest_of_err(), "");
    expect_printed(*server, eight);
    expect_nothing_more_printed(*server);
}

} // namespace
