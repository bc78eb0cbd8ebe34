// The real server against scripted marked senders that do what no client
// would: repeat a number, skip one, start again, repeat a final bit late
// while another session runs, send from a second process, change the width
// mid-attempt, ask a question. The lines and the replies are exactly those
// of the server's rules (ack_server_rules.cpp).

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_server.h"

namespace {

using MisbehavingSender = ScriptedServer;

// How many pidfds process pid holds, as its /proc fd folder shows them.
int pidfds_held(pid_t pid)
{
    std::string const folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = opendir(folder.c_str());
    if (fds == nullptr)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(fds)) {
        char target[64] = {};
        std::string const link = folder + "/" + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target) == "anon_inode:[pidfd]")
            count++;
    }
    closedir(fds);
    return count;
}

TEST_F(MisbehavingSender, EveryBitSentTwiceIsAnsweredTwiceAndCountedOnce)
{
    std::string const text = "hi";
    for (std::uint32_t number = 0; number <= last_bit(text); number++) {
        send_expecting(*sender, 3, text, number, ack(3, number));
        // The second time the bit is held already; after the terminator the
        // finished message answers it.
        send_expecting(*sender, 3, text, number, ack(3, number));
        if (HasFailure())
            return;
    }
    expect_printed(*server, text);
    expect_nothing_more_printed(*server);
}

// An ack names the highest bit held: whatever comes past the next one is not
// counted, and the sender is told where to go on.
TEST_F(MisbehavingSender, ASkippedBitIsAnsweredWithTheHighestHeld)
{
    std::string const text = "ok";
    send_expecting(*sender, 5, text, 3, busy(5, 3)); // nothing opens past bit 0
    send_acknowledged(*sender, 5, text, 0, 1);
    send_expecting(*sender, 5, text, 3, ack(5, 1));
    send_acknowledged(*sender, 5, text, 2, 6);
    send_expecting(*sender, 5, text, 8, ack(5, 6)); // the next character's second
    send_expecting(*sender, 5, text, last_bit(text), ack(5, 6));
    send_acknowledged(*sender, 5, text, 7, last_bit(text));
    expect_printed(*server, text);
    expect_nothing_more_printed(*server);
}

// A new attempt's bit 0 drops the partial text of the last; a later bit of
// an attempt given up closes the session; neither partial text is printed.
TEST_F(MisbehavingSender, StartingAgainDropsWhatCameBefore)
{
    send_acknowledged(*sender, 1, "xyz", 0, 9);
    send_acknowledged(*sender, 2, "ab", 0, 3);
    send_expecting(*sender, 1, "xyz", 10, busy(1, 10));
    send_expecting(*sender, 2, "ab", 4, busy(2, 4));
    send_acknowledged(*sender, 3, "cd", 0, last_bit("cd"));
    expect_printed(*server, "cd");
    expect_nothing_more_printed(*server);
}

// The finished message is remembered by sender, not by attempt, and lasts
// through another sender's whole message.
TEST_F(MisbehavingSender, AFinalBitRepeatedLateIsAnsweredWhileAnotherSessionRuns)
{
    std::string const first = "one";
    std::string const second = "two";
    send_acknowledged(*sender, 4, first, 0, last_bit(first));
    expect_printed(*server, first);

    remote_sender const other(server->pid());
    send_acknowledged(other, 4, second, 0, 8);
    send_expecting(*sender, 4, first, last_bit(first), ack(4, last_bit(first)));
    send_expecting(*sender, 5, first, 0, busy(5, 0));
    send_acknowledged(other, 4, second, 9, last_bit(second));
    expect_printed(*server, second);
    send_expecting(*sender, 4, first, last_bit(first), ack(4, last_bit(first)));
    expect_nothing_more_printed(*server);
}

// A session is bound to its sender's process: another process sending the
// very bit the session waits for is refused, and nothing of it is counted.
TEST_F(MisbehavingSender, ASecondProcessIsRefusedWhileASessionRuns)
{
    std::string const mine = "mine";
    std::string const yours = "yours";
    remote_sender const other(server->pid());
    send_acknowledged(*sender, 7, mine, 0, 9);
    ASSERT_TRUE(other.send(7, 10, 1 - bit_of(mine, 10)));
    EXPECT_EQ(other.next_reply(reply_timeout), busy(7, 10));
    send_expecting(other, 7, yours, 0, busy(7, 0));
    send_acknowledged(*sender, 7, mine, 10, last_bit(mine));
    expect_printed(*server, mine);
    send_acknowledged(other, 7, yours, 0, last_bit(yours));
    expect_printed(*server, yours);
    expect_nothing_more_printed(*server);
}

// A sender that exits mid-message leaves no line; until the server has seen
// the exit, another sender is refused, then served.
TEST_F(MisbehavingSender, ASenderThatExitsMidMessageLeavesNoLine)
{
    std::string const kept = "kept";
    {
        remote_sender other(server->pid());
        send_acknowledged(other, 2, "lost", 0, 12);
        other.end();
    }
    std::optional<t_reply> reply;
    std::uint32_t attempt = 0;
    for (int tries = 0; tries < 100; tries++) {
        attempt = static_cast<std::uint32_t>(tries) % attempt_count;
        ASSERT_TRUE(sender->send(attempt, 0, bit_of(kept, 0)));
        reply = sender->next_reply(reply_timeout);
        if (reply != busy(attempt, 0))
            break;
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_EQ(reply, ack(attempt, 0));
    send_acknowledged(*sender, attempt, kept, 1, last_bit(kept));
    expect_printed(*server, kept);
    expect_nothing_more_printed(*server);
}

// Silence for resync_pause ends a session unprinted; its next bit opens
// nothing.
TEST_F(MisbehavingSender, ASilentSessionEndsUnprinted)
{
    send_acknowledged(*sender, 6, "ab", 0, 3);
    std::this_thread::sleep_for(resync_pause + milliseconds(100));
    send_expecting(*sender, 6, "ab", 4, busy(6, 4));
    send_acknowledged(*sender, 7, "cd", 0, last_bit("cd"));
    expect_printed(*server, "cd");
    expect_nothing_more_printed(*server);
}

// Plain signals during a session are ignored: nothing of them is counted,
// then or later.
TEST_F(MisbehavingSender, PlainSignalsDuringASessionAreIgnored)
{
    std::string const marked = "abc";
    send_acknowledged(*sender, 8, marked, 0, 9);
    ASSERT_TRUE(send_bits(server->pid(), bits_of("plain")));
    send_acknowledged(*sender, 8, marked, 10, last_bit(marked));
    expect_printed(*server, marked);
    expect_nothing_more_printed(*server);
    send_acknowledged(*sender, 9, "ok", 0, last_bit("ok"));
    expect_printed(*server, "ok");
}

// The last bit's ack says the line is written. With the server's output
// pipe full, the line waits, and so does the ack, whatever the sender
// repeats; the ack comes once the pipe is drained.
TEST_F(MisbehavingSender, TheLastBitIsAnsweredOnlyOnceItsLineIsWritten)
{
    std::string const filler = fill_output_pipe(server->pid());
    ASSERT_FALSE(filler.empty());

    std::string const text = "held";
    std::uint32_t const last = last_bit(text);
    send_acknowledged(*sender, 11, text, 0, last - 1);
    send_expecting(*sender, 11, text, last, std::nullopt);
    send_expecting(*sender, 11, text, last, std::nullopt);
    EXPECT_EQ(server->read_out(filler.size(), line_timeout), filler);
    EXPECT_EQ(sender->next_reply(reply_timeout), ack(11, last));
    // The repeat may be answered too, from the finished message, unless the
    // kernel merged its ack with the first.
    std::optional<t_reply> const more = sender->next_reply(quiet);
    EXPECT_EQ(more.value_or(ack(11, last)), ack(11, last));
    expect_printed(*server, text);
}

// A finished sender is remembered only while it lives: the spinning server
// looks at the remembered pidfds often enough to see an exit within
// resync_pause, and lets go of its pidfd, so that a new process under the
// old pid is never answered from the old memory.
TEST_F(MisbehavingSender, ARememberedSendersExitIsSeenWithinResyncPause)
{
    std::string const text = "gone";
    {
        remote_sender other(server->pid());
        send_acknowledged(other, 3, text, 0, last_bit(text));
        expect_printed(*server, text);
        ASSERT_EQ(pidfds_held(server->pid()), 1);
        other.end();
    }
    auto const ended = std::chrono::steady_clock::now();
    while (pidfds_held(server->pid()) != 0 &&
           std::chrono::steady_clock::now() - ended < resync_pause)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(pidfds_held(server->pid()), 0) << "the exit not seen within resync_pause";
}

// ---- Eight bits a character ----

// The number of the last bit of text at width.
std::uint32_t last_bit_at(const std::string &text, std::uint32_t width)
{
    return static_cast<std::uint32_t>(width * (text.size() + 1) - 1);
}

// Sends bit number of text at width (0 past its end), in the second layout,
// and expects reply (nothing: no reply within quiet).
void send_second_expecting(const marked_sender &from, std::uint32_t width, std::uint32_t attempt,
                           const std::string &text, std::uint32_t number,
                           std::optional<t_second_reply> reply)
{
    SCOPED_TRACE("bit " + std::to_string(number) + " at width " + std::to_string(width) +
                 ", attempt " + std::to_string(attempt));
    std::string const bits = bits_of(text, width);
    int const bit = number < bits.size() && bits[number] == '1' ? 1 : 0;
    ASSERT_TRUE(from.send_second(width, attempt, number, bit));
    EXPECT_EQ(from.next_second_reply(reply ? reply_timeout : quiet), reply);
}

void send_second_acknowledged(const marked_sender &from, std::uint32_t width, std::uint32_t attempt,
                              const std::string &text, std::uint32_t first, std::uint32_t last)
{
    for (std::uint32_t number = first; number <= last; number++) {
        send_second_expecting(from, width, attempt, text, number,
                              second_reply(mark_kind::ack, attempt, number));
        if (testing::Test::HasFailure())
            return;
    }
}

t_second_reply second_busy(std::uint32_t attempt, std::uint32_t number)
{
    return second_reply(mark_kind::busy, attempt, number);
}

// Every byte from 1 to 255, in order.
std::string every_byte()
{
    std::string text;
    for (int c = 1; c < 256; c++)
        text += static_cast<char>(c);
    return text;
}

// A bit of the other width in a session is of another attempt: past bit 0
// it ends the session unprinted, answered busy; a bit 0 of it starts the
// session again at its width, what came before dropped. Nothing is ever
// read at the wrong width, and a whole eight-bit message prints its bytes
// as they were sent, its memory answering a repeat of its own width alone.
TEST_F(MisbehavingSender, AWidthThatChangesMidAttemptIsNeverPrinted)
{
    std::string const seven = "seven";
    send_second_acknowledged(*sender, 7, 3, seven, 0, 9);
    send_second_expecting(*sender, 8, 3, seven, 10, second_busy(3, 10));
    send_second_expecting(*sender, 7, 3, seven, 10, second_busy(3, 10));

    std::string const eight = "\xC3\xA9t\xC3\xA9";
    send_second_acknowledged(*sender, 8, 5, eight, 0, 11);
    send_second_expecting(*sender, 7, 5, eight, 12, second_busy(5, 12));
    send_second_expecting(*sender, 8, 5, eight, 12, second_busy(5, 12));

    send_second_acknowledged(*sender, 8, 7, "\xFF\xFE", 0, 5);
    std::string const restarted = "ok";
    send_second_acknowledged(*sender, 7, 7, restarted, 0, last_bit_at(restarted, 7));
    expect_printed(*server, restarted);

    std::string const all = every_byte();
    std::uint32_t const last = last_bit_at(all, 8);
    send_second_acknowledged(*sender, 8, 8, all, 0, last);
    expect_printed(*server, all);
    send_second_expecting(*sender, 7, 8, all, last, second_busy(8, last));
    send_second_expecting(*sender, 8, 8, all, last, second_reply(mark_kind::ack, 8, last));
    expect_nothing_more_printed(*server);
}

// A question is answered eight_bits, its attempt echoed, while another
// sender's session runs, and that session goes on to print; nothing of the
// question is taken as a bit, and the asker is then served eight bits a
// character.
TEST_F(MisbehavingSender, AQuestionIsAnsweredWhileAnotherSessionRuns)
{
    std::string const theirs = "theirs";
    remote_sender const other(server->pid());
    send_acknowledged(other, 2, theirs, 0, 20);
    ASSERT_TRUE(sender->ask(9));
    EXPECT_EQ(sender->next_second_reply(reply_timeout), second_reply(mark_kind::eight_bits, 9, 0));
    ASSERT_TRUE(sender->ask(4));
    EXPECT_EQ(sender->next_second_reply(reply_timeout), second_reply(mark_kind::eight_bits, 4, 0));
    EXPECT_EQ(sender->next_second_reply(quiet), std::nullopt);
    send_acknowledged(other, 2, theirs, 21, last_bit(theirs));
    expect_printed(*server, theirs);

    std::string const mine = "na\xC3\xAFve \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    send_second_acknowledged(*sender, 8, 9, mine, 0, last_bit_at(mine, 8));
    expect_printed(*server, mine);
    expect_nothing_more_printed(*server);
}

// A question asked while another sender's bits keep coming is answered
// between them, not once that session pauses or ends: a client asks for
// give_up_after at most, and a long message takes longer.
TEST_F(MisbehavingSender, AQuestionIsAnsweredBetweenAnotherSessionsBits)
{
    std::string const theirs(400, 'q');
    remote_sender const other(server->pid());
    send_acknowledged(other, 2, theirs, 0, 20);
    ASSERT_TRUE(sender->ask(6));
    std::uint32_t number = 21;
    std::optional<t_second_reply> answer;
    for (; number < last_bit(theirs) && !answer && !HasFailure(); number++) {
        send_acknowledged(other, 2, theirs, number, number);
        answer = sender->next_second_reply(milliseconds{0});
    }
    EXPECT_EQ(answer, second_reply(mark_kind::eight_bits, 6, 0)) << "no answer in the session";
    send_acknowledged(other, 2, theirs, number, last_bit(theirs));
    expect_printed(*server, theirs);
    expect_nothing_more_printed(*server);
}

} // namespace
