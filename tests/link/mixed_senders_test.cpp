// A plain message and a marked sender at the same server: the marked bit is
// refused while the plain message runs, and neither message is touched. The
// plain message crosses the plain link, which a busy machine can damage.

#include <string>

#include <gtest/gtest.h>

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

} // namespace
