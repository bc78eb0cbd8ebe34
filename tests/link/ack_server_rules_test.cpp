// The server's rules of the acknowledged link, fed one event at a time: each
// step is an event and what the rules must answer to it.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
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

ack_clock::time_point at(milliseconds since_start)
{
    return ack_clock::time_point{since_start};
}

t_ack_server_event bit(pid_t sender, std::uint32_t attempt, std::uint32_t number, int value,
                       milliseconds now = milliseconds{0}, mark_layout layout = mark_layout::first)
{
    t_ack_server_event event{};
    event.kind = kind::marked_bit;
    event.now = at(now);
    event.sender = sender;
    event.bit = value;
    event.layout = layout;
    event.width = bits_per_character;
    event.attempt = attempt;
    event.number = number;
    return event;
}

t_ack_server_event in_second_layout(t_ack_server_event event)
{
    event.layout = mark_layout::second;
    return event;
}

t_ack_server_event plain_running(t_ack_server_event event)
{
    event.plain_in_progress = true;
    return event;
}

t_ack_server_event report(kind what, milliseconds now = milliseconds{0}, pid_t sender = 0)
{
    t_ack_server_event event{};
    event.kind = what;
    event.now = at(now);
    event.sender = sender;
    event.width = bits_per_character;
    return event;
}

t_ack_server_event failed_reply(pid_t sender, ack_route route)
{
    t_ack_server_event event = report(kind::reply_failed, milliseconds{0}, sender);
    event.route = route;
    return event;
}

// What one event must lead to; ready is -1 for no character.
struct expected {
    bool due = false;
    mark_kind reply = mark_kind::ack;
    pid_t to = 0;
    std::uint32_t attempt = 0;
    std::uint32_t number = 0;
    ack_route route = ack_route::session;
    mark_layout layout = mark_layout::first;
    change session = change::none;
    bool drop_text = false;
    int ready = -1;
    bool end_plain = false;
    std::size_t slot = 0; // route line
    ack_line_change line = ack_line_change::none;
    std::size_t line_slot = 0; // line join or leave, session from_line
    bool keep_alive = false;
};

expected ack(pid_t to, std::uint32_t attempt, std::uint32_t number,
             ack_route route = ack_route::session)
{
    return {true, mark_kind::ack, to, attempt, number, route};
}

// busy goes through a pidfd opened for it, unless its sender has the session.
expected busy(pid_t to, std::uint32_t attempt, std::uint32_t number,
              ack_route route = ack_route::fresh)
{
    return {true, mark_kind::busy, to, attempt, number, route};
}

expected refused(pid_t to, std::uint32_t attempt, std::uint32_t number,
                 ack_route route = ack_route::session)
{
    return {true, mark_kind::refused, to, attempt, number, route};
}

expected nothing()
{
    return {};
}

expected ready(unsigned char c)
{
    expected e{};
    e.ready = c;
    return e;
}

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

expected drops(expected e, change session = change::none)
{
    e.drop_text = true;
    e.session = session;
    return e;
}

expected ends_plain(expected e)
{
    e.end_plain = true;
    return e;
}

struct step {
    t_ack_server_event event;
    expected want;
};

// Whether directions close the pidfd of memory slot slot.
bool forgets(const t_ack_directions &directions, std::size_t slot)
{
    return std::find(directions.forget, directions.forget + directions.forgets, slot) !=
           directions.forget + directions.forgets;
}

void check(const t_ack_directions &got, const expected &want, std::size_t index)
{
    SCOPED_TRACE(testing::Message() << "step " << index);
    EXPECT_EQ(got.reply.due, want.due);
    if (want.due) {
        EXPECT_EQ(got.reply.kind, want.reply);
        EXPECT_EQ(got.reply.to, want.to);
        EXPECT_EQ(got.reply.attempt, want.attempt);
        EXPECT_EQ(got.reply.number, want.number);
        EXPECT_EQ(got.reply.route, want.route);
        EXPECT_EQ(got.reply.layout, want.layout);
    }
    if (want.due && want.route == ack_route::line) {
        EXPECT_EQ(got.reply.slot, want.slot);
    }
    EXPECT_EQ(got.session, want.session);
    EXPECT_EQ(got.line, want.line);
    if (want.line != ack_line_change::none || want.session == change::from_line) {
        EXPECT_EQ(got.line_slot, want.line_slot);
    }
    EXPECT_EQ(got.keep_alive, want.keep_alive);
    EXPECT_EQ(got.drop_text, want.drop_text);
    EXPECT_EQ(got.end_plain, want.end_plain);
    EXPECT_EQ(got.ready, want.ready >= 0);
    if (want.ready >= 0) {
        EXPECT_EQ(got.character, want.ready);
    }
}

void play(t_ack_server &server, const std::vector<step> &steps)
{
    for (std::size_t i = 0; i < steps.size(); i++)
        check(ack_server_rules(server, steps[i].event), steps[i].want, i);
}

// Steps that tell one story, named by how it goes.
struct story {
    const char *how;
    std::vector<step> steps;
};

// Plays each story on a server of its own, set up by prepare.
void play_each(const std::vector<story> &stories,
               const std::function<void(t_ack_server &)> &prepare = {})
{
    for (const story &s : stories) {
        SCOPED_TRACE(s.how);
        t_ack_server server{};
        if (prepare)
            prepare(server);
        play(server, s.steps);
    }
}

// The expected answer in layout.
expected in_layout(expected e, mark_layout layout)
{
    e.layout = layout;
    return e;
}

expected in_second_layout(expected e)
{
    return in_layout(e, mark_layout::second);
}

// The whole well-behaved exchange of one message in layout: every bit
// acknowledged at once but a character's last, which the loop's report
// answers, each reply in the layout of the bits. Returns the line printed,
// and leaves the sender remembered.
std::string deliver(t_ack_server &server, pid_t sender, std::uint32_t attempt,
                    const std::string &text, milliseconds now = milliseconds{0},
                    mark_layout layout = mark_layout::first,
                    std::uint32_t width = bits_per_character)
{
    std::string const bits = bits_of(text, width);
    std::string line;
    for (std::uint32_t k = 0; k < bits.size(); k++) {
        t_ack_server_event event = bit(sender, attempt, k, bits[k] == '1' ? 1 : 0, now, layout);
        event.width = width;
        t_ack_directions const got = ack_server_rules(server, event);
        if (k % width != width - 1) {
            check(got,
                  in_layout(k == 0 ? opens(ack(sender, attempt, 0)) : ack(sender, attempt, k),
                            layout),
                  k);
            continue;
        }
        EXPECT_TRUE(got.ready && !got.reply.due) << k;
        if (got.character == '\0') {
            t_ack_directions const done = ack_server_rules(server, report(kind::line_written, now));
            check(done, in_layout(remembers(ack(sender, attempt, k, ack_route::memory)), layout),
                  k);
            break;
        }
        line += static_cast<char>(got.character);
        check(ack_server_rules(server, report(kind::character_taken, now)),
              in_layout(ack(sender, attempt, k), layout), k);
    }
    return line;
}

TEST(AckServerRules, AssemblesEveryCharacterAndTheTerminator)
{
    std::string all;
    for (int c = 1; c < 128; c++)
        all += static_cast<char>(c);
    for (mark_layout layout : {mark_layout::first, mark_layout::second})
        for (const std::string &text : {std::string{"hi"}, std::string{}, all}) {
            t_ack_server server{};
            EXPECT_EQ(deliver(server, alice, 5, text, milliseconds{0}, layout), text);
            EXPECT_FALSE(server.session.open);
        }
}

// The rules one by one, each from the state a few steps build.
TEST(AckServerRules, EachRuleInItsOrder)
{
    play_each({
        {"6: bit 0 with nothing in progress opens a session",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))}}},
        {"1: the next bit is counted and acknowledged",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))}, {bit(alice, 3, 1, 0), ack(alice, 3, 1)}}},
        {"1: a repeat is answered with the highest bit held, and not counted",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(alice, 3, 1, 0), ack(alice, 3, 1)},
          {bit(alice, 3, 1, 1), ack(alice, 3, 1)},
          {bit(alice, 3, 0, 1), ack(alice, 3, 1)}}},
        {"1: a bit beyond the next is answered with the highest held",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))}, {bit(alice, 3, 4, 1), ack(alice, 3, 0)}}},
        {"1: the session's sender starts again under a new attempt",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(alice, 3, 1, 0), ack(alice, 3, 1)},
          {bit(alice, 9, 0, 1), drops(ack(alice, 9, 0))},
          {bit(alice, 9, 1, 0), ack(alice, 9, 1)},
          {bit(alice, 3, 2, 0), drops(busy(alice, 3, 2), change::close)}}},
        {"5: another sender during a session is busy",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(bob, 3, 0, 1), busy(bob, 3, 0)},
          {bit(bob, 3, 1, 1), busy(bob, 3, 1)},
          {bit(alice, 3, 1, 1), ack(alice, 3, 1)}}},
        {"5: a plain message in progress makes a marked bit busy",
         {{plain_running(bit(alice, 3, 0, 1)), busy(alice, 3, 0)}}},
        {"7: a bit past 0 with nothing in progress is busy",
         {{bit(alice, 3, 5, 1), busy(alice, 3, 5)}}},
        {"1: the session's sender under another attempt past bit 0 gave it up",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(alice, 4, 7, 1), drops(busy(alice, 4, 7), change::close)},
          {bit(bob, 1, 0, 1), opens(ack(bob, 1, 0))}}},
    });
}

// A character's last bit waits for the loop, and the next character's first
// is not counted before it: a plain-paced sender that outruns the loop
// repeats its bits until the loop has taken the character.
TEST(AckServerRules, APlainPacedSenderCannotOutrunTheLoop)
{
    t_ack_server server{};
    std::string const bits = bits_of_char('A') + bits_of_char('B');
    std::vector<step> steps{{bit(alice, 2, 0, 1), opens(ack(alice, 2, 0))}};
    for (std::uint32_t k = 1; k < 6; k++)
        steps.push_back({bit(alice, 2, k, bits[k] - '0'), ack(alice, 2, k)});
    steps.push_back({bit(alice, 2, 6, 1), ready('A')});
    // The rest of the character comes before the loop has taken A: none of it
    // is counted, and nothing is answered while A is with the loop.
    for (std::uint32_t k = 7; k < 14; k++)
        steps.push_back({bit(alice, 2, k, bits[k] - '0'), nothing()});
    steps.push_back({report(kind::character_taken), ack(alice, 2, 6)});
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
    steps.push_back({bit(alice, 2, 6, 0), ready('\0')});
    steps.push_back({bit(alice, 2, 6, 0), nothing()});
    steps.push_back({bit(bob, 7, 0, 0), busy(bob, 7, 0)});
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
    play(again, {{bit(alice, 4, 13, 0), busy(alice, 4, 13)},
                 {bit(alice, 5, 13, 0), ack(alice, 5, 13, ack_route::memory)}});
}

TEST(AckServerRules, FinishedMessagesAreForgottenAtExitOrAfterGiveUp)
{
    t_ack_server server{};
    deliver(server, alice, 4, "", milliseconds{0});
    deliver(server, bob, 4, "", milliseconds{10});
    milliseconds const give_up = give_up_after;
    EXPECT_EQ(ack_server_rules(server, report(kind::tick)).wake_by, at(give_up));
    // A repeat answered keeps the memory as long again.
    play(server, {{bit(bob, 4, 6, 0, give_up), ack(bob, 4, 6, ack_route::memory)}});
    t_ack_directions const expired = ack_server_rules(server, report(kind::tick, give_up));
    EXPECT_TRUE(forgets(expired, 0));
    EXPECT_FALSE(forgets(expired, 1));
    EXPECT_EQ(expired.wake_by, at(give_up * 2));
    t_ack_directions const gone =
        ack_server_rules(server, report(kind::sender_exited, give_up, bob));
    EXPECT_TRUE(forgets(gone, 1));
    EXPECT_EQ(gone.wake_by, ack_clock::time_point::max());
    play(server, {{bit(alice, 4, 6, 0, give_up), busy(alice, 4, 6)},
                  {bit(bob, 4, 6, 0, give_up), busy(bob, 4, 6)}});
}

// With every slot taken, the entry answered longest ago gives way.
TEST(AckServerRules, AFullMemoryGivesUpTheOldestEntry)
{
    t_ack_server server{};
    for (std::size_t i = 0; i < finished_memory; i++)
        deliver(server, static_cast<pid_t>(1000 + i), 1, "", milliseconds{static_cast<long>(i)});
    // The first sender's repeat makes the second one the oldest.
    play(server, {{bit(1000, 1, 6, 0, milliseconds{100}), ack(1000, 1, 6, ack_route::memory)}});
    deliver(server, alice, 1, "", milliseconds{200});
    EXPECT_EQ(server.finished[1].sender, alice);
    play(server, {{bit(1001, 1, 6, 0, milliseconds{200}), busy(1001, 1, 6)},
                  {bit(1000, 1, 6, 0, milliseconds{200}), ack(1000, 1, 6, ack_route::memory)}});
}

// A session ends unprinted when its sender goes quiet or exits, and a line
// or text that the loop failed on is never acknowledged.
TEST(AckServerRules, SessionsThatEndWithoutALine)
{
    milliseconds const quiet = resync_pause;
    std::vector<step> const a_character = {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
                                           {bit(alice, 3, 1, 1), ack(alice, 3, 1)},
                                           {bit(alice, 3, 2, 0), ack(alice, 3, 2)},
                                           {bit(alice, 3, 3, 0), ack(alice, 3, 3)},
                                           {bit(alice, 3, 4, 0), ack(alice, 3, 4)},
                                           {bit(alice, 3, 5, 0), ack(alice, 3, 5)},
                                           {bit(alice, 3, 6, 1), ready('a')}};
    auto after_a = [&](std::vector<step> more) {
        std::vector<step> steps = a_character;
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    play_each({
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
    });
    t_ack_server server{};
    std::vector<step> steps;
    for (std::uint32_t k = 0; k < 7; k++)
        steps.push_back({bit(alice, 3, k, 0), k == 0  ? opens(ack(alice, 3, 0))
                                              : k < 6 ? ack(alice, 3, k)
                                                      : ready('\0')});
    expected closes = nothing();
    closes.session = change::close;
    steps.push_back({report(kind::line_failed), closes});
    steps.push_back({bit(alice, 3, 6, 0), busy(alice, 3, 6)});
    play(server, steps);
}

// Senders that break the rules get exactly the rules' answers, and nothing
// they send reaches another sender's line.
TEST(AckServerRules, MisbehavingSenders)
{
    play_each({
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
          {bit(alice, 8, 0, 0), busy(alice, 8, 0, ack_route::session)},
          {bit(alice, 8, 3, 0), busy(alice, 8, 3, ack_route::session)},
          {report(kind::character_taken), ack(alice, 3, 6)}}},
        {"a skip never moves the count",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(alice, 3, 2, 1), ack(alice, 3, 0)},
          {bit(alice, 3, 900000, 1), ack(alice, 3, 0)},
          {bit(alice, 3, 1, 0), ack(alice, 3, 1)}}},
    });
}

// A bit claiming the server's own pid, or pid 0 (a sender the kernel did
// not name), is no one's: no reply, and nothing changes, whatever runs.
TEST(AckServerRules, NobodyAnswersItselfOrPidZero)
{
    constexpr pid_t self = 777;
    play_each(
        {
            {"bit 0 from itself opens nothing",
             {{bit(self, 3, 0, 1), nothing()}, {bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))}}},
            {"bit 0 from pid 0 opens nothing",
             {{bit(0, 3, 0, 1), nothing()}, {bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))}}},
            {"during a session: no busy, and the session goes on",
             {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
              {bit(self, 3, 1, 1), nothing()},
              {bit(0, 3, 1, 1), nothing()},
              {bit(self, 3, 0, 1), nothing()},
              {bit(alice, 3, 1, 1), ack(alice, 3, 1)}}},
            {"a plain message in progress: no busy either",
             {{plain_running(bit(self, 3, 0, 1)), nothing()},
              {plain_running(bit(0, 3, 0, 1)), nothing()}}},
            {"a repeat of a finished message's last bit from itself",
             {{bit(self, 4, 6, 0), nothing()}, {in_second_layout(bit(self, 4, 6, 0)), nothing()}}},
        },
        [](t_ack_server &server) { server.self = self; });
    // Not even its own finished message answers it: it never had one, and
    // the session's heard stands still.
    t_ack_server server{};
    server.self = self;
    play(server, {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))}});
    play(server, {{bit(self, 3, 1, 1, milliseconds{150}), nothing()}});
    EXPECT_EQ(server.session.heard, at(milliseconds{0}));
}

// A bit matches a session or a finished message only in its layout and
// width: a second-layout bit with a first-layout session's numbers is another
// attempt, and a finished message answers only the layout it came in.
TEST(AckServerRules, ABitOfAnotherLayoutOrWidthNeverMatches)
{
    t_ack_server_event eight_bits = bit(alice, 3, 1, 1);
    eight_bits.width = 8;
    play_each({
        {"the session's attempt and next number in the other layout give the session up",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {in_second_layout(bit(alice, 3, 1, 1)),
           drops(in_second_layout(busy(alice, 3, 1)), change::close)},
          {bit(alice, 3, 1, 1), busy(alice, 3, 1)}}},
        {"bit 0 in the other layout starts the attempt again in that layout",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(alice, 3, 1, 1), ack(alice, 3, 1)},
          {in_second_layout(bit(alice, 3, 0, 1)), drops(in_second_layout(ack(alice, 3, 0)))},
          {in_second_layout(bit(alice, 3, 1, 0)), in_second_layout(ack(alice, 3, 1))},
          {bit(alice, 3, 2, 0), drops(busy(alice, 3, 2), change::close)}}},
        {"another width is another attempt",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {eight_bits, drops(busy(alice, 3, 1), change::close)}}},
        {"a second-layout session answers in its layout",
         {{in_second_layout(bit(alice, 3, 0, 1)), opens(in_second_layout(ack(alice, 3, 0)))},
          {bit(bob, 3, 0, 1), busy(bob, 3, 0)},
          {in_second_layout(bit(bob, 3, 0, 1)), in_second_layout(busy(bob, 3, 0))}}},
    });
    t_ack_server server{};
    EXPECT_EQ(deliver(server, alice, 4, ""), "");
    play(server, {{in_second_layout(bit(alice, 4, 6, 0)), in_second_layout(busy(alice, 4, 6))},
                  {bit(alice, 4, 6, 0), ack(alice, 4, 6, ack_route::memory)}});
    t_ack_server second{};
    EXPECT_EQ(deliver(second, alice, 4, "", milliseconds{0}, mark_layout::second), "");
    play(second, {{bit(alice, 4, 6, 0), busy(alice, 4, 6)},
                  {in_second_layout(bit(alice, 4, 6, 0)),
                   in_second_layout(ack(alice, 4, 6, ack_route::memory))}});
}

// A plain message ends after resync_pause without a plain signal, counted by
// note_plain_signals alone: marked bits, and the loop's turns noting the same
// count, do not restart the silence.
TEST(AckServerRules, APlainMessageEndsBySilenceAlone)
{
    milliseconds const pause = resync_pause;
    t_ack_server server{};
    EXPECT_TRUE(note_plain_signals(server, 3, at(milliseconds{10})));
    EXPECT_FALSE(note_plain_signals(server, 3, at(milliseconds{150})));
    EXPECT_EQ(server.plain.heard, at(milliseconds{10}));

    t_ack_directions const waiting =
        ack_server_rules(server, plain_running(report(kind::tick, milliseconds{100})));
    EXPECT_FALSE(waiting.end_plain);
    EXPECT_EQ(waiting.wake_by, at(milliseconds{10} + pause));
    play(server,
         {{plain_running(bit(alice, 3, 0, 1, milliseconds{150})), busy(alice, 3, 0)},
          {plain_running(bit(alice, 3, 0, 1, milliseconds{205})), busy(alice, 3, 0)},
          {plain_running(report(kind::tick, pause + milliseconds{9})), nothing()},
          {plain_running(report(kind::tick, pause + milliseconds{10})), ends_plain(nothing())}});
    EXPECT_EQ(server.plain.heard, at(milliseconds{10}));

    // Once ended, nothing waits for it; a new count moves the silence.
    EXPECT_EQ(ack_server_rules(server, report(kind::tick, pause * 2)).wake_by,
              ack_clock::time_point::max());
    EXPECT_TRUE(note_plain_signals(server, 4, at(pause * 2)));
    play(server, {{plain_running(report(kind::tick, pause * 3 - milliseconds{1})), nothing()},
                  {plain_running(report(kind::tick, pause * 3)), ends_plain(nothing())},
                  {report(kind::tick, pause * 9), nothing()}});
    EXPECT_EQ(ack_server_rules(server, report(kind::tick, pause * 9)).wake_by,
              ack_clock::time_point::max());
}

// A sender that repeats one bit often enough never looks silent, but holds
// the server only give_up_after without a new bit counted; a counted bit or
// the loop's character_taken is progress.
TEST(AckServerRules, ASessionHeldWithoutProgressIsDropped)
{
    milliseconds const give_up = give_up_after;
    milliseconds const every{190};
    t_ack_server server{};
    std::vector<step> steps{{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))}};
    for (milliseconds t = every; t < give_up; t += every) {
        steps.push_back({bit(alice, 3, 0, 1, t), ack(alice, 3, 0)});
        steps.push_back({report(kind::tick, t + milliseconds{1}), nothing()});
    }
    steps.push_back({report(kind::tick, give_up - milliseconds{1}), nothing()});
    play(server, steps);
    EXPECT_EQ(ack_server_rules(server, report(kind::tick, give_up - milliseconds{1})).wake_by,
              at(give_up));
    play(server, {{report(kind::tick, give_up), drops(nothing(), change::close)},
                  {bit(bob, 1, 0, 1, give_up), opens(ack(bob, 1, 0))}});

    t_ack_server progressing{};
    std::string const bits = bits_of_char('a');
    steps = {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))}};
    for (std::uint32_t k = 1; k < 6; k++)
        steps.push_back({bit(alice, 3, k, bits[k] - '0', milliseconds{k * 150}), ack(alice, 3, k)});
    steps.push_back({bit(alice, 3, 6, 1, give_up - milliseconds{150}), ready('a')});
    steps.push_back({report(kind::character_taken, give_up - milliseconds{100}), ack(alice, 3, 6)});
    steps.push_back({bit(alice, 3, 6, 1, give_up + milliseconds{50}), ack(alice, 3, 6)});
    steps.push_back({report(kind::tick, give_up + milliseconds{100}), nothing()});
    steps.push_back({bit(alice, 3, 6, 1, give_up * 2 - milliseconds{150}), ack(alice, 3, 6)});
    steps.push_back(
        {report(kind::tick, give_up * 2 - milliseconds{100}), drops(nothing(), change::close)});
    play(progressing, steps);
}

// A text lost to a failed allocation: a second-layout sender is told refused
// of the bit that completed the character and remembered so, every repeat of
// the attempt refused again (a bit 0 still on its way must not open a session
// whose acks the sender would take before the refusal); a first-layout one
// hears nothing, and its repeat is answered busy: its layout has no refused.
TEST(AckServerRules, ALostTextIsRefusedInTheSecondLayoutOnly)
{
    for (mark_layout layout : {mark_layout::first, mark_layout::second}) {
        SCOPED_TRACE(layout == mark_layout::first ? "first layout" : "second layout");
        t_ack_server server{};
        std::string const bits = bits_of_char('a') + bits_of_char('b');
        std::vector<step> steps;
        for (std::uint32_t k = 0; k < 13; k++) {
            expected const want = k == 0   ? opens(ack(alice, 3, 0))
                                  : k == 6 ? ready('a')
                                           : ack(alice, 3, k);
            steps.push_back({bit(alice, 3, k, bits[k] - '0', milliseconds{0}, layout),
                             in_layout(want, layout)});
            if (k == 6)
                steps.push_back(
                    {report(kind::character_taken), in_layout(ack(alice, 3, 6), layout)});
        }
        steps.push_back({bit(alice, 3, 13, bits[13] - '0', milliseconds{0}, layout), ready('b')});
        bool const second = layout == mark_layout::second;
        expected const lost =
            second ? drops(in_second_layout(refused(alice, 3, 13, ack_route::memory)),
                           change::to_memory)
                   : drops(nothing(), change::close);
        steps.push_back({report(kind::text_lost), lost});
        for (std::uint32_t k : {13U, 0U}) {
            expected const repeat = second
                                        ? in_second_layout(refused(alice, 3, 13, ack_route::memory))
                                        : (k == 0 ? opens(ack(alice, 3, 0)) : busy(alice, 3, 13));
            steps.push_back({bit(alice, 3, k, 0, milliseconds{0}, layout), repeat});
        }
        play(server, steps);
    }
}

// A reply that could not be sent ends what it went for, unprinted and
// unanswered: the session, when it went through the session's pidfd, or
// the memory, when through a remembered one. A fresh one's loss changes
// nothing.
TEST(AckServerRules, AFailedReplyEndsWhatItWasFor)
{
    play_each({
        {"through the session's pidfd",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {bit(alice, 3, 1, 1), ack(alice, 3, 1)},
          {failed_reply(alice, ack_route::session), drops(nothing(), change::close)},
          {bit(alice, 3, 2, 1), busy(alice, 3, 2)},
          {bit(bob, 1, 0, 1), opens(ack(bob, 1, 0))}}},
        {"another sender's, or a fresh one",
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {failed_reply(bob, ack_route::session), nothing()},
          {failed_reply(bob, ack_route::fresh), nothing()},
          {failed_reply(alice, ack_route::fresh), nothing()},
          {failed_reply(alice, ack_route::memory), nothing()},
          {bit(alice, 3, 1, 1), ack(alice, 3, 1)}}},
    });
    t_ack_server server{};
    EXPECT_EQ(deliver(server, alice, 4, ""), "");
    EXPECT_EQ(deliver(server, bob, 4, ""), "");
    t_ack_directions const failed =
        ack_server_rules(server, failed_reply(alice, ack_route::memory));
    EXPECT_TRUE(forgets(failed, 0));
    EXPECT_FALSE(forgets(failed, 1));
    EXPECT_FALSE(failed.reply.due);
    play(server, {{bit(alice, 4, 6, 0), busy(alice, 4, 6)},
                  {bit(bob, 4, 6, 0), ack(bob, 4, 6, ack_route::memory)}});
}

// A sender the loop's check refuses has its new session undone, unanswered;
// the server is free for the next.
TEST(AckServerRules, ARefusedSenderHasNoSession)
{
    t_ack_server server{};
    play(server,
         {{bit(alice, 3, 0, 1), opens(ack(alice, 3, 0))},
          {report(kind::sender_refused, milliseconds{0}, bob), nothing()},
          {report(kind::sender_refused, milliseconds{0}, alice), drops(nothing(), change::close)},
          {bit(alice, 3, 1, 1), busy(alice, 3, 1)},
          {bit(bob, 1, 0, 1), opens(ack(bob, 1, 0))},
          {report(kind::sender_refused, milliseconds{0}, alice), nothing()},
          {bit(bob, 1, 1, 1), ack(bob, 1, 1)}});
    EXPECT_EQ(server.session.sender, bob);
}

// ---- The waiting line ----

constexpr pid_t dave = 404;

// A line reply, second layout, through line slot slot.
expected through_line(mark_kind what, pid_t to, std::uint32_t attempt, std::uint32_t number,
                      std::size_t slot)
{
    expected e{true, what, to, attempt, number, ack_route::line, mark_layout::second};
    e.slot = slot;
    return e;
}

expected wait_at(pid_t to, std::uint32_t attempt, std::uint32_t place, std::size_t slot)
{
    return through_line(mark_kind::wait, to, attempt, place, slot);
}

expected call(pid_t to, std::uint32_t attempt, std::size_t slot)
{
    return through_line(mark_kind::call, to, attempt, 0, slot);
}

expected joins(expected e, std::size_t slot)
{
    e.line = ack_line_change::join;
    e.line_slot = slot;
    return e;
}

expected leaves(expected e, std::size_t slot)
{
    e.line = ack_line_change::leave;
    e.line_slot = slot;
    return e;
}

expected from_line(expected e, std::size_t slot)
{
    e.session = change::from_line;
    e.line_slot = slot;
    return e;
}

expected keeps_alive(expected e)
{
    e.keep_alive = true;
    return e;
}

t_ack_server_event second(pid_t sender, std::uint32_t attempt, std::uint32_t number, int value,
                          milliseconds now = milliseconds{0})
{
    return bit(sender, attempt, number, value, now, mark_layout::second);
}

t_ack_server_event tick_at(milliseconds now)
{
    return report(kind::tick, now);
}

// A server with room for a hundred pidfds of senders.
void with_room(t_ack_server &server)
{
    server.room = 100;
}

// alice's session open; bob and carol then wait in line, in slots 0 and 1.
std::vector<step> two_waiting(std::vector<step> more)
{
    std::vector<step> steps = {
        {second(alice, 3, 0, 1), opens(in_second_layout(ack(alice, 3, 0)))},
        {second(bob, 4, 0, 1, milliseconds{1}), joins(wait_at(bob, 4, 1, 0), 0)},
        {second(carol, 5, 0, 0, milliseconds{2}), joins(wait_at(carol, 5, 2, 1), 1)},
    };
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// alice's session dropped by its silence at resync_pause: the server is free.
step alice_silent()
{
    return {tick_at(resync_pause), drops(call(bob, 4, 0), change::close)};
}

// Senders that find the server taken wait, first heard first served: each
// is told its place, and a bit 0 of a waiter whose wait was lost is told it
// again. A new session opens only for the head, called once the server is
// free, its pidfd taken from the line.
TEST(AckServerRules, TheLineServesInTheOrderFirstHeard)
{
    milliseconds const quiet = resync_pause;
    play_each(
        {
            {"each waits at its place, and a repeat of bit 0 is told it again",
             two_waiting(
                 {{second(bob, 6, 0, 1, milliseconds{3}), wait_at(bob, 6, 1, 0)},
                  {second(carol, 5, 0, 0, milliseconds{3}), wait_at(carol, 5, 2, 1)},
                  {second(alice, 3, 1, 1, milliseconds{4}), in_second_layout(ack(alice, 3, 1))}})},
            {"the head is called when the session ends, with the attempt last heard",
             two_waiting(
                 {{second(bob, 6, 0, 1, milliseconds{3}), wait_at(bob, 6, 1, 0)},
                  {tick_at(quiet), drops(call(bob, 6, 0), change::close)},
                  {second(carol, 5, 0, 0, quiet), wait_at(carol, 5, 2, 1)},
                  {second(bob, 6, 0, 1, quiet), from_line(in_second_layout(ack(bob, 6, 0)), 0)},
                  {tick_at(quiet + milliseconds{20}), nothing()},
                  {second(carol, 5, 0, 0, quiet), wait_at(carol, 5, 1, 1)}})},
            {"the called head's bit 0 opens its session under any attempt",
             two_waiting(
                 {alice_silent(),
                  {second(bob, 9, 0, 0, quiet), from_line(in_second_layout(ack(bob, 9, 0)), 0)},
                  {second(bob, 9, 1, 1, quiet), in_second_layout(ack(bob, 9, 1))}})},
            {"a new sender waits behind the line, even with the server free",
             two_waiting({alice_silent(),
                          {second(dave, 1, 0, 1, quiet), joins(wait_at(dave, 1, 3, 2), 2)}})},
            {"a sender of the first layout never waits, nor passes the line",
             two_waiting({{bit(dave, 1, 0, 1), busy(dave, 1, 0)},
                          alice_silent(),
                          {bit(dave, 1, 0, 1, quiet), busy(dave, 1, 0)}})},
            {"a waiter's bit other than 0 leaves the line, busy",
             two_waiting({{second(bob, 4, 1, 1),
                           leaves(in_second_layout(busy(bob, 4, 1, ack_route::line)), 0)},
                          {second(carol, 5, 0, 0), wait_at(carol, 5, 1, 1)},
                          {second(bob, 4, 0, 1), joins(wait_at(bob, 4, 2, 0), 0)}})},
            {"the next session follows the last at once",
             two_waiting(
                 {alice_silent(),
                  {second(bob, 4, 0, 1, quiet), from_line(in_second_layout(ack(bob, 4, 0)), 0)},
                  {report(kind::sender_exited, quiet, bob), drops(nothing(), change::close)},
                  {tick_at(quiet), call(carol, 5, 1)}})},
        },
        with_room);
    // A session that ends leaves a tick due at once for the head's call.
    t_ack_server server{};
    with_room(server);
    play(server, two_waiting({}));
    t_ack_directions const ended = ack_server_rules(server, tick_at(resync_pause));
    EXPECT_EQ(ended.wake_by, at(resync_pause) + call_repeat);
    t_ack_server free{};
    with_room(free);
    play(free, {{second(alice, 3, 0, 1), opens(in_second_layout(ack(alice, 3, 0)))},
                {second(bob, 4, 0, 1), joins(wait_at(bob, 4, 1, 0), 0)}});
    EXPECT_EQ(ack_server_rules(free, report(kind::sender_exited, milliseconds{1}, alice)).wake_by,
              ack_at_once);
}

// A waiter that exits, or whose pidfd cannot be had or used, leaves the line;
// a called head's turn passes on. A head that does not begin within
// resync_pause of its first call, the call repeated every call_repeat, loses
// its turn: told busy through its slot.
TEST(AckServerRules, AWaiterGoneOrStoppedGivesUpItsPlace)
{
    milliseconds const quiet = resync_pause;
    milliseconds const repeat = call_repeat;
    play_each(
        {
            {"a waiter that exits",
             two_waiting({{report(kind::sender_exited, milliseconds{3}, bob), leaves(nothing(), 0)},
                          {second(carol, 5, 0, 0, milliseconds{3}), wait_at(carol, 5, 1, 1)}})},
            {"the called head exits: the next is called at once",
             two_waiting({alice_silent(),
                          {report(kind::sender_exited, quiet, bob), leaves(nothing(), 0)},
                          {tick_at(quiet), call(carol, 5, 1)}})},
            {"a waiter refused by the check, or whose reply failed",
             two_waiting(
                 {{report(kind::sender_refused, milliseconds{3}, carol), leaves(nothing(), 1)},
                  {failed_reply(bob, ack_route::line), leaves(nothing(), 0)},
                  {second(dave, 1, 0, 1), joins(wait_at(dave, 1, 1, 0), 0)}})},
            {"a stopped head is called again, then loses its turn",
             two_waiting(
                 {alice_silent(),
                  {tick_at(quiet + repeat - milliseconds{1}), nothing()},
                  {tick_at(quiet + repeat), call(bob, 4, 0)},
                  {tick_at(quiet + repeat * 2), call(bob, 4, 0)},
                  {tick_at(quiet * 2 - milliseconds{1}), call(bob, 4, 0)},
                  {tick_at(quiet * 2), leaves(through_line(mark_kind::busy, bob, 4, 0, 0), 0)},
                  {tick_at(quiet * 2), call(carol, 5, 1)},
                  {second(bob, 4, 0, 1, quiet * 2), joins(wait_at(bob, 4, 2, 0), 0)}})},
        },
        with_room);
}

// The line waits for a plain message: no call while one is in progress, and
// one begun after the call takes it back; the head's bit 0 then waits again.
TEST(AckServerRules, APlainMessageKeepsTheLineWaiting)
{
    t_ack_server server{};
    with_room(server);
    play(server, {{plain_running(second(bob, 4, 0, 1)), joins(wait_at(bob, 4, 1, 0), 0)},
                  {plain_running(tick_at(milliseconds{10})), nothing()},
                  {tick_at(milliseconds{20}), call(bob, 4, 0)},
                  {plain_running(second(bob, 4, 0, 1, milliseconds{21})), wait_at(bob, 4, 1, 0)},
                  {plain_running(tick_at(milliseconds{40})), nothing()},
                  {tick_at(milliseconds{50}), call(bob, 4, 0)},
                  {second(bob, 4, 0, 1, milliseconds{51}),
                   from_line(in_second_layout(ack(bob, 4, 0)), 0)}});
    // The silence that ends a plain message calls the head in the same tick.
    t_ack_server silent{};
    with_room(silent);
    EXPECT_TRUE(note_plain_signals(silent, 3, at(milliseconds{0})));
    play(silent, {{plain_running(second(bob, 4, 0, 1)), joins(wait_at(bob, 4, 1, 0), 0)},
                  {plain_running(tick_at(resync_pause)), ends_plain(call(bob, 4, 0))}});
}

// Past the line's capacity, or the pidfds the room allows beside the
// memory's and a session's, a new sender is busy as it would be with no line.
TEST(AckServerRules, AFullLineIsBusyAsBefore)
{
    t_ack_server server{};
    server.room = 2;
    play(server, {{second(alice, 3, 0, 1), opens(in_second_layout(ack(alice, 3, 0)))},
                  {second(bob, 4, 0, 1), joins(wait_at(bob, 4, 1, 0), 0)},
                  {second(carol, 5, 0, 1), in_second_layout(busy(carol, 5, 0))}});
    t_ack_server remembering{};
    remembering.room = 2;
    EXPECT_EQ(deliver(remembering, dave, 1, "", milliseconds{0}, mark_layout::second), "");
    play(remembering, {{second(alice, 3, 0, 1), opens(in_second_layout(ack(alice, 3, 0)))},
                       {second(bob, 4, 0, 1), in_second_layout(busy(bob, 4, 0))}});

    auto full = std::make_unique<t_ack_server>();
    full->room = line_capacity * 4;
    play(*full, {{second(alice, 3, 0, 1), opens(in_second_layout(ack(alice, 3, 0)))}});
    for (std::size_t i = 0; i < line_capacity; i++) {
        auto const waiter = static_cast<pid_t>(1000 + i);
        auto const place = static_cast<std::uint32_t>(i + 1);
        t_ack_directions const got = ack_server_rules(*full, second(waiter, 1, 0, 1));
        ASSERT_EQ(got.reply.kind, mark_kind::wait);
        ASSERT_EQ(got.reply.number, place);
    }
    play(*full, {{second(bob, 4, 0, 1), in_second_layout(busy(bob, 4, 0))}});
}

// A keep-alive round every alive_every: alive to each waiter told nothing
// for alive_every by the round's time, the called head aside, so that each
// hears something between once and twice in two rounds.
TEST(AckServerRules, WaitersAreKeptAliveEveryRound)
{
    milliseconds const every = alive_every;
    // alice's repeats keep her session from looking silent.
    auto alice_at = [](milliseconds now) {
        return step{second(alice, 3, 0, 1, now), in_second_layout(ack(alice, 3, 0))};
    };
    t_ack_server server{};
    with_room(server);
    play(server,
         two_waiting({{second(dave, 1, 0, 1, milliseconds{300}), joins(wait_at(dave, 1, 3, 2), 2)},
                      alice_at(milliseconds{400})}));
    EXPECT_EQ(ack_server_rules(server, tick_at(milliseconds{400})).wake_by,
              at(milliseconds{1}) + every);
    // The round due at 501 ms, taken a little late: bob (told at 1 ms), not
    // carol (at 2) nor dave (at 300).
    t_ack_line const &line = server.line;
    play(server, {{tick_at(every + milliseconds{5}), keeps_alive(nothing())}});
    EXPECT_EQ(line.waiters[0].alive_round, line.round);
    EXPECT_NE(line.waiters[1].alive_round, line.round);
    EXPECT_NE(line.waiters[2].alive_round, line.round);
    // The next keeps the pace: at 1001 ms, all three.
    play(server, {alice_at(every * 2),
                  {tick_at(every * 2), nothing()},
                  {tick_at(every * 2 + milliseconds{1}), keeps_alive(nothing())}});
    for (std::size_t slot = 0; slot < 3; slot++)
        EXPECT_EQ(line.waiters[slot].alive_round, line.round) << slot;
    // A called head hears its calls instead.
    milliseconds const called = every * 3 - milliseconds{50};
    play(server, {alice_at(called - milliseconds{50}),
                  {report(kind::sender_exited, called, alice), drops(nothing(), change::close)},
                  {tick_at(called), call(bob, 4, 0)},
                  {tick_at(every * 3 + milliseconds{1}), keeps_alive(call(bob, 4, 0))}});
    EXPECT_NE(line.waiters[0].alive_round, line.round);
    EXPECT_EQ(line.waiters[1].alive_round, line.round);
}

// The memory's expired entries go in sweeps, forgets_most at most a tick:
// the rest at the next, due at once.
TEST(AckServerRules, ASweepForgetsAFewAtATime)
{
    t_ack_server server{};
    std::size_t const entries = forgets_most + 2;
    for (std::size_t i = 0; i < entries; i++)
        deliver(server, static_cast<pid_t>(1000 + i), 1, "");
    milliseconds const give_up = give_up_after;
    t_ack_directions const first = ack_server_rules(server, tick_at(give_up));
    EXPECT_EQ(first.forgets, forgets_most);
    EXPECT_EQ(first.wake_by, at(give_up));
    t_ack_directions const rest = ack_server_rules(server, tick_at(give_up));
    EXPECT_EQ(rest.forgets, entries - forgets_most);
    EXPECT_EQ(rest.wake_by, ack_clock::time_point::max());
    EXPECT_EQ(server.remembered, 0U);
}

// A sender's new session drops its finished message: its old repeats are no
// longer of the message in hand.
TEST(AckServerRules, ANewSessionDropsTheSendersMemory)
{
    t_ack_server server{};
    EXPECT_EQ(deliver(server, alice, 4, "a"), "a");
    t_ack_directions const opened = ack_server_rules(server, bit(alice, 5, 0, 1));
    EXPECT_EQ(opened.session, change::open);
    EXPECT_TRUE(forgets(opened, 0));
    EXPECT_EQ(server.remembered, 0U);
}

// A sender's next message that waits in line keeps its memory until its
// session opens from the line: meanwhile a bit of the remembered attempt is
// answered from the memory (why a later message never takes that attempt),
// and the session's opening forgets it. A repeat of the old final bit that
// comes after ends the new session, as any bit of nothing it holds: a
// back-off for the sender, never a line of the old message.
TEST(AckServerRules, ANextMessageFromTheLineDropsTheSendersMemory)
{
    t_ack_server server{};
    with_room(server);
    EXPECT_EQ(deliver(server, alice, 4, "a", milliseconds{0}, mark_layout::second), "a");
    milliseconds const quiet = resync_pause;
    play(server, {{second(bob, 3, 0, 1), opens(in_second_layout(ack(bob, 3, 0)))},
                  {second(alice, 5, 0, 1), joins(wait_at(alice, 5, 1, 0), 0)},
                  {second(alice, 4, 0, 1), in_second_layout(ack(alice, 4, 13, ack_route::memory))},
                  {tick_at(quiet), drops(call(alice, 5, 0), change::close)}});
    t_ack_directions const opened = ack_server_rules(server, second(alice, 5, 0, 1, quiet));
    check(opened, from_line(in_second_layout(ack(alice, 5, 0)), 0), 0);
    EXPECT_TRUE(forgets(opened, 0));
    EXPECT_EQ(server.remembered, 0U);
    check(ack_server_rules(server, second(alice, 4, 13, 0, quiet)),
          drops(in_second_layout(busy(alice, 4, 13)), change::close), 1);
}

// What the handler does with each signal it takes.
TEST(AckServerRules, TheHandlersVerdicts)
{
    using verdict = ack_verdict;
    int const first = encode_mark({mark_layout::first, mark_kind::bit, 7, 3, 9});
    int const second = encode_mark({mark_layout::second, mark_kind::bit, 7, 3, 9});
    int const eight = encode_mark({mark_layout::second, mark_kind::bit, 8, 3, 9});
    int const question = encode_mark({mark_layout::second, mark_kind::question, 8, 3, 0});
    int const reply = encode_mark({mark_layout::second, mark_kind::ack, 7, 3, 9});
    // A second-layout value toward the server of a kind the layout lacks.
    int const unknown = static_cast<int>(static_cast<std::uint32_t>(second) | 3U << 25);
    t_handler_view const idle = {true, false, false};
    t_handler_view const session = {true, true, false};
    t_handler_view const full = {true, false, true};
    t_handler_view const full_in_session = {true, true, true};
    t_handler_view const no_pidfds = {false, false, false};
    t_handler_view const no_pidfds_full = {false, false, true};
    struct row {
        const char *what;
        int sig;
        int code;
        pid_t pid;
        int value;
        t_handler_view view;
        verdict want;
    };
    const row rows[] = {
        {"a first-layout mark", SIGUSR1, SI_QUEUE, alice, first, idle, verdict::queue},
        {"a first-layout mark in a session", SIGUSR1, SI_QUEUE, alice, first, session,
         verdict::queue},
        {"a second-layout bit", SIGUSR1, SI_QUEUE, alice, second, idle, verdict::queue},
        {"an eight-bit bit", SIGUSR2, SI_QUEUE, alice, eight, idle, verdict::queue},
        {"a question on a user signal", SIGUSR1, SI_QUEUE, alice, question, idle, verdict::drop},
        {"a question", SIGURG, SI_QUEUE, alice, question, idle, verdict::queue},
        {"a question in a session", SIGURG, SI_QUEUE, alice, question, session, verdict::queue},
        {"a question, the queue full", SIGURG, SI_QUEUE, alice, question, full, verdict::drop},
        {"a bit on SIGURG", SIGURG, SI_QUEUE, alice, second, idle, verdict::drop},
        {"a first-layout mark on SIGURG", SIGURG, SI_QUEUE, alice, first, idle, verdict::drop},
        {"a reply on SIGURG", SIGURG, SI_QUEUE, alice, reply, idle, verdict::drop},
        {"a kill of SIGURG is never a bit", SIGURG, SI_USER, alice, 0, idle, verdict::drop},
        {"a kill of SIGURG from pid 0", SIGURG, SI_USER, 0, 0, idle, verdict::drop},
        {"no pidfds: a question is nothing", SIGURG, SI_QUEUE, alice, question, no_pidfds,
         verdict::drop},
        {"a mark from pid 0, for the rules to ignore", SIGUSR1, SI_QUEUE, 0, first, idle,
         verdict::queue},
        {"a mark, the queue full", SIGUSR1, SI_QUEUE, alice, first, full, verdict::drop},
        {"a second-layout bit, the queue full", SIGUSR1, SI_QUEUE, alice, second, full,
         verdict::drop},
        {"a mark in a session, the queue full", SIGUSR1, SI_QUEUE, alice, second, full_in_session,
         verdict::drop},
        {"a reply", SIGUSR1, SI_QUEUE, alice, reply, idle, verdict::drop},
        {"a reply in a session", SIGUSR1, SI_QUEUE, alice, reply, session, verdict::drop},
        {"a second-layout kind that does not exist", SIGUSR1, SI_QUEUE, alice, unknown, idle,
         verdict::drop},
        {"a queued value that is no mark", SIGUSR1, SI_QUEUE, alice, 7, idle, verdict::plain_bit},
        {"a queued value that is no mark, in a session", SIGUSR1, SI_QUEUE, alice, 7, session,
         verdict::drop},
        {"a kill", SIGUSR1, SI_USER, alice, 0, idle, verdict::plain_bit},
        {"a kill, the queue full: the record needs no queue", SIGUSR1, SI_USER, alice, 0, full,
         verdict::plain_bit},
        {"a kill in a session", SIGUSR1, SI_USER, alice, 0, session, verdict::drop},
        {"a kill carrying a mark's bits is still a kill", SIGUSR1, SI_USER, alice, first, idle,
         verdict::plain_bit},
        {"a tgkill", SIGUSR1, SI_TKILL, alice, 0, idle, verdict::plain_bit},
        {"a kill from pid 0", SIGUSR1, SI_USER, 0, 0, idle, verdict::unsure_plain},
        {"a kill from pid 0, the queue full", SIGUSR1, SI_USER, 0, 0, full, verdict::drop},
        {"a kill from pid 0 in a session", SIGUSR1, SI_USER, 0, 0, session, verdict::drop},
        {"a timer's signal", SIGUSR1, SI_TIMER, 0, 0, idle, verdict::plain_bit},
        {"no pidfds: a mark is plain", SIGUSR1, SI_QUEUE, alice, first, no_pidfds,
         verdict::plain_bit},
        {"no pidfds: a reply is plain", SIGUSR1, SI_QUEUE, alice, reply, no_pidfds,
         verdict::plain_bit},
        {"no pidfds: a kill from pid 0 is plain", SIGUSR1, SI_USER, 0, 0, no_pidfds,
         verdict::plain_bit},
        {"no pidfds: a mark is plain, the queue full", SIGUSR1, SI_QUEUE, alice, first,
         no_pidfds_full, verdict::plain_bit},
    };
    for (const row &r : rows)
        EXPECT_EQ(handler_verdict(r.sig, r.code, r.pid, r.value, r.view), r.want) << r.what;
}

// What the loop does with a plain signal whose sender the kernel did not
// name: at the queued-signal limit it may be a mark that lost its value.
TEST(AckServerRules, TheLoopsVerdictsOnAnUnsurePlainSignal)
{
    struct row {
        const char *what;
        bool session_open;
        bool below_queued_limit;
        ack_verdict want;
    };
    const row rows[] = {
        {"no session, below the limit", false, true, ack_verdict::plain_bit},
        {"no session, at the limit", false, false, ack_verdict::drop},
        {"a session opened since it was queued", true, true, ack_verdict::drop},
        {"a session, at the limit", true, false, ack_verdict::drop},
    };
    for (const row &r : rows)
        EXPECT_EQ(unsure_plain_verdict(r.session_open, r.below_queued_limit), r.want) << r.what;
}

// ---- Eight bits a character ----

// A bit of an eight-bit session: the second layout, width 8.
t_ack_server_event eight(pid_t sender, std::uint32_t attempt, std::uint32_t number, int value,
                         milliseconds now = milliseconds{0})
{
    t_ack_server_event event = second(sender, attempt, number, value, now);
    event.width = 8;
    return event;
}

t_ack_server_event question_from(pid_t sender, std::uint32_t attempt,
                                 milliseconds now = milliseconds{0})
{
    t_ack_server_event event = report(kind::question, now, sender);
    event.attempt = attempt;
    return event;
}

// The answer: eight_bits through a pidfd opened for it, the question's attempt.
expected answers(pid_t to, std::uint32_t attempt)
{
    return {true, mark_kind::eight_bits, to, attempt, 0, ack_route::fresh, mark_layout::second};
}

expected second_ack(pid_t to, std::uint32_t attempt, std::uint32_t number,
                    ack_route route = ack_route::session)
{
    return in_second_layout(ack(to, attempt, number, route));
}

expected second_busy(pid_t to, std::uint32_t attempt, std::uint32_t number,
                     ack_route route = ack_route::fresh)
{
    return in_second_layout(busy(to, attempt, number, route));
}

// Bits first to last of sender's eight-bit byte c under attempt, the last
// of them handing c to the loop.
std::vector<step> eight_bit_byte(pid_t sender, std::uint32_t attempt, unsigned char c,
                                 std::uint32_t first_number)
{
    std::string const bits = bits_of_char(static_cast<char>(c), 8);
    std::vector<step> steps;
    for (std::uint32_t k = 0; k < 8; k++) {
        std::uint32_t const number = first_number + k;
        expected want = k == 7 ? ready(c) : second_ack(sender, attempt, number);
        if (number == 0)
            want = opens(want);
        steps.push_back({eight(sender, attempt, number, bits[k] - '0'), want});
    }
    return steps;
}

std::vector<step> joined(std::vector<step> steps, const std::vector<step> &more)
{
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// A question is answered eight_bits, whoever asks and whatever runs, and
// changes nothing the server holds: no session opens or ends, no one joins
// or leaves the line, no memory is touched. Nobody answers itself or pid 0.
TEST(AckServerRules, AQuestionIsAnsweredAndChangesNothing)
{
    constexpr pid_t self = 777;
    play_each(
        {
            {"nothing runs: the answer alone",
             {{question_from(alice, 5), answers(alice, 5)},
              {question_from(alice, 5), answers(alice, 5)},
              {eight(alice, 5, 3, 1), second_busy(alice, 5, 3)},
              {eight(alice, 5, 0, 1), opens(second_ack(alice, 5, 0))}}},
            {"a plain message runs", {{plain_running(question_from(alice, 2)), answers(alice, 2)}}},
            {"another's session runs",
             {{second(alice, 3, 0, 1), opens(second_ack(alice, 3, 0))},
              {question_from(bob, 9, milliseconds{150}), answers(bob, 9)},
              {second(alice, 3, 1, 1, milliseconds{150}), second_ack(alice, 3, 1)},
              {eight(bob, 9, 0, 1), joins(wait_at(bob, 9, 1, 0), 0)}}},
            {"the session's own sender asks, of its attempt or another",
             {{second(alice, 3, 0, 1), opens(second_ack(alice, 3, 0))},
              {question_from(alice, 3), answers(alice, 3)},
              {question_from(alice, 8), answers(alice, 8)},
              {second(alice, 3, 1, 1), second_ack(alice, 3, 1)}}},
            {"waiters ask",
             two_waiting({{question_from(carol, 1, milliseconds{3}), answers(carol, 1)},
                          {question_from(bob, 4, milliseconds{3}), answers(bob, 4)},
                          {question_from(dave, 2, milliseconds{3}), answers(dave, 2)},
                          alice_silent(),
                          {second(carol, 5, 0, 0, resync_pause), wait_at(carol, 5, 2, 1)}})},
            {"from itself or pid 0: nothing",
             {{question_from(self, 5), nothing()},
              {question_from(0, 5), nothing()},
              {second(alice, 3, 0, 1), opens(second_ack(alice, 3, 0))},
              {question_from(self, 3), nothing()},
              {question_from(0, 3), nothing()}}},
        },
        [](t_ack_server &server) {
            with_room(server);
            server.self = self;
        });
    // The session's clocks stand still, and a finished message stays.
    t_ack_server server{};
    with_room(server);
    EXPECT_EQ(deliver(server, alice, 4, "a", milliseconds{0}, mark_layout::second), "a");
    play(server, {{second(bob, 3, 0, 1), opens(second_ack(bob, 3, 0))}});
    play(server, {{question_from(alice, 4, milliseconds{150}), answers(alice, 4)},
                  {question_from(bob, 3, milliseconds{150}), answers(bob, 3)}});
    EXPECT_EQ(server.session.heard, at(milliseconds{0}));
    EXPECT_EQ(server.session.next, 1U);
    EXPECT_EQ(server.remembered, 1U);
    EXPECT_EQ(server.line.count, 0U);
    play(server, {{second(alice, 4, 13, 0, milliseconds{150}),
                   second_ack(alice, 4, 13, ack_route::memory)}});
}

// An eight-bit session takes every byte, those of 0x80 and above as they
// are, and ends at eight zero bits: seven of them and a 1 are the byte 1.
TEST(AckServerRules, AnEightBitSessionAssemblesEveryByte)
{
    std::string all;
    for (int c = 1; c < 256; c++)
        all += static_cast<char>(c);
    for (const std::string &text : {all, std::string{"\xC3\xA9t\xC3\xA9"}, std::string{"\x80"},
                                    std::string{"\xFF"}, std::string{}}) {
        t_ack_server server{};
        EXPECT_EQ(deliver(server, alice, 5, text, milliseconds{0}, mark_layout::second, 8), text);
        EXPECT_FALSE(server.session.open);
    }
    t_ack_server server{};
    std::vector<step> steps = eight_bit_byte(alice, 2, 0xE9, 0);
    steps.push_back({report(kind::character_taken), second_ack(alice, 2, 7)});
    std::vector<step> const one = eight_bit_byte(alice, 2, 0x01, 8);
    steps.insert(steps.end(), one.begin(), one.end());
    steps.push_back({report(kind::character_taken), second_ack(alice, 2, 15)});
    for (std::uint32_t k = 16; k < 23; k++)
        steps.push_back({eight(alice, 2, k, 0), second_ack(alice, 2, k)});
    steps.push_back({eight(alice, 2, 23, 0), ready(0)});
    steps.push_back(
        {report(kind::line_written), remembers(second_ack(alice, 2, 23, ack_route::memory))});
    play(server, steps);
}

// A bit of the other width is of another attempt, whatever its numbers: in
// a session, bit 0 of it starts the session again at its width, the text
// dropped, and any other bit ends the session unprinted, answered busy (the
// session's pidfd answers while the loop holds a character). The finished
// memory answers a repeat of its own width alone.
TEST(AckServerRules, AWidthChangeMidAttemptIsNeverTakenIn)
{
    play_each({
        {"a seven-bit bit in an eight-bit session",
         {{eight(alice, 3, 0, 1), opens(second_ack(alice, 3, 0))},
          {eight(alice, 3, 1, 1), second_ack(alice, 3, 1)},
          {second(alice, 3, 2, 1), drops(second_busy(alice, 3, 2), change::close)},
          {eight(alice, 3, 2, 1), second_busy(alice, 3, 2)}}},
        {"an eight-bit bit in a seven-bit session",
         {{second(alice, 3, 0, 1), opens(second_ack(alice, 3, 0))},
          {second(alice, 3, 1, 1), second_ack(alice, 3, 1)},
          {eight(alice, 3, 2, 1), drops(second_busy(alice, 3, 2), change::close)},
          {second(alice, 3, 2, 1), second_busy(alice, 3, 2)}}},
        {"an eight-bit session begun again at seven bits assembles seven",
         {{eight(alice, 3, 0, 1), opens(second_ack(alice, 3, 0))},
          {eight(alice, 3, 1, 1), second_ack(alice, 3, 1)},
          {second(alice, 3, 0, 1), drops(second_ack(alice, 3, 0))},
          {second(alice, 3, 1, 1), second_ack(alice, 3, 1)},
          {second(alice, 3, 2, 0), second_ack(alice, 3, 2)},
          {second(alice, 3, 3, 0), second_ack(alice, 3, 3)},
          {second(alice, 3, 4, 0), second_ack(alice, 3, 4)},
          {second(alice, 3, 5, 0), second_ack(alice, 3, 5)},
          {second(alice, 3, 6, 1), ready('a')}}},
        {"a seven-bit session begun again at eight bits assembles eight",
         {{second(alice, 3, 0, 1), opens(second_ack(alice, 3, 0))},
          {eight(alice, 3, 0, 1), drops(second_ack(alice, 3, 0))},
          {eight(alice, 3, 1, 1), second_ack(alice, 3, 1)},
          {eight(alice, 3, 2, 1), second_ack(alice, 3, 2)},
          {eight(alice, 3, 3, 0), second_ack(alice, 3, 3)},
          {eight(alice, 3, 4, 1), second_ack(alice, 3, 4)},
          {eight(alice, 3, 5, 0), second_ack(alice, 3, 5)},
          {eight(alice, 3, 6, 0), second_ack(alice, 3, 6)},
          {eight(alice, 3, 7, 1), ready(0xE9)},
          {report(kind::character_taken), second_ack(alice, 3, 7)},
          {second(alice, 3, 8, 0), drops(second_busy(alice, 3, 8), change::close)}}},
        {"the other width while the loop holds a character",
         joined(eight_bit_byte(alice, 3, 0xE9, 0),
                {{second(alice, 3, 0, 1), second_busy(alice, 3, 0, ack_route::session)},
                 {second(alice, 3, 8, 1), second_busy(alice, 3, 8, ack_route::session)},
                 {report(kind::character_taken), second_ack(alice, 3, 7)},
                 {eight(alice, 3, 8, 0), second_ack(alice, 3, 8)}})},
    });
    // An eight-bit message remembered: its last bit is 15 at width 8 alone.
    t_ack_server eight_bits{};
    EXPECT_EQ(deliver(eight_bits, alice, 4, "\xE9", milliseconds{0}, mark_layout::second, 8),
              "\xE9");
    play(eight_bits, {{eight(alice, 4, 15, 0), second_ack(alice, 4, 15, ack_route::memory)},
                      {second(alice, 4, 15, 0), second_busy(alice, 4, 15)},
                      {second(alice, 4, 13, 0), second_busy(alice, 4, 13)},
                      {eight(alice, 4, 9, 0), second_ack(alice, 4, 15, ack_route::memory)}});
    EXPECT_EQ(eight_bits.remembered, 1U);
    // A seven-bit one: an eight-bit repeat is not its own, and an eight-bit
    // bit 0 is a new message.
    t_ack_server seven{};
    EXPECT_EQ(deliver(seven, alice, 4, "", milliseconds{0}, mark_layout::second), "");
    play(seven, {{eight(alice, 4, 6, 0), second_busy(alice, 4, 6)},
                 {second(alice, 4, 6, 0), second_ack(alice, 4, 6, ack_route::memory)}});
    t_ack_directions const opened = ack_server_rules(seven, eight(alice, 4, 0, 1));
    check(opened, opens(second_ack(alice, 4, 0)), 0);
    EXPECT_TRUE(forgets(opened, 0));
    EXPECT_EQ(seven.session.width, 8U);
}

// An eight-bit sender waits in line as any other; called, its bit 0 opens
// a session of eight bits a character.
TEST(AckServerRules, AnEightBitWaiterIsCalledAndTakenAtEightBits)
{
    t_ack_server server{};
    with_room(server);
    std::vector<step> steps = {
        {second(alice, 3, 0, 1), opens(second_ack(alice, 3, 0))},
        {eight(bob, 4, 0, 1, milliseconds{1}), joins(wait_at(bob, 4, 1, 0), 0)},
        {question_from(bob, 4, milliseconds{2}), answers(bob, 4)},
        {tick_at(resync_pause), drops(call(bob, 4, 0), change::close)},
    };
    std::vector<step> byte = eight_bit_byte(bob, 4, 0xE9, 0);
    byte[0].want = from_line(second_ack(bob, 4, 0), 0);
    steps.insert(steps.end(), byte.begin(), byte.end());
    play(server, steps);
    EXPECT_EQ(server.session.width, 8U);
}

} // namespace
