// The client's rules of the acknowledged link, fed one event at a time: each
// step is an event and the action the rules must answer it with.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ack_rules.h"
#include "link_bits.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using kind = ack_client_event_kind;
using act = ack_client_action_kind;

ack_clock::time_point at(microseconds since_start)
{
    return ack_clock::time_point{since_start};
}

// A time as the failure messages show it.
long long micros(ack_clock::time_point t)
{
    return std::chrono::duration_cast<microseconds>(t.time_since_epoch()).count();
}

t_ack_client client_for(ack_mode mode, const char *text, mark_layout layout = mark_layout::first)
{
    t_ack_client client{};
    client.mode = mode;
    client.text = text;
    client.length = std::char_traits<char>::length(text);
    client.layout = layout;
    return client;
}

t_ack_client_event event(kind what, microseconds now = microseconds{0}, std::uint32_t random = 0)
{
    return {what, at(now), random, mark_kind::bit, mark_layout::first, 0, 0};
}

t_ack_client_event start(std::uint32_t random, microseconds now = microseconds{0})
{
    return event(kind::start, now, random);
}

t_ack_client_event answer(mark_kind reply, std::uint32_t attempt, std::uint32_t number,
                          microseconds now, std::uint32_t random = 0,
                          mark_layout layout = mark_layout::first)
{
    return {kind::reply, at(now), random, reply, layout, attempt, number};
}

t_ack_client_event ack(std::uint32_t attempt, std::uint32_t number, microseconds now,
                       mark_layout layout = mark_layout::first)
{
    return answer(mark_kind::ack, attempt, number, now, 0, layout);
}

t_ack_client_event busy(std::uint32_t attempt, std::uint32_t number, microseconds now,
                        std::uint32_t random = 0, mark_layout layout = mark_layout::first)
{
    return answer(mark_kind::busy, attempt, number, now, random, layout);
}

t_ack_client_event refusal(std::uint32_t attempt, std::uint32_t number, microseconds now,
                           mark_layout layout = mark_layout::second)
{
    return answer(mark_kind::refused, attempt, number, now, 0, layout);
}

// The answer to a question: second layout, number 0.
t_ack_client_event eight_bits(std::uint32_t attempt, microseconds now,
                              mark_layout layout = mark_layout::second)
{
    return answer(mark_kind::eight_bits, attempt, 0, now, 0, layout);
}

// The line's replies, in the second layout alone; number is a place.
t_ack_client_event told(mark_kind reply, std::uint32_t attempt, std::uint32_t place,
                        microseconds now, mark_layout layout = mark_layout::second)
{
    return answer(reply, attempt, place, now, 0, layout);
}

// How a wait's end is checked: at a given time, the same as the last
// wait's (the rules carry on with the wait in hand), or not at all (a step
// on the way to the case in hand, whose timer other cases check).
enum class until_is : std::uint8_t { exact, same, any };

// The action one event must lead to; only the fields of its kind count.
struct expected {
    act kind;
    std::uint32_t number = 0;
    int bit = 0;
    mark_layout layout = mark_layout::first;
    std::uint32_t attempt = 0;
    ack_clock::time_point until{};
    int status = 0;
    ack_exit_reason reason = ack_exit_reason::printed;
    until_is check_until = until_is::exact;
    std::uint32_t width = bits_per_character; // send, ask
};

expected sends(std::uint32_t attempt, std::uint32_t number, int bit,
               mark_layout layout = mark_layout::first)
{
    return {act::send, number, bit, layout, attempt};
}

// A bit of an eight-bit session: the second layout, and width 8 in its mark.
expected sends_eight(std::uint32_t attempt, std::uint32_t number, int bit)
{
    expected e = sends(attempt, number, bit, mark_layout::second);
    e.width = 8;
    return e;
}

// The question: second layout, width 8, the attempt in hand.
expected asks(std::uint32_t attempt)
{
    expected e{act::ask};
    e.layout = mark_layout::second;
    e.attempt = attempt;
    e.width = 8;
    return e;
}

expected paces()
{
    return {act::pace};
}

expected waits(microseconds until)
{
    expected e{act::wait};
    e.until = at(until);
    return e;
}

// Carries on with the wait in hand: the event asks for nothing.
expected waits_on()
{
    expected e{act::wait};
    e.check_until = until_is::same;
    return e;
}

expected waits_some()
{
    expected e{act::wait};
    e.check_until = until_is::any;
    return e;
}

expected exits(int status, ack_exit_reason reason)
{
    expected e{act::exit};
    e.status = status;
    e.reason = reason;
    return e;
}

struct step {
    t_ack_client_event event;
    expected want;
};

// last_until: the end of the last wait asked for before this step.
void check(const t_ack_client_action &got, const expected &want, std::size_t index,
           ack_clock::time_point last_until = {})
{
    SCOPED_TRACE(testing::Message() << "step " << index);
    ASSERT_EQ(got.kind, want.kind);
    switch (want.kind) {
    case act::send:
        EXPECT_EQ(got.number, want.number);
        EXPECT_EQ(got.bit, want.bit);
        EXPECT_EQ(got.layout, want.layout);
        EXPECT_EQ(got.attempt, want.attempt);
        EXPECT_EQ(got.width, want.width);
        break;
    case act::wait:
        if (want.check_until == until_is::exact) {
            EXPECT_EQ(micros(got.until), micros(want.until));
        } else if (want.check_until == until_is::same) {
            EXPECT_EQ(micros(got.until), micros(last_until)) << "the wait in hand goes on";
        }
        break;
    case act::exit:
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.reason, want.reason);
        break;
    case act::ask:
        EXPECT_EQ(got.layout, want.layout);
        EXPECT_EQ(got.attempt, want.attempt);
        EXPECT_EQ(got.width, want.width);
        break;
    case act::pace:
        break;
    }
}

void play(t_ack_client &client, const std::vector<step> &steps)
{
    for (std::size_t i = 0; i < steps.size(); i++) {
        ack_clock::time_point const last_until = client.until;
        check(ack_client_rules(client, steps[i].event), steps[i].want, i, last_until);
    }
}

// Acks of bits first to last - 1 of the empty message under attempt, all at
// now: each brings the next bit, and a wait for its reply.
std::vector<step> acked_up_to(std::uint32_t attempt, std::uint32_t first, std::uint32_t last,
                              milliseconds now)
{
    std::vector<step> steps;
    for (std::uint32_t k = first; k < last; k++) {
        steps.push_back({ack(attempt, k, now), sends(attempt, k + 1, 0)});
        steps.push_back({event(kind::sent, now), waits_some()});
    }
    return steps;
}

std::vector<step> joined(std::vector<step> steps, const std::vector<step> &more)
{
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// What a client does when nothing ever answers, an action a letter: S1 or S0
// a marked bit, q a question, p a pace, w a wait (which times out), then its
// exit. Each event comes at the time the last wait ended.
std::string unanswered(t_ack_client &client, t_ack_client_action &exit_action)
{
    std::string trace;
    milliseconds now{0};
    t_ack_client_action action = ack_client_rules(client, start(7, now));
    for (int guard = 0; guard < 100000 && action.kind != act::exit; guard++) {
        switch (action.kind) {
        case act::send:
            trace += 'S';
            trace += action.bit != 0 ? '1' : '0';
            action = ack_client_rules(client, event(kind::sent, now));
            break;
        case act::pace:
            trace += 'p';
            action = ack_client_rules(client, event(kind::paced, now));
            break;
        case act::wait:
            trace += 'w';
            now = std::chrono::duration_cast<milliseconds>(action.until.time_since_epoch());
            action = ack_client_rules(client, event(kind::timeout, now));
            break;
        case act::ask:
            trace += 'q';
            action = ack_client_rules(client, event(kind::sent, now));
            break;
        case act::exit:
            break;
        }
    }
    exit_action = action;
    return trace;
}

// The empty message to a server silent through the probe, up to the look
// after its last plain-paced bit; every step at the probe window's end.
std::vector<step> plain_paced_to_the_last_pause(std::uint32_t attempt)
{
    milliseconds const probed = probe_window;
    std::vector<step> steps = {{start(attempt), sends(attempt, 0, 0)},
                               {event(kind::sent), waits(probed)},
                               {event(kind::timeout, probed), sends(attempt, 1, 0)}};
    for (std::uint32_t k = 2; k <= 6; k++) {
        steps.push_back({event(kind::sent, probed), paces()});
        steps.push_back({event(kind::paced, probed), waits(probed)});
        steps.push_back({event(kind::timeout, probed), sends(attempt, k, 0)});
    }
    steps.push_back({event(kind::sent, probed), paces()});
    steps.push_back({event(kind::paced, probed), waits(probed)});
    return steps;
}

// A plain receiver never answers. In the default mode bit 0 is the probe,
// sent once, and the rest follows plain-paced, marked, with a look for a
// reply after each pause, the last one's included, that does not wait: the
// message takes the plain link's time and the probe's. Exit 0 means "sent".
TEST(AckClientRules, AgainstAPlainReceiverTheMessageGoesOnce)
{
    for (const char *text : {"", "hi", "A~"}) {
        SCOPED_TRACE(text);
        std::string const bits = bits_of(text);
        std::string probed = std::string{"S"} + bits[0] + "w";
        for (std::size_t k = 1; k < bits.size(); k++)
            probed += std::string{"S"} + bits[k] + "pw";
        t_ack_client client = client_for(ack_mode::automatic, text);
        t_ack_client_action exit_action{};
        EXPECT_EQ(unanswered(client, exit_action), probed);
        check(exit_action, exits(0, ack_exit_reason::sent), 0);
        milliseconds const probe = probe_window;
        EXPECT_EQ(client.until, at(probe)) << "no wait but the probe's";
    }
}

// In acknowledged mode there is no fall-back: bit 0 again and again, the
// wait doubling up to resend_cap, until give_up_after passes unanswered.
TEST(AckClientRules, AcknowledgedModeRepeatsBitZeroThenGivesUp)
{
    t_ack_client client = client_for(ack_mode::acknowledged, "hi");
    play(client, {{start(3), sends(3, 0, 1)},
                  {event(kind::sent), waits(milliseconds{20})},
                  {event(kind::timeout, milliseconds{20}), sends(3, 0, 1)},
                  {event(kind::sent, milliseconds{20}), waits(milliseconds{60})},
                  {event(kind::timeout, milliseconds{60}), sends(3, 0, 1)},
                  {event(kind::sent, milliseconds{60}), waits(milliseconds{140})},
                  {event(kind::timeout, milliseconds{140}), sends(3, 0, 1)},
                  {event(kind::sent, milliseconds{140}), waits(milliseconds{220})}});
    t_ack_client again = client_for(ack_mode::acknowledged, "hi");
    t_ack_client_action exit_action{};
    std::string const trace = unanswered(again, exit_action);
    EXPECT_EQ(trace.find_first_not_of("S1w"), std::string::npos) << trace;
    check(exit_action, exits(1, ack_exit_reason::no_reply), 0);
    milliseconds const give_up = give_up_after;
    EXPECT_EQ(again.until, at(give_up));
}

// An acknowledging server answers each bit; the client sends the next on its
// ack, and exits 0 only on the ack of the terminator's last bit. Each reply
// comes 1 ms after its bit, a round trip that puts the resend timeout at
// its floor.
TEST(AckClientRules, EachAckBringsTheNextBitAndTheLastOneTheExit)
{
    t_ack_client client = client_for(ack_mode::automatic, "");
    std::vector<step> steps = {{start(7), sends(7, 0, 0)},
                               {event(kind::sent), waits(milliseconds{50})}};
    for (std::uint32_t k = 0; k < 6; k++) {
        milliseconds const now{k + 1};
        steps.push_back({ack(7, k, now), sends(7, k + 1, 0)});
        steps.push_back({event(kind::sent, now), waits(now + resend_floor)});
    }
    steps.push_back({ack(7, 6, milliseconds{7}), exits(0, ack_exit_reason::printed)});
    play(client, steps);
}

// An ack is cumulative: the client goes on from j + 1, and only forward. An
// ack that names no bit beyond the highest acknowledged (the first sending's
// ack after a resend, a duplicate, a stale one) sends nothing: answered, it
// would start a second stream of bits beside the first.
TEST(AckClientRules, AnAckSaysWhereToGoOnOnlyForward)
{
    t_ack_client client = client_for(ack_mode::acknowledged, "A");
    play(client, {{start(1), sends(1, 0, 1)},
                  {event(kind::sent), waits(milliseconds{20})},
                  {ack(1, 0, milliseconds{1}), sends(1, 1, 0)},
                  {event(kind::sent, milliseconds{1}), waits(milliseconds{6})},
                  {event(kind::timeout, milliseconds{6}), sends(1, 1, 0)},
                  {event(kind::sent, milliseconds{6}), waits(milliseconds{16})},
                  {ack(1, 1, milliseconds{7}), sends(1, 2, 0)},
                  {event(kind::sent, milliseconds{7}), waits(milliseconds{17})},
                  {ack(1, 1, milliseconds{8}), waits_on()},
                  {ack(1, 2, milliseconds{8}), sends(1, 3, 0)},
                  {event(kind::sent, milliseconds{8}), waits(milliseconds{13})},
                  {ack(1, 0, milliseconds{9}), waits_on()},
                  {ack(1, 2, milliseconds{9}), waits_on()},
                  {ack(1, 3, milliseconds{10}), sends(1, 4, 0)}});
}

// A server that answers only after the probe window finds the client
// plain-paced; its first ack turns the client acknowledged from j + 1, even
// one waiting at the look after the last bit.
TEST(AckClientRules, ALateServerTurnsThePlainPacingAcknowledged)
{
    t_ack_client client = client_for(ack_mode::automatic, "A");
    milliseconds const probed{50};
    play(client, {{start(2), sends(2, 0, 1)},
                  {event(kind::sent), waits(probed)},
                  {event(kind::timeout, probed), sends(2, 1, 0)},
                  {event(kind::sent, probed), paces()},
                  {event(kind::paced, probed), waits(probed)},
                  {event(kind::timeout, probed), sends(2, 2, 0)},
                  {event(kind::sent, probed), paces()},
                  {event(kind::paced, probed), waits(probed)},
                  {ack(2, 0, probed), sends(2, 1, 0)},
                  {event(kind::sent, probed), waits(probed + resend_after)}});
    t_ack_client late = client_for(ack_mode::automatic, "");
    std::vector<step> steps = plain_paced_to_the_last_pause(2);
    steps.push_back({ack(2, 6, probed), exits(0, ack_exit_reason::printed)});
    play(late, steps);
}

// A busy that counts means a back-off and a new attempt, begun with bit 0
// and no probe (the server has answered); replies during the back-off are
// dropped. Once the terminator's last bit has gone it means exit 1, also
// when a late ack brought a plain-paced client back to an earlier bit.
TEST(AckClientRules, ABusyThatCounts)
{
    milliseconds const probed{50};
    struct row {
        const char *when;
        std::vector<step> steps;
    };
    const row rows[] = {
        {"the probe",
         {{start(2), sends(2, 0, 0)},
          {event(kind::sent), waits(probed)},
          {busy(2, 0, milliseconds{1}), waits(milliseconds{2})},
          {ack(3, 0, milliseconds{1}), waits(milliseconds{2})},
          {busy(2, 0, milliseconds{1}), waits(milliseconds{2})},
          {event(kind::timeout, milliseconds{2}), sends(3, 0, 0)},
          {event(kind::sent, milliseconds{2}), waits(milliseconds{22})},
          {busy(3, 0, milliseconds{3}), waits(milliseconds{4})},
          {event(kind::timeout, milliseconds{4}), sends(4, 0, 0)}}},
        {"plain pacing, any bit before an ack",
         {{start(2), sends(2, 0, 0)},
          {event(kind::sent), waits(probed)},
          {event(kind::timeout, probed), sends(2, 1, 0)},
          {event(kind::sent, probed), paces()},
          {event(kind::paced, probed), waits(probed)},
          {event(kind::timeout, probed), sends(2, 2, 0)},
          {event(kind::sent, probed), paces()},
          {event(kind::paced, probed), waits(probed)},
          {busy(2, 1, probed), waits(probed + milliseconds{1})},
          {event(kind::timeout, probed + milliseconds{1}), sends(3, 0, 0)}}},
        {"after acks, the bit being sent",
         {{start(2), sends(2, 0, 0)},
          {event(kind::sent), waits(probed)},
          {ack(2, 0, milliseconds{1}), sends(2, 1, 0)},
          {event(kind::sent, milliseconds{1}), waits(milliseconds{6})},
          {busy(2, 1, milliseconds{2}), waits(milliseconds{3})}}},
        {"the terminator's last bit has gone",
         joined(joined({{start(2), sends(2, 0, 0)}, {event(kind::sent), waits(probed)}},
                       acked_up_to(2, 0, 6, milliseconds{1})),
                {{busy(2, 6, milliseconds{3}), exits(1, ack_exit_reason::not_confirmed)}})},
        {"the terminator's last bit has gone plainly, and a late ack brought the client back",
         joined(plain_paced_to_the_last_pause(2),
                {{ack(2, 2, probed), sends(2, 3, 0)},
                 {event(kind::sent, probed), waits_some()},
                 {busy(2, 3, probed), exits(1, ack_exit_reason::not_confirmed)}})},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.when);
        t_ack_client client = client_for(ack_mode::automatic, "");
        play(client, r.steps);
    }
}

// A busy for another bit after an ack of the attempt is stale: it waited in
// the pending slot while acks went first. Taken late, it must not restart a
// message whose line is printed, nor end it; nor do replies of another
// attempt count.
TEST(AckClientRules, StaleRepliesAreDropped)
{
    t_ack_client client = client_for(ack_mode::automatic, "");
    play(client, {{start(2), sends(2, 0, 0)}, {event(kind::sent), waits(milliseconds{50})}});
    play(client, acked_up_to(2, 0, 6, milliseconds{1}));
    play(client, {{busy(2, 0, milliseconds{2}), waits_on()},
                  {busy(2, 4, milliseconds{3}), waits_on()},
                  {busy(9, 6, milliseconds{4}), waits_on()},
                  {ack(9, 6, milliseconds{5}), waits_on()},
                  {ack(2, 6, milliseconds{6}), exits(0, ack_exit_reason::printed)}});
}

// The give-up clock runs from the last ack that counted, and resends never
// stretch past it; a stale busy neither moves it nor names the exit. (Bit
// 0's round trip of almost give_up_after sets the resend timeout at its cap.)
TEST(AckClientRules, GivesUpOnlyAfterAQuietGiveUpAfter)
{
    milliseconds const give_up = give_up_after;
    t_ack_client client = client_for(ack_mode::acknowledged, "");
    play(client,
         {{start(5), sends(5, 0, 0)},
          {ack(5, 0, give_up - milliseconds{10}), sends(5, 1, 0)},
          {event(kind::sent, give_up - milliseconds{10}), waits(give_up + milliseconds{70})},
          {event(kind::timeout, give_up + milliseconds{70}), sends(5, 1, 0)}});
    client.rto = resend_cap;
    play(
        client,
        {{event(kind::sent, give_up * 2 - milliseconds{30}), waits(give_up * 2 - milliseconds{10})},
         {busy(5, 0, give_up * 2 - milliseconds{20}), waits(give_up * 2 - milliseconds{10})},
         {event(kind::timeout, give_up * 2 - milliseconds{10}),
          exits(1, ack_exit_reason::no_reply)}});
}

TEST(AckClientRules, AServerThatExits)
{
    struct row {
        ack_mode mode;
        const char *when;
        std::vector<step> before;
        expected exit;
    };
    milliseconds const probed{50};
    const row rows[] = {
        {ack_mode::automatic,
         "while probing",
         {{start(1), sends(1, 0, 0)}, {event(kind::sent), waits(probed)}},
         exits(1, ack_exit_reason::server_exited)},
        {ack_mode::automatic,
         "plain-paced, before the last signal",
         {{start(1), sends(1, 0, 0)},
          {event(kind::sent), waits(probed)},
          {event(kind::timeout, probed), sends(1, 1, 0)},
          {event(kind::sent, probed), paces()}},
         exits(1, ack_exit_reason::server_exited)},
        {ack_mode::automatic, "after the last signal, acknowledged",
         joined({{start(1), sends(1, 0, 0)}}, acked_up_to(1, 0, 6, milliseconds{1})),
         exits(1, ack_exit_reason::server_exited)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.when);
        t_ack_client client = client_for(r.mode, "");
        std::vector<step> steps = r.before;
        steps.push_back({event(kind::server_exited), r.exit});
        play(client, steps);
    }
    // After the last plain signal the message is sent, as on the plain link.
    t_ack_client client = client_for(ack_mode::automatic, "");
    std::vector<step> steps = plain_paced_to_the_last_pause(1);
    steps.push_back({event(kind::server_exited), exits(0, ack_exit_reason::sent)});
    play(client, steps);
}

// A reply of the last bit counts only once that bit has gone: a forged ack
// of it would pass for a printed line. Any other reply of the attempt counts,
// even one of a bit not sent in this attempt: an attempt number that comes
// round again while its session is open is answered with what the server
// holds of it, and ignoring that would leave both ends waiting.
TEST(AckClientRules, AReplyOfTheLastBitCountsOnlyOnceItHasGone)
{
    milliseconds const probed = probe_window;
    struct row {
        const char *when;
        const char *text;
        ack_mode mode;
        mark_layout layout;
        std::vector<step> steps;
    };
    const row rows[] = {
        {"a forged ack of the last bit, after the probe",
         "hi",
         ack_mode::automatic,
         mark_layout::first,
         {{start(4), sends(4, 0, 1)},
          {event(kind::sent), waits(probed)},
          {ack(4, 20, milliseconds{1}), waits(probed)},
          {ack(4, 0, milliseconds{2}), sends(4, 1, 1)},
          {event(kind::sent, milliseconds{2}), waits(milliseconds{8})},
          {ack(4, 20, milliseconds{3}), waits_on()},
          {ack(4, 1, milliseconds{5}), sends(4, 2, 0)}}},
        {"a forged ack while plain-paced",
         "",
         ack_mode::automatic,
         mark_layout::first,
         {{start(2), sends(2, 0, 0)},
          {event(kind::sent), waits(probed)},
          {event(kind::timeout, probed), sends(2, 1, 0)},
          {event(kind::sent, probed), paces()},
          {event(kind::paced, probed), waits(probed)},
          {ack(2, 6, probed), waits(probed)},
          {ack(2, 1, probed), sends(2, 2, 0)}}},
        // Attempt 2 reaches bit 4; two busies bring it back to attempt 2.
        {"an ack of an attempt whose number came round again", "", ack_mode::acknowledged,
         mark_layout::first,
         joined(joined({{start(2), sends(2, 0, 0)}}, acked_up_to(2, 0, 4, milliseconds{1})),
                {{busy(2, 4, milliseconds{2}), waits(milliseconds{3})},
                 {event(kind::timeout, milliseconds{3}), sends(3, 0, 0)},
                 {event(kind::sent, milliseconds{3}), waits_some()},
                 {busy(3, 0, milliseconds{4}, 14), waits(milliseconds{5})},
                 {event(kind::timeout, milliseconds{5}), sends(2, 0, 0)},
                 {event(kind::sent, milliseconds{5}), waits_some()},
                 {ack(2, 3, milliseconds{6}), sends(2, 4, 0)}})},
        {"a busy or a refusal of the last bit before it has gone",
         "hi",
         ack_mode::acknowledged,
         mark_layout::second,
         {{start(3), sends(3, 0, 1, mark_layout::second)},
          {event(kind::sent), waits(resend_after)},
          {busy(3, 20, milliseconds{1}, 0, mark_layout::second), waits(resend_after)},
          {refusal(3, 20, milliseconds{2}), waits(resend_after)},
          {ack(3, 0, milliseconds{3}, mark_layout::second), sends(3, 1, 1, mark_layout::second)}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.when);
        t_ack_client client = client_for(r.mode, r.text, r.layout);
        play(client, r.steps);
    }
}

// Busy is not progress: a client that hears only busy for give_up_after
// since its last ack that counted (or its start) exits, saying the server
// was busy; one whose last reply was not a busy says nothing came.
TEST(AckClientRules, BusyIsNotProgress)
{
    struct row {
        const char *when;
        std::vector<step> steps;
    };
    milliseconds const give_up = give_up_after;
    milliseconds const one{1};
    const row rows[] = {
        {"busy from the start",
         {{start(3), sends(3, 0, 1)},
          {event(kind::sent), waits(resend_after)},
          {busy(3, 0, give_up - one * 1000), waits(give_up - one * 999)},
          {event(kind::timeout, give_up - one * 999), sends(4, 0, 1)},
          {event(kind::sent, give_up - one * 999), waits(give_up - one * 979)},
          {busy(4, 0, give_up - one), waits(give_up)},
          {event(kind::timeout, give_up), exits(1, ack_exit_reason::only_busy)}}},
        {"acks, then busy",
         {{start(3), sends(3, 0, 1)},
          {event(kind::sent), waits(resend_after)},
          {ack(3, 0, one * 100), sends(3, 1, 1)},
          {event(kind::sent, one * 100), waits(one * 180)},
          {busy(3, 1, give_up), waits(give_up + one)},
          {event(kind::timeout, give_up + one), sends(4, 0, 1)},
          {event(kind::sent, give_up + one), waits(give_up + one * 81)},
          {busy(4, 0, give_up + one * 99), waits(give_up + one * 100)},
          {event(kind::timeout, give_up + one * 100), exits(1, ack_exit_reason::only_busy)}}},
        {"busy, then nothing",
         {{start(3), sends(3, 0, 1)},
          {event(kind::sent), waits(resend_after)},
          {busy(3, 0, one * 1000), waits(one * 1001)},
          {event(kind::timeout, one * 1001), sends(4, 0, 1)},
          {event(kind::sent, one * 1001), waits(one * 1021)},
          {event(kind::timeout, give_up), exits(1, ack_exit_reason::only_busy)}}},
        {"busy, then an ack, then nothing",
         {{start(3), sends(3, 0, 1)},
          {event(kind::sent), waits(resend_after)},
          {busy(3, 0, one * 1000), waits(one * 1001)},
          {event(kind::timeout, one * 1001), sends(4, 0, 1)},
          {event(kind::sent, one * 1001), waits(one * 1021)},
          {ack(4, 0, one * 1002), sends(4, 1, 1)},
          {event(kind::sent, one * 1002), waits(one * 1007)},
          {event(kind::timeout, give_up + one * 1001), sends(4, 1, 1)},
          {event(kind::timeout, give_up + one * 1002), exits(1, ack_exit_reason::no_reply)}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.when);
        t_ack_client client = client_for(ack_mode::acknowledged, "hi");
        play(client, r.steps);
    }
}

// A refusal of the attempt in hand ends the client: the server cannot hold
// the message, and trying again would only be refused again.
TEST(AckClientRules, ARefusalEndsTheClient)
{
    t_ack_client client = client_for(ack_mode::automatic, "hi", mark_layout::second);
    play(client,
         {{start(6), sends(6, 0, 1, mark_layout::second)},
          {event(kind::sent), waits(resend_after)},
          {ack(6, 0, milliseconds{1}, mark_layout::second), sends(6, 1, 1, mark_layout::second)},
          {event(kind::sent, milliseconds{1}), waits(milliseconds{6})},
          {refusal(6, 1, milliseconds{2}, mark_layout::first), waits_on()},
          {refusal(7, 1, milliseconds{3}), waits_on()},
          {refusal(6, 1, milliseconds{4}), exits(1, ack_exit_reason::refused)}});
}

// Facing our server's mark the client speaks the second layout, and the
// default mode is the acknowledged one: no probe and no fall-back, bit 0
// again until give_up_after; replies of the other layout are not its own.
TEST(AckClientRules, FacingOurServersMarkTheSecondLayoutAcknowledged)
{
    mark_layout const second = mark_layout::second;
    for (ack_mode mode : {ack_mode::automatic, ack_mode::acknowledged}) {
        t_ack_client client = client_for(mode, "hi", second);
        play(client, {{start(3), sends(3, 0, 1, second)},
                      {event(kind::sent), waits(resend_after)},
                      {ack(3, 0, milliseconds{1}), waits(resend_after)},
                      {busy(3, 0, milliseconds{2}), waits(resend_after)},
                      {event(kind::timeout, resend_after), sends(3, 0, 1, second)},
                      {event(kind::sent, resend_after), waits(resend_after * 3)},
                      {ack(3, 0, milliseconds{61}, second), sends(3, 1, 1, second)}});
        t_ack_client again = client_for(mode, "hi", second);
        t_ack_client_action exit_action{};
        std::string const trace = unanswered(again, exit_action);
        EXPECT_EQ(trace.find_first_not_of("S1w"), std::string::npos) << trace;
        check(exit_action, exits(1, ack_exit_reason::no_reply), 0);
    }
    // A first-layout client takes no second-layout reply.
    t_ack_client first = client_for(ack_mode::acknowledged, "hi");
    play(first, {{start(3), sends(3, 0, 1)},
                 {event(kind::sent), waits(resend_after)},
                 {ack(3, 0, milliseconds{1}, second), waits(resend_after)}});
}

// The resend timeout follows the round trips measured: a sample is the
// time from a bit's first sending to its first ack, three times the first
// sample before the variation settles, kept within resend_floor and
// resend_cap. Each timeout doubles it, and it stays so until a sample: the
// ack of a bit sent twice, or of one sent before a stay in the line, is
// none. It belongs to the path, not the attempt.
TEST(AckClientRules, TheResendTimeoutFollowsTheRoundTrip)
{
    mark_layout const second = mark_layout::second;
    milliseconds const one{1};
    struct row {
        const char *when;
        mark_layout layout;
        std::vector<step> steps;
    };
    const row rows[] = {
        {"a round trip under the floor",
         mark_layout::first,
         {{start(3), sends(3, 0, 1)},
          {event(kind::sent), waits(resend_after)},
          {ack(3, 0, microseconds{300}), sends(3, 1, 1)},
          {event(kind::sent, microseconds{300}), waits(microseconds{300} + resend_floor)}}},
        {"a round trip past the cap",
         mark_layout::first,
         {{start(3), sends(3, 0, 1)},
          {event(kind::sent), waits(resend_after)},
          {ack(3, 0, one * 30), sends(3, 1, 1)},
          {event(kind::sent, one * 30), waits(one * 30 + resend_cap)}}},
        {"steady round trips: the variation fades",
         mark_layout::first,
         {{start(3), sends(3, 0, 1)},
          {event(kind::sent), waits(resend_after)},
          {ack(3, 0, one * 4), sends(3, 1, 1)},
          {event(kind::sent, one * 4), waits(one * 16)},
          {ack(3, 1, one * 8), sends(3, 2, 0)},
          {event(kind::sent, one * 8), waits(one * 18)},
          {ack(3, 2, one * 12), sends(3, 3, 1)},
          {event(kind::sent, one * 12), waits(microseconds{20500})},
          {ack(3, 3, one * 16), sends(3, 4, 0)},
          {event(kind::sent, one * 16), waits(microseconds{23375})}}},
        {"a timeout doubles it; the ack of the repeat leaves it doubled",
         mark_layout::first,
         {{start(3), sends(3, 0, 1)},
          {event(kind::sent), waits(resend_after)},
          {ack(3, 0, one * 4), sends(3, 1, 1)},
          {event(kind::sent, one * 4), waits(one * 16)},
          {event(kind::timeout, one * 16), sends(3, 1, 1)},
          {event(kind::sent, one * 16), waits(one * 40)},
          {ack(3, 1, one * 17), sends(3, 2, 0)},
          {event(kind::sent, one * 17), waits(one * 41)},
          {ack(3, 2, one * 21), sends(3, 3, 1)},
          {event(kind::sent, one * 21), waits(one * 31)}}},
        {"a back-off keeps it for the new attempt",
         mark_layout::first,
         {{start(3), sends(3, 0, 1)},
          {event(kind::sent), waits(resend_after)},
          {ack(3, 0, one * 4), sends(3, 1, 1)},
          {busy(3, 1, one * 5), waits(one * 6)},
          {event(kind::timeout, one * 6), sends(4, 0, 1)},
          {event(kind::sent, one * 6), waits(one * 18)}}},
        {"a stay in the line times nothing",
         mark_layout::second,
         {{start(3), sends(3, 0, 1, second)},
          {event(kind::sent), waits(resend_after)},
          {told(mark_kind::wait, 3, 1, one), waits(one + line_quiet)},
          {told(mark_kind::call, 3, 0, one * 900), sends(3, 0, 1, second)},
          {event(kind::sent, one * 900), waits(one * 900 + resend_after)},
          {ack(3, 0, one * 901, second), sends(3, 1, 1, second)},
          {event(kind::sent, one * 901), waits(one * 901 + resend_after)},
          {ack(3, 1, one * 902, second), sends(3, 2, 0, second)},
          {event(kind::sent, one * 902), waits(one * 902 + resend_floor)}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.when);
        t_ack_client client = client_for(ack_mode::acknowledged, "hi", r.layout);
        play(client, r.steps);
    }
}

// The server's line: bit 0 answered wait(place) puts the client in line,
// where it sends nothing but, after line_quiet without a word, bit 0 again;
// wait and alive move its give-up clock, and its call brings bit 0 again,
// acknowledged from there. Silence in line for give_up_after is an exit of
// its own (nothing was printed); a busy backs
// off as anywhere, and the server's exit ends the client at once. Only the
// line's replies of the attempt, in the second layout, while bit 0 is
// unacknowledged, count.
TEST(AckClientRules, InTheServersLine)
{
    mark_layout const second = mark_layout::second;
    milliseconds const one{1};
    milliseconds const give_up = give_up_after;
    milliseconds const quiet = line_quiet;
    std::vector<step> const waiting = {{start(3), sends(3, 0, 1, second)},
                                       {event(kind::sent), waits(resend_after)},
                                       {told(mark_kind::wait, 3, 500, one), waits(one + quiet)}};
    struct row {
        const char *when;
        std::vector<step> steps;
    };
    const row rows[] = {
        {"wait, alive, then the call",
         joined(waiting, {{told(mark_kind::alive, 3, 2, one * 900), waits(one * 900 + quiet)},
                          {told(mark_kind::wait, 3, 1, one * 1800), waits(one * 1800 + quiet)},
                          {told(mark_kind::call, 3, 0, one * 2000), sends(3, 0, 1, second)},
                          {event(kind::sent, one * 2000), waits(one * 2000 + resend_after)},
                          {ack(3, 0, one * 2001, second), sends(3, 1, 1, second)}})},
        {"quiet in line: bit 0 again, answered with its place",
         joined(waiting, {{event(kind::timeout, one + quiet), sends(3, 0, 1, second)},
                          {event(kind::sent, one + quiet), waits(one + quiet * 2)},
                          {told(mark_kind::wait, 3, 1, one * 1600), waits(one * 1600 + quiet)},
                          {told(mark_kind::call, 3, 0, one * 2000), sends(3, 0, 1, second)}})},
        {"quiet in line: bit 0 again, answered with the ack its lost call led to",
         joined(waiting, {{event(kind::timeout, one + quiet), sends(3, 0, 1, second)},
                          {event(kind::sent, one + quiet), waits(one + quiet * 2)},
                          {ack(3, 0, one * 1600, second), sends(3, 1, 1, second)}})},
        {"a wait after the call: its session may be open, so bit 0 goes on",
         joined(waiting, {{told(mark_kind::call, 3, 0, one * 2000), sends(3, 0, 1, second)},
                          {event(kind::sent, one * 2000), waits(one * 2000 + resend_after)},
                          {told(mark_kind::wait, 3, 1, one * 2001), waits_on()},
                          {told(mark_kind::alive, 3, 1, one * 2002), waits_on()},
                          {event(kind::timeout, one * 2000 + resend_after), sends(3, 0, 1, second)},
                          {ack(3, 0, one * 2030, second), sends(3, 1, 1, second)}})},
        {"the call moves the give-up clock",
         joined(waiting,
                {{told(mark_kind::call, 3, 0, one * 2000), sends(3, 0, 1, second)},
                 {event(kind::sent, one * 2000), waits(one * 2000 + resend_after)},
                 {event(kind::timeout, one * 6900), sends(3, 0, 1, second)},
                 {event(kind::timeout, one * 7000), exits(1, ack_exit_reason::no_reply)}})},
        {"silence in line: bit 0 every line_quiet, until give_up_after",
         joined(waiting, {{told(mark_kind::alive, 3, 1, one * 900), waits(one * 900 + quiet)},
                          {event(kind::timeout, one * 900 + quiet), sends(3, 0, 1, second)},
                          {event(kind::sent, one * 900 + quiet), waits(one * 900 + quiet * 2)},
                          {event(kind::timeout, one * 900 + quiet * 2), sends(3, 0, 1, second)},
                          {event(kind::sent, one * 900 + quiet * 2), waits(one * 900 + quiet * 3)},
                          {event(kind::timeout, one * 900 + quiet * 3), sends(3, 0, 1, second)},
                          {event(kind::sent, one * 900 + quiet * 3), waits(one * 900 + give_up)},
                          {event(kind::timeout, one * 900 + give_up),
                           exits(1, ack_exit_reason::line_silent)}})},
        {"a busy in line",
         joined(waiting, {{busy(3, 0, one * 600, 0, second), waits(one * 601)},
                          {event(kind::timeout, one * 601), sends(4, 0, 1, second)}})},
        {"the server exits in line", joined(waiting, {{event(kind::server_exited, one * 600),
                                                       exits(1, ack_exit_reason::server_exited)}})},
        {"a refusal in line",
         joined(waiting, {{refusal(3, 0, one * 600), exits(1, ack_exit_reason::refused)}})},
        {"an ack in line: the turn came, its call passed by a stale wait",
         joined(waiting, {{ack(3, 0, one * 600, second), sends(3, 1, 1, second)}})},
        {"a call while bit 0 is unacknowledged: its bit 0 was lost",
         {{start(3), sends(3, 0, 1, second)},
          {event(kind::sent), waits(resend_after)},
          {told(mark_kind::call, 3, 0, one), sends(3, 0, 1, second)},
          {event(kind::sent, one), waits(one + resend_after)},
          {told(mark_kind::call, 3, 0, one * 11), sends(3, 0, 1, second)}}},
        {"the line's replies once bit 0 is acknowledged",
         {{start(3), sends(3, 0, 1, second)},
          {event(kind::sent), waits(resend_after)},
          {ack(3, 0, one, second), sends(3, 1, 1, second)},
          {event(kind::sent, one), waits(one + resend_floor)},
          {told(mark_kind::call, 3, 0, one * 2), waits_on()},
          {told(mark_kind::wait, 3, 1, one * 2), waits_on()},
          {told(mark_kind::alive, 3, 1, one * 2), waits_on()},
          {event(kind::timeout, one + resend_floor), sends(3, 1, 1, second)}}},
        {"an alive before any wait",
         {{start(3), sends(3, 0, 1, second)},
          {event(kind::sent), waits(resend_after)},
          {told(mark_kind::alive, 3, 1, one), waits_on()},
          {event(kind::timeout, resend_after), sends(3, 0, 1, second)}}},
        {"the line's replies of another attempt, or the first layout",
         joined(waiting,
                {{told(mark_kind::call, 4, 0, one * 2), waits_on()},
                 {told(mark_kind::alive, 4, 1, one * 900), waits_on()},
                 {told(mark_kind::call, 3, 0, one * 901, mark_layout::first), waits_on()},
                 {event(kind::timeout, one + give_up), exits(1, ack_exit_reason::line_silent)}})},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.when);
        t_ack_client client = client_for(ack_mode::acknowledged, "hi", second);
        play(client, r.steps);
    }
    // A first-layout client is never in line: a wait is not its reply.
    t_ack_client first = client_for(ack_mode::acknowledged, "hi");
    play(first, {{start(3), sends(3, 0, 1)},
                 {event(kind::sent), waits(resend_after)},
                 {told(mark_kind::wait, 3, 1, one, mark_layout::first), waits_on()},
                 {event(kind::timeout, resend_after), sends(3, 0, 1)}});
}

// The first attempt comes from the random input; every new one differs from
// the one before, and every back-off lies in its range.
TEST(AckClientRules, AttemptNumbersAndBackOffs)
{
    for (std::uint32_t random = 0; random < 2 * attempt_count; random++) {
        t_ack_client client = client_for(ack_mode::automatic, "");
        ASSERT_EQ(ack_client_rules(client, start(random)).attempt, random % attempt_count);
    }
    t_ack_client client = client_for(ack_mode::acknowledged, "");
    static_cast<void>(ack_client_rules(client, start(0)));
    std::vector<bool> seen(attempt_count);
    std::uint32_t random = 1;
    for (int i = 0; i < 1000; i++) {
        random = random * 1103515245U + 12345U;
        std::uint32_t const before = client.attempt;
        t_ack_client_action const off =
            ack_client_rules(client, busy(before, 0, milliseconds{0}, random));
        ASSERT_EQ(off.kind, act::wait);
        ASSERT_GE(off.until - at(milliseconds{0}), busy_backoff_least);
        ASSERT_LE(off.until - at(milliseconds{0}), busy_backoff_most);
        t_ack_client_action const again = ack_client_rules(client, event(kind::timeout));
        ASSERT_NE(again.attempt, before);
        seen[again.attempt] = true;
        static_cast<void>(ack_client_rules(client, event(kind::sent)));
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), attempt_count);
}

// A later message of the same process never takes the final attempt of the
// one before, at its start or after any back-off: the server may still
// remember that attempt, and answer a bit of it from the old message's
// memory. Mode, layout and the resend timer carry over; nothing else does.
TEST(AckClientRules, ALaterMessageAvoidsTheAttemptBefore)
{
    for (std::uint32_t avoid = 0; avoid < attempt_count; avoid++) {
        SCOPED_TRACE(testing::Message() << "the message before ended in attempt " << avoid);
        std::vector<bool> first_seen(attempt_count);
        for (std::uint32_t random = 0; random < 2 * attempt_count; random++) {
            t_ack_client client = client_for(ack_mode::acknowledged, "a");
            client.attempt = avoid;
            ack_client_follow(client, "b", 1);
            std::uint32_t const first = ack_client_rules(client, start(random)).attempt;
            ASSERT_NE(first, avoid);
            first_seen[first] = true;
        }
        EXPECT_EQ(std::count(first_seen.begin(), first_seen.end(), true), attempt_count - 1);
        t_ack_client client = client_for(ack_mode::acknowledged, "a");
        client.attempt = avoid;
        ack_client_follow(client, "", 0);
        static_cast<void>(ack_client_rules(client, start(0)));
        std::vector<bool> seen(attempt_count);
        std::uint32_t random = avoid + 1;
        for (int i = 0; i < 1000; i++) {
            random = random * 1103515245U + 12345U;
            std::uint32_t const before = client.attempt;
            static_cast<void>(ack_client_rules(client, busy(before, 0, milliseconds{0}, random)));
            std::uint32_t const again = ack_client_rules(client, event(kind::timeout)).attempt;
            ASSERT_NE(again, before);
            ASSERT_NE(again, avoid);
            seen[again] = true;
            static_cast<void>(ack_client_rules(client, event(kind::sent)));
        }
        EXPECT_FALSE(seen[avoid]);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), attempt_count - 1);
    }
}

// Two messages of one process in a row, the second told the first's final
// attempt: each row is what the second does once the first, "a", was
// printed under attempt 3 after a back-off from 2. Where a draw would give
// that attempt, the second takes another.
TEST(AckClientRules, TwoMessagesInARow)
{
    mark_layout const second = mark_layout::second;
    milliseconds const one{1};
    std::vector<step> const first = {{start(2), sends(2, 0, 1, second)},
                                     {event(kind::sent), waits(resend_after)},
                                     {busy(2, 0, one, 0, second), waits(one * 2)},
                                     {event(kind::timeout, one * 2), sends(3, 0, 1, second)},
                                     {event(kind::sent, one * 2), waits(one * 22)},
                                     {ack(3, 0, one * 6, second), sends(3, 1, 1, second)},
                                     {event(kind::sent, one * 6), waits(one * 18)}};
    auto printed_first = [&] {
        t_ack_client client = client_for(ack_mode::automatic, "a", second);
        play(client, first);
        for (std::uint32_t k = 1; k < 13; k++) {
            static_cast<void>(ack_client_rules(client, ack(3, k, one * 7, second)));
            static_cast<void>(ack_client_rules(client, event(kind::sent, one * 7)));
        }
        EXPECT_EQ(ack_client_rules(client, ack(3, 13, one * 8, second)).reason,
                  ack_exit_reason::printed);
        return client;
    };
    struct row {
        const char *when;
        std::vector<step> steps;
    };
    const row rows[] = {
        {"a draw that alone would give attempt 3", {{start(3, one * 9), sends(7, 0, 1, second)}}},
        {"the memory's ack of the message before is not of this one",
         {{start(0, one * 9), sends(4, 0, 1, second)},
          {event(kind::sent, one * 9), waits_some()},
          {ack(3, 13, one * 10, second), waits_on()},
          {ack(4, 0, one * 11, second), sends(4, 1, 1, second)}}},
        {"a back-off takes neither its own attempt nor the one before",
         {{start(3, one * 9), sends(7, 0, 1, second)},
          {event(kind::sent, one * 9), waits_some()},
          {busy(7, 0, one * 10, 11, second), waits(one * 11)},
          {event(kind::timeout, one * 11), sends(4, 0, 1, second)}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.when);
        t_ack_client client = printed_first();
        ack_client_follow(client, "b", 1);
        EXPECT_EQ(client.mode, ack_mode::acknowledged);
        EXPECT_EQ(client.layout, second);
        play(client, r.steps);
    }
    // The resend timer measured by the first goes on in the second.
    t_ack_client client = printed_first();
    ack_clock::duration const rto = client.rto;
    ASSERT_NE(rto, ack_clock::duration{resend_after});
    ack_client_follow(client, "b", 1);
    play(client,
         {{start(0, one * 9), sends(4, 0, 1, second)}, {event(kind::sent, one * 9), waits_some()}});
    EXPECT_EQ(client.until, at(one * 9) + rto);
}

// ---- Eight bits a character ----

// A message with a byte of 0x80 or above sends nothing before the server
// has said it takes eight bits: it asks, in the second layout, again every
// question_repeat, up to the end of its window. A receiver showing our
// server's mark is asked until give_up_after (exit 1); any other through
// probe_window (exit 2: it takes seven-bit text only). The mode changes
// nothing of this.
TEST(AckClientRules, AnEightBitMessageAsksUntilItsWindowEnds)
{
    struct row {
        const char *when;
        ack_mode mode;
        mark_layout layout;
        milliseconds window;
        expected exit;
    };
    const row rows[] = {
        {"no mark, automatic", ack_mode::automatic, mark_layout::first, probe_window,
         exits(2, ack_exit_reason::seven_bits_only)},
        {"no mark, acknowledged", ack_mode::acknowledged, mark_layout::first, probe_window,
         exits(2, ack_exit_reason::seven_bits_only)},
        {"our server's mark, automatic", ack_mode::automatic, mark_layout::second, give_up_after,
         exits(1, ack_exit_reason::eight_bits_unanswered)},
        {"our server's mark, acknowledged", ack_mode::acknowledged, mark_layout::second,
         give_up_after, exits(1, ack_exit_reason::eight_bits_unanswered)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.when);
        t_ack_client client = client_for(r.mode, "caf\xC3\xA9", r.layout);
        t_ack_client_action exit_action{};
        std::string asked;
        for (auto n = r.window / question_repeat; n > 0; n--)
            asked += "qw";
        EXPECT_EQ(unanswered(client, exit_action), asked);
        check(exit_action, r.exit, 0);
        EXPECT_EQ(client.until, at(r.window));
        // Each question of the same attempt, question_repeat after the last,
        // and the last wait cut at the window's end.
        t_ack_client timed = client_for(r.mode, "\xFF", r.layout);
        microseconds const repeat = question_repeat;
        microseconds const late = r.window - repeat / 2;
        play(timed, {{start(7), asks(7)},
                     {event(kind::sent), waits(repeat)},
                     {event(kind::timeout, repeat), asks(7)},
                     {event(kind::sent, repeat), waits(repeat * 2)},
                     {event(kind::timeout, late), asks(7)},
                     {event(kind::sent, late), waits(r.window)},
                     {event(kind::timeout, r.window), r.exit}});
    }
}

// The answer of the attempt, in the second layout, ends the asking: bit 0 of
// an eight-bit session goes, acknowledged from there, also for a client
// that began in the first layout or in automatic mode. Nothing else moves
// it: an answer of another attempt or layout, a stale ack or busy of a
// message before, a refusal or the line's replies. The server's exit while
// asking is exit 1.
TEST(AckClientRules, TheAnswerOfTheAttemptAloneBeginsTheSession)
{
    milliseconds const one{1};
    milliseconds const repeat = question_repeat;
    mark_layout const second = mark_layout::second;
    std::vector<step> const asking = {{start(3), asks(3)}, {event(kind::sent), waits(repeat)}};
    struct row {
        const char *when;
        mark_layout layout;
        std::vector<step> steps;
    };
    const row rows[] = {
        {"answered", mark_layout::second,
         joined(asking, {{eight_bits(3, one * 2), sends_eight(3, 0, 1)},
                         {event(kind::sent, one * 2), waits(one * 2 + resend_after)},
                         {ack(3, 0, one * 3, second), sends_eight(3, 1, 1)}})},
        {"answered, no mark", mark_layout::first,
         joined(asking, {{eight_bits(3, one * 2), sends_eight(3, 0, 1)},
                         {event(kind::sent, one * 2), waits(one * 2 + resend_after)},
                         {ack(3, 0, one * 3), waits_on()},
                         {ack(3, 0, one * 3, second), sends_eight(3, 1, 1)}})},
        {"answered after questions repeated", mark_layout::first,
         joined(asking, {{event(kind::timeout, repeat), asks(3)},
                         {event(kind::sent, repeat), waits(repeat * 2)},
                         {eight_bits(3, repeat + one), sends_eight(3, 0, 1)}})},
        {"replies that are not the answer", mark_layout::second,
         joined(asking, {{eight_bits(4, one), waits_on()},
                         {eight_bits(3, one, mark_layout::first), waits_on()},
                         {ack(3, 0, one, second), waits_on()},
                         {ack(3, 0, one), waits_on()},
                         {busy(3, 0, one, 0, second), waits_on()},
                         {busy(3, 0, one), waits_on()},
                         {refusal(3, 0, one), waits_on()},
                         {told(mark_kind::wait, 3, 1, one), waits_on()},
                         {told(mark_kind::call, 3, 0, one), waits_on()},
                         {event(kind::timeout, repeat), asks(3)},
                         {event(kind::sent, repeat), waits(repeat * 2)},
                         {eight_bits(3, repeat + one), sends_eight(3, 0, 1)}})},
        {"the answer again, once the session has begun", mark_layout::second,
         joined(asking, {{eight_bits(3, one), sends_eight(3, 0, 1)},
                         {event(kind::sent, one), waits(one + resend_after)},
                         {eight_bits(3, one * 2), waits_on()},
                         {ack(3, 0, one * 3, second), sends_eight(3, 1, 1)},
                         {event(kind::sent, one * 3), waits_some()},
                         {eight_bits(3, one * 4), waits_on()}})},
        {"the server exits while asked", mark_layout::second,
         joined(asking,
                {{event(kind::server_exited, one), exits(1, ack_exit_reason::server_exited)}})},
        {"the server exits while asked, no mark", mark_layout::first,
         joined(asking,
                {{event(kind::server_exited, one), exits(1, ack_exit_reason::server_exited)}})},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.when);
        t_ack_client client = client_for(ack_mode::automatic, "\xE9", r.layout);
        play(client, r.steps);
    }
}

// The acknowledged steps of an eight-bit text once answered: the bits in
// order, each carrying width 8, and the exit on the ack of the last one.
std::vector<step> answered_and_acked(const std::string &text, std::uint32_t attempt)
{
    milliseconds const one{1};
    std::string const bits = bits_of(text, 8);
    std::vector<step> steps = {{start(attempt), asks(attempt)},
                               {event(kind::sent), waits_some()},
                               {eight_bits(attempt, one), sends_eight(attempt, 0, bits[0] - '0')}};
    for (std::uint32_t k = 0; k + 1 < bits.size(); k++) {
        steps.push_back({event(kind::sent, one), waits_some()});
        steps.push_back({ack(attempt, k, one * 2, mark_layout::second),
                         sends_eight(attempt, k + 1, bits[k + 1] - '0')});
    }
    steps.push_back({event(kind::sent, one * 2), waits_some()});
    return steps;
}

// Eight bits a character, the bit of value 128 first, then eight zero bits:
// the last bit of n bytes is 8n + 7, and nothing before it is the end.
TEST(AckClientRules, EightBitsACharacterTheHighBitFirst)
{
    EXPECT_EQ(bits_of("\xE9", 8), "11101001"
                                  "00000000");
    mark_layout const second = mark_layout::second;
    milliseconds const one{1};
    for (const char *text : {"\xE9", "\xC3\xA9", "\x80\x7F\xFF", "a\xF0\x9F\x91\x8D"}) {
        SCOPED_TRACE(testing::Message() << "a text of " << std::strlen(text) << " bytes");
        auto const last = static_cast<std::uint32_t>(8 * std::strlen(text) + 7);
        t_ack_client client = client_for(ack_mode::automatic, text, second);
        std::vector<step> steps = answered_and_acked(text, 5);
        ASSERT_EQ(steps.size(), 2 * last + 4);
        play(client, steps);
        // The seven-bit count of the same text would end two bits, or more,
        // before: an ack of bit 7n + 6 must not pass for the last.
        auto const seven_last = static_cast<std::uint32_t>(7 * std::strlen(text) + 6);
        t_ack_client early = client_for(ack_mode::automatic, text, second);
        std::vector<step> to_seven = answered_and_acked(text, 5);
        to_seven.resize(2 * seven_last + 4);
        play(early, to_seven);
        play(early, {{ack(5, seven_last, one * 3, second),
                      sends_eight(5, seven_last + 1, bits_of(text, 8)[seven_last + 1] - '0')}});
        play(client, {{ack(5, last, one * 3, second), exits(0, ack_exit_reason::printed)}});
    }
}

// A text of bytes 1 to 127 keeps today's wire in every mode and layout: it
// never asks, and every bit carries width 7.
TEST(AckClientRules, ASevenBitTextNeverAsks)
{
    for (ack_mode mode : {ack_mode::automatic, ack_mode::acknowledged})
        for (mark_layout layout : {mark_layout::first, mark_layout::second}) {
            t_ack_client client = client_for(mode, "\x7F~", layout);
            play(client, {{start(2), sends(2, 0, 1, layout)}});
            t_ack_client_action exit_action{};
            t_ack_client again = client_for(mode, "\x01", layout);
            EXPECT_EQ(unanswered(again, exit_action).find('q'), std::string::npos);
        }
}

// What the server has said of eight bits holds for the path: a later
// message of the same process does not ask again, and goes eight bits a
// character at once; a seven-bit one goes seven. One that has not heard it
// asks, however many seven-bit messages went before.
TEST(AckClientRules, TheAnswerHoldsForTheLaterMessages)
{
    mark_layout const second = mark_layout::second;
    milliseconds const one{1};
    t_ack_client heard = client_for(ack_mode::automatic, "\xE9", second);
    play(heard, answered_and_acked("\xE9", 5));
    play(heard, {{ack(5, 15, one * 3, second), exits(0, ack_exit_reason::printed)}});
    ack_client_follow(heard, "\xFC", 1);
    EXPECT_TRUE(heard.eight_bits_heard);
    play(heard, {{start(0, one * 4), sends_eight(6, 0, 1)},
                 {event(kind::sent, one * 4), waits_some()},
                 {ack(6, 0, one * 5, second), sends_eight(6, 1, 1)}});
    t_ack_client seven = client_for(ack_mode::automatic, "\xE9", second);
    play(seven, answered_and_acked("\xE9", 5));
    play(seven, {{ack(5, 15, one * 3, second), exits(0, ack_exit_reason::printed)}});
    ack_client_follow(seven, "a", 1);
    play(seven, {{start(0, one * 4), sends(6, 0, 1, second)}});

    t_ack_client unheard = client_for(ack_mode::automatic, "", second);
    play(unheard, {{start(5), sends(5, 0, 0, second)}});
    for (std::uint32_t k = 0; k < 6; k++) {
        static_cast<void>(ack_client_rules(unheard, event(kind::sent, one)));
        static_cast<void>(ack_client_rules(unheard, ack(5, k, one, second)));
    }
    play(unheard, {{event(kind::sent, one), waits_some()},
                   {ack(5, 6, one * 2, second), exits(0, ack_exit_reason::printed)}});
    ack_client_follow(unheard, "\xE9", 1);
    play(unheard, {{start(0, one * 3), asks(6)}});
}

} // namespace
