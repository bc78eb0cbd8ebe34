// The server's rules of the acknowledged link, fed one event at a time: each
// step is an event and what the rules must answer to it.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ack_rules.h"
#include "link_bits.h"

namespace {

using std::chrono::milliseconds;
using kind = ack_server_event_kind;
using change = ack_session_change;

constexpr pid_t alice = 101;
constexpr pid_t bob = 202;
constexpr pid_t carol = 303;

// Times are built straight from an offset to the clock's epoch, so a test can move hours ahead
// without sleeping, and equal offsets compare equal.
ack_clock::time_point at(milliseconds since_start)
{
    return ack_clock::time_point{since_start};
}

// Numbers run on through the whole message, seven bits to a character: bit 6 ends the first
// character and bit 13 the second. The braces follow the event's member order, where value stands
// before attempt and number although the parameters here end with it.
t_ack_server_event bit(pid_t sender, std::uint32_t attempt, std::uint32_t number, int value,
                       milliseconds now = milliseconds{0})
{
    return {kind::marked_bit, at(now), sender, value, attempt, number, false};
}

// The event is taken by value, so the wrapped bit differs from a plain bit() in this one flag
// only.
t_ack_server_event plain_running(t_ack_server_event event)
{
    event.plain_in_progress = true;
    return event;
}

// The events that carry no bit: what the loop tells the rules, the passing of time, and a sender's
// exit. The tests name a sender only for sender_exited; for the other kinds it stays 0.
t_ack_server_event report(kind what, milliseconds now = milliseconds{0}, pid_t sender = 0)
{
    return {what, at(now), sender, 0, 0, 0, false};
}

// What one event must lead to; ready is -1 for no character.
struct expected {
    // The defaults describe an event that changes nothing and gets no answer, so each helper below
    // sets just the members its case is about.
    ack_reply_kind reply = ack_reply_kind::none;
    pid_t to = 0;
    std::uint32_t attempt = 0;
    std::uint32_t number = 0;
    ack_route route = ack_route::session;
    change session = change::none;
    bool drop_text = false;
    // An int, because the terminator '\0' is a character the rules do hand over: 0 has to mean
    // "the terminator is ready", which leaves -1 for "none".
    int ready = -1;
};

expected ack(pid_t to, std::uint32_t attempt, std::uint32_t number,
             ack_route route = ack_route::session)
{
    return {ack_reply_kind::ack, to, attempt, number, route};
}

// A refused sender has neither the session nor a place in the memory, so the answer is expected on
// the direct route. It names the attempt and number of the refused bit itself, where an ack names
// the highest bit held.
expected busy(pid_t to, std::uint32_t attempt, std::uint32_t number)
{
    return {ack_reply_kind::busy, to, attempt, number, ack_route::direct};
}

expected nothing()
{
    return {};
}

// Expects no reply beside the character: the ack of a character's last bit comes later, after the
// loop's report.
expected ready(char c)
{
    expected e{};
    e.ready = c;
    return e;
}

// This and the two helpers below wrap another expectation and return a changed copy, so a row
// reads as the answer plus its effect on the session.
expected opens(expected e)
{
    e.session = change::open;
    return e;
}

expected remembers(expected e)
{
    e.session = change::to_memory;
    return e;
}

// The default of no session change fits a restart, where the same sender's session goes on under a
// new attempt and only its text is thrown away. Rows in which the session ends pass change::close.
expected drops(expected e, change session = change::none)
{
    e.drop_text = true;
    e.session = session;
    return e;
}

struct step {
    t_ack_server_event event;
    expected want;
};

// Compares one answer with its expectation. The members of a reply count only when a reply is
// wanted, and the character only when one is wanted ready, since otherwise they carry no meaning.
// The wake_by and forget members are not compared here; the test about forgetting looks at them
// itself.
void check(const t_ack_directions &got, const expected &want, std::size_t index)
{
    SCOPED_TRACE(testing::Message() << "step " << index);
    EXPECT_EQ(got.reply.kind, want.reply);
    if (want.reply != ack_reply_kind::none) {
        EXPECT_EQ(got.reply.to, want.to);
        EXPECT_EQ(got.reply.attempt, want.attempt);
        EXPECT_EQ(got.reply.number, want.number);
        EXPECT_EQ(got.reply.route, want.route);
    }
    EXPECT_EQ(got.session, want.session);
    EXPECT_EQ(got.drop_text, want.drop_text);
    EXPECT_EQ(got.ready, want.ready >= 0);
    if (want.ready >= 0) {
        EXPECT_EQ(got.character, want.ready);
    }
}

// The same server goes through all the steps, so each answer depends on the steps before it. The
// index shows in a failure's trace, counted from 0.
void play(t_ack_server &server, const std::vector<step> &steps)
{
    for (std::size_t i = 0; i < steps.size(); i++)
        check(ack_server_rules(server, steps[i].event), steps[i].want, i);
}

// The whole well-behaved exchange of one message: every bit acknowledged at
// once but a character's last, which the loop's report answers. Returns the
// line printed, and leaves the sender remembered.
std::string deliver(t_ack_server &server, pid_t sender, std::uint32_t attempt,
                    const std::string &text, milliseconds now = milliseconds{0})
{
    // The bits include the terminator's seven zeros: "hi" gives 21 bits, with characters completed
    // at 6, 13 and 20, and an empty text still gives bits 0 to 6.
    std::string const bits = bits_of(text);
    std::string line;
    for (std::uint32_t k = 0; k < bits.size(); k++) {
        t_ack_directions const got =
            ack_server_rules(server, bit(sender, attempt, k, bits[k] == '1' ? 1 : 0, now));
        // The first six bits of a character are answered at once, and only bit 0 of the message
        // opens the session: the first bits of later characters, 7 or 14, get a plain ack.
        if (k % 7 != 6) {
            check(got, k == 0 ? opens(ack(sender, attempt, 0)) : ack(sender, attempt, k), k);
            continue;
        }
        EXPECT_TRUE(got.ready && got.reply.kind == ack_reply_kind::none) << k;
        // The terminator takes a different report from the other characters. Its ack waits for
        // line_written and goes by the memory route, because the session has by then become a
        // remembered message.
        if (got.character == '\0') {
            t_ack_directions const done = ack_server_rules(server, report(kind::line_written, now));
            check(done, remembers(ack(sender, attempt, k, ack_route::memory)), k);
            break;
        }
        line += got.character;
        // Without this report the rules would keep the character as being with the loop, and the
        // next bit would go unanswered.
        check(ack_server_rules(server, report(kind::character_taken, now)), ack(sender, attempt, k),
              k);
    }
    return line;
}

TEST(AckServerRules, AssemblesEveryCharacterAndTheTerminator)
{
    // Every seven-bit value but 0, which would end the message early as its terminator.
    std::string all;
    for (int c = 1; c < 128; c++)
        all += static_cast<char>(c);
    for (const std::string &text : {std::string{"hi"}, std::string{}, all}) {
        t_ack_server server{};
        EXPECT_EQ(deliver(server, alice, 5, text), text);
        EXPECT_FALSE(server.session.open);
    }
}

// The rules one by one, each from the state a few steps build.
TEST(AckServerRules, EachRuleInItsOrder)
{
    // The number that opens a row's name is the rule it exercises; the rows themselves do not
    // stand in numeric order.
    struct row {
        const char *rule;
        std::vector<step> steps;
    };
    // The restart row is the longest: attempt 9 takes over from attempt 3 at bit 0, so the text
    // goes and the session stays. Bit 2 of attempt 3 then belongs to another attempt and is not a
    // bit 0, which counts as giving up: busy, and the session closes. In the repeat row, bit 1
    // comes again with the opposite value, to show that a repeat's value is ignored.
    const row rows[] = {
        {"5: bit 0 with nothing in progress opens a session",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))}}},
        {"2: the next bit is counted and acknowledged",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))}, {bit(alice, 3, 1, 0), ack(alice, 3, 1)}}},
        {"2: a repeat is answered with the highest bit held, and not counted",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(alice, 3, 1, 0), ack(alice, 3, 1)},
          {bit(alice, 3, 1, 1), ack(alice, 3, 1)},
          {bit(alice, 3, 0, 1), ack(alice, 3, 1)}}},
        {"2: a bit beyond the next is answered with the highest held",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))}, {bit(alice, 3, 4, 1), ack(alice, 3, 0)}}},
        {"3: the session's sender starts again under a new attempt",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(alice, 3, 1, 0), ack(alice, 3, 1)},
          {bit(alice, 9, 0, 1), drops(ack(alice, 9, 0))},
          {bit(alice, 9, 1, 0), ack(alice, 9, 1)},
          {bit(alice, 3, 2, 0), drops(busy(alice, 3, 2), change::close)}}},
        {"4: another sender during a session is busy",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(bob, 3, 0, 1), busy(bob, 3, 0)},
          {bit(bob, 3, 1, 1), busy(bob, 3, 1)},
          {bit(alice, 3, 1, 1), ack(alice, 3, 1)}}},
        {"4: a plain message in progress makes a marked bit busy",
         {{plain_running(bit(alice, 3, 0, 1)), busy(alice, 3, 0)}}},
        {"6: a bit past 0 with nothing in progress is busy",
         {{bit(alice, 3, 5, 1), busy(alice, 3, 5)}}},
        {"6: the session's sender under another attempt past bit 0 gave it up",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(alice, 4, 7, 1), drops(busy(alice, 4, 7), change::close)},
          {bit(bob, 1, 0, 1), opens(ack(bob, 1, 0))}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.rule);
        // A fresh server for each row, so that no session or remembered message reaches the next
        // one.
        t_ack_server server{};
        play(server, r.steps);
    }
}

// A character's last bit waits for the loop, and the next character's first
// is not counted before it: a plain-paced sender that outruns the loop
// repeats its bits until the loop has taken the character.
TEST(AckServerRules, APlainPacedSenderCannotOutrunTheLoop)
{
    t_ack_server server{};
    // Highest bit first: 'A' is 1000001 and 'B' is 1000010, so bits 0 to 6 make A and bits 7 to 13
    // make B.
    std::string const bits = bits_of_char('A') + bits_of_char('B');
    std::vector<step> steps{{bit(alice, 2, 0, 1), opens(ack(alice, 2, 0))}};
    for (std::uint32_t k = 1; k < 6; k++)
        steps.push_back({bit(alice, 2, k, bits[k] - '0'), ack(alice, 2, k)});
    steps.push_back({bit(alice, 2, 6, 1), ready('A')});
    // The rest of the character comes before the loop has taken A: none of it
    // is counted, and nothing is answered while A is with the loop.
    for (std::uint32_t k = 7; k < 14; k++)
        steps.push_back({bit(alice, 2, k, bits[k] - '0'), nothing()});
    // The ack names bit 6 and not 13, which proves that none of B's seven early bits was counted.
    steps.push_back({report(kind::character_taken), ack(alice, 2, 6)});
    // B's first bit is sent again and only now counted, as the next one after 6.
    steps.push_back({bit(alice, 2, 7, 1), ack(alice, 2, 7)});
    play(server, steps);
}

// The terminator's last bit is answered only once the line is written, and
// a repeat of it while the line prints gets nothing.
TEST(AckServerRules, TheFinalBitWaitsForTheLine)
{
    t_ack_server server{};
    std::vector<step> steps;
    for (std::uint32_t k = 0; k < 6; k++)
        steps.push_back({bit(alice, 2, k, 0), k == 0 ? opens(ack(alice, 2, 0)) : ack(alice, 2, k)});
    // Seven zero bits make '\0', so this bit completes the terminator and the answer is held back.
    steps.push_back({bit(alice, 2, 6, 0), ready('\0')});
    steps.push_back({bit(alice, 2, 6, 0), nothing()});
    // The session still belongs to alice while her line prints, so bob is refused here. The same
    // bit opens his session once the line is written.
    steps.push_back({bit(bob, 7, 0, 0), busy(bob, 7, 0)});
    // Taking the character is not enough for the terminator: an ack here would promise a line that
    // may still fail to be written.
    steps.push_back({report(kind::character_taken), nothing()});
    steps.push_back({report(kind::line_written), remembers(ack(alice, 2, 6, ack_route::memory))});
    steps.push_back({bit(bob, 7, 0, 0), opens(ack(bob, 7, 0))});
    play(server, steps);
}

// A finished message is remembered per sender: a second client's finish does
// not push out the first, whose late repeat of its final bit is acknowledged
// again, even in the middle of a third sender's session.
TEST(AckServerRules, LateRepeatsOfFinishedMessagesAreAnsweredAgain)
{
    t_ack_server server{};
    EXPECT_EQ(deliver(server, alice, 4, "a"), "a");
    EXPECT_EQ(deliver(server, bob, 4, "b"), "b");
    // One character and the terminator make 14 bits, so 13 is the final one. Alice's repeat of bit
    // 12 is answered with 13 as well, the highest number held, and carol's count goes on from 0 to
    // 1 untouched by these answers.
    play(server, {{bit(carol, 1, 0, 1), opens(ack(carol, 1, 0))},
                  {bit(alice, 4, 13, 0), ack(alice, 4, 13, ack_route::memory)},
                  {bit(bob, 4, 13, 0), ack(bob, 4, 13, ack_route::memory)},
                  {bit(alice, 4, 12, 0), ack(alice, 4, 13, ack_route::memory)},
                  {bit(carol, 1, 1, 1), ack(carol, 1, 1)}});
    // The same sender's next message is a new session, and then remembered
    // in its place.
    t_ack_server again{};
    EXPECT_EQ(deliver(again, alice, 4, "a"), "a");
    EXPECT_EQ(deliver(again, alice, 5, "b"), "b");
    // There is one entry for each sender: finishing attempt 5 replaced attempt 4, whose repeat is
    // now refused like any unknown bit.
    play(again, {{bit(alice, 4, 13, 0), busy(alice, 4, 13)},
                 {bit(alice, 5, 13, 0), ack(alice, 5, 13, ack_route::memory)}});
}

// An empty message ends at bit 6. Alice finishes at 0 ms and bob at 10 ms, in slots 0 and 1, and
// each entry lasts give_up_after from its last answer.
TEST(AckServerRules, FinishedMessagesAreForgottenAtExitOrAfterGiveUp)
{
    t_ack_server server{};
    deliver(server, alice, 4, "", milliseconds{0});
    deliver(server, bob, 4, "", milliseconds{10});
    milliseconds const give_up = give_up_after;
    // The rules ask to be woken for the earliest expiry, here alice's.
    EXPECT_EQ(ack_server_rules(server, report(kind::tick)).wake_by, at(give_up));
    // A repeat answered keeps the memory as long again.
    play(server, {{bit(bob, 4, 6, 0, give_up), ack(bob, 4, 6, ack_route::memory)}});
    t_ack_directions const expired = ack_server_rules(server, report(kind::tick, give_up));
    EXPECT_TRUE(expired.forget[0]);
    EXPECT_FALSE(expired.forget[1]);
    // Bob was last answered at give_up, so his entry lasts until twice that.
    EXPECT_EQ(expired.wake_by, at(give_up * 2));
    t_ack_directions const gone =
        ack_server_rules(server, report(kind::sender_exited, give_up, bob));
    EXPECT_TRUE(gone.forget[1]);
    // With no session and nothing remembered there is nothing to wait for, which the rules show as
    // the latest possible time.
    EXPECT_EQ(gone.wake_by, ack_clock::time_point::max());
    play(server, {{bit(alice, 4, 6, 0, give_up), busy(alice, 4, 6)},
                  {bit(bob, 4, 6, 0, give_up), busy(bob, 4, 6)}});
}

// With every slot taken, the entry answered longest ago gives way.
TEST(AckServerRules, AFullMemoryGivesUpTheOldestEntry)
{
    t_ack_server server{};
    // Fills the slots in order, sender 1000 + i finishing at i milliseconds, so slot 0 starts as
    // the oldest.
    for (std::size_t i = 0; i < finished_memory; i++)
        deliver(server, static_cast<pid_t>(1000 + i), 1, "", milliseconds{static_cast<long>(i)});
    // The first sender's repeat makes the second one the oldest.
    play(server, {{bit(1000, 1, 6, 0, milliseconds{100}), ack(1000, 1, 6, ack_route::memory)}});
    deliver(server, alice, 1, "", milliseconds{200});
    // Slot 0 was answered at 100 ms and slot 1 at 1 ms, so alice takes slot 1 and sender 1001 is
    // forgotten, while 1000 is still answered.
    EXPECT_EQ(server.finished[1].sender, alice);
    play(server, {{bit(1001, 1, 6, 0, milliseconds{200}), busy(1001, 1, 6)},
                  {bit(1000, 1, 6, 0, milliseconds{200}), ack(1000, 1, 6, ack_route::memory)}});
}

// A session ends unprinted when its sender goes quiet or exits, and a line
// or text that the loop failed on is never acknowledged.
TEST(AckServerRules, SessionsThatEndWithoutALine)
{
    milliseconds const quiet = resync_pause;
    struct row {
        const char *how;
        std::vector<step> steps;
    };
    // The seven bits of 'a', 1100001, which leave the loop holding a character that it has not yet
    // reported on.
    std::vector<step> const a_character = {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
                                           {bit(alice, 3, 1, 1), ack(alice, 3, 1)},
                                           {bit(alice, 3, 2, 0), ack(alice, 3, 2)},
                                           {bit(alice, 3, 3, 0), ack(alice, 3, 3)},
                                           {bit(alice, 3, 4, 0), ack(alice, 3, 4)},
                                           {bit(alice, 3, 5, 0), ack(alice, 3, 5)},
                                           {bit(alice, 3, 6, 1), ready('a')}};
    // Puts the given steps after a copy of that start, so a_character itself stays unchanged for
    // the next row.
    auto after_a = [&](std::vector<step> more) {
        std::vector<step> steps = a_character;
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    // In the silence row a repeat of bit 0 arrives at 100 ms. It is not counted, yet it starts the
    // pause anew: the session outlives quiet + 99 ms and closes at quiet + 100 ms. In the third
    // row neither the silence nor the exit is acted on while the character is with the loop, and
    // the report that it was taken is still acknowledged.
    const row rows[] = {
        {"silence for resync_pause",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {report(kind::tick, quiet - milliseconds{1}), nothing()},
          {bit(alice, 3, 0, 1, milliseconds{100}), ack(alice, 3, 0)},
          {report(kind::tick, quiet + milliseconds{99}), nothing()},
          {report(kind::tick, quiet + milliseconds{100}), drops(nothing(), change::close)},
          {bit(alice, 3, 1, 1, quiet + milliseconds{100}), busy(alice, 3, 1)}}},
        {"the sender exits",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {report(kind::sender_exited, milliseconds{0}, bob), nothing()},
          {report(kind::sender_exited, milliseconds{0}, alice), drops(nothing(), change::close)},
          {bit(bob, 1, 0, 1), opens(ack(bob, 1, 0))}}},
        {"no silence or exit ends a session while the loop holds its character",
         after_a({{report(kind::tick, quiet * 2), nothing()},
                  {report(kind::sender_exited, quiet * 2, alice), nothing()},
                  {report(kind::character_taken, quiet * 2), ack(alice, 3, 6)}})},
        {"the text is lost to a failed allocation",
         after_a({{report(kind::text_lost), drops(nothing(), change::close)},
                  {bit(alice, 3, 6, 1), busy(alice, 3, 6)}})},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.how);
        t_ack_server server{};
        play(server, r.steps);
    }
    t_ack_server server{};
    std::vector<step> steps;
    for (std::uint32_t k = 0; k < 7; k++)
        steps.push_back({bit(alice, 3, k, 0), k == 0  ? opens(ack(alice, 3, 0))
                                              : k < 6 ? ack(alice, 3, k)
                                                      : ready('\0')});
    // Built by hand because drops() would also expect the text to be dropped, and a failed line
    // asks only for the session to close.
    expected closes = nothing();
    closes.session = change::close;
    steps.push_back({report(kind::line_failed), closes});
    // The failed message was not remembered, so a repeat of its final bit is refused rather than
    // acknowledged.
    steps.push_back({bit(alice, 3, 6, 0), busy(alice, 3, 6)});
    play(server, steps);
}

// Senders that break the rules get exactly the rules' answers, and nothing
// they send reaches another sender's line.
TEST(AckServerRules, MisbehavingSenders)
{
    struct row {
        const char *how;
        std::vector<step> steps;
    };
    // In the mid-character restart, attempt 3 leaves two 1 bits behind and attempt 8 sends
    // 0000001. Only if the old bits are gone does '\x01' come out at bit 6. In the row after it
    // the loop still holds a character, so neither bit 0 nor bit 3 of the new attempt may disturb
    // the session, and the ack still goes to attempt 3.
    const row rows[] = {
        {"a second process sends the session's attempt and numbers",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(bob, 3, 1, 1), busy(bob, 3, 1)},
          {bit(bob, 3, 0, 1), busy(bob, 3, 0)},
          {bit(alice, 3, 1, 1), ack(alice, 3, 1)}}},
        {"a restart mid-character drops what the old attempt held",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(alice, 3, 1, 1), ack(alice, 3, 1)},
          {bit(alice, 8, 0, 0), drops(ack(alice, 8, 0))},
          {bit(alice, 8, 1, 0), ack(alice, 8, 1)},
          {bit(alice, 8, 2, 0), ack(alice, 8, 2)},
          {bit(alice, 8, 3, 0), ack(alice, 8, 3)},
          {bit(alice, 8, 4, 0), ack(alice, 8, 4)},
          {bit(alice, 8, 5, 0), ack(alice, 8, 5)},
          {bit(alice, 8, 6, 1), ready('\x01')}}},
        {"a restart while the loop holds the old attempt's character is busy",
         {{bit(alice, 3, 0, 0), opens(ack(alice, 3, 0))},
          {bit(alice, 3, 1, 0), ack(alice, 3, 1)},
          {bit(alice, 3, 2, 0), ack(alice, 3, 2)},
          {bit(alice, 3, 3, 0), ack(alice, 3, 3)},
          {bit(alice, 3, 4, 0), ack(alice, 3, 4)},
          {bit(alice, 3, 5, 0), ack(alice, 3, 5)},
          {bit(alice, 3, 6, 1), ready('\x01')},
          {bit(alice, 8, 0, 0), busy(alice, 8, 0)},
          {bit(alice, 8, 3, 0), busy(alice, 8, 3)},
          {report(kind::character_taken), ack(alice, 3, 6)}}},
        {"a skip never moves the count",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(alice, 3, 2, 1), ack(alice, 3, 0)},
          {bit(alice, 3, 900000, 1), ack(alice, 3, 0)},
          {bit(alice, 3, 1, 0), ack(alice, 3, 1)}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.how);
        t_ack_server server{};
        play(server, r.steps);
    }
}

} // namespace
