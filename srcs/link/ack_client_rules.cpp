// The client's rules of the acknowledged link: whether to ask first, which
// bit to send next, how long to wait for its reply, when to wait in the
// server's line, and when to back off, fall back or give up.

#include <algorithm>

#include "ack_rules.h"
#include "diagnostics.h"

namespace {

// The number of the terminator's last bit.
std::uint32_t last_bit(const t_ack_client &client)
{
    return static_cast<std::uint32_t>(client.width * client.length + (client.width - 1));
}

int bit_value(const t_ack_client &client, std::uint32_t number)
{
    std::size_t const index = character_of_bit(number, client.width);
    unsigned char const c =
        index < client.length ? static_cast<unsigned char>(client.text[index]) : 0;
    return (c & bit_mask(number, client.width)) != 0 ? 1 : 0;
}

// An action of kind, its other fields to be set.
t_ack_client_action action_of(ack_client_action_kind kind)
{
    t_ack_client_action action{};
    action.kind = kind;
    return action;
}

t_ack_client_action send_action(const t_ack_client &client)
{
    t_ack_client_action action = action_of(ack_client_action_kind::send);
    action.number = client.sending;
    action.bit = bit_value(client, client.sending);
    action.layout = client.layout;
    action.attempt = client.attempt;
    action.width = client.width;
    return action;
}

// Sends bit number, as a repeat when it has gone before in this attempt.
t_ack_client_action send(t_ack_client &client, std::uint32_t number, bool repeat = false)
{
    client.sending = number;
    client.resent = repeat;
    if (number == last_bit(client))
        client.last_sent = true;
    return send_action(client);
}

// Sends the bit in hand once more: its ack gives no sample.
t_ack_client_action send_again(t_ack_client &client)
{
    client.resent = true;
    return send_action(client);
}

t_ack_client_action pace()
{
    return action_of(ack_client_action_kind::pace);
}

t_ack_client_action wait_until(t_ack_client &client, ack_clock::time_point until)
{
    client.until = until;
    t_ack_client_action action = action_of(ack_client_action_kind::wait);
    action.until = until;
    return action;
}

// Goes on with the wait in hand: the reply was not one to act on.
t_ack_client_action carry_on(t_ack_client &client)
{
    return wait_until(client, client.until);
}

t_ack_client_action finish(t_ack_client &client, int status, ack_exit_reason reason)
{
    client.phase = ack_phase::done;
    t_ack_client_action action = action_of(ack_client_action_kind::exit);
    action.status = status;
    action.reason = reason;
    return action;
}

// Whether give_up_after has passed without an ack that counted: busy replies
// are not progress.
bool out_of_time(const t_ack_client &client, ack_clock::time_point now)
{
    return now - client.progressed >= give_up_after;
}

// The exit once out of time, named by the last reply that counted: a server
// that only ever said busy has printed nothing of this message.
t_ack_client_action give_up(t_ack_client &client)
{
    return finish(client, exit_failed,
                  client.heard_busy ? ack_exit_reason::only_busy : ack_exit_reason::no_reply);
}

// Sends bit 0 of the attempt in hand, in phase. The resend timer is the
// path's, not the attempt's: it carries over.
t_ack_client_action begin(t_ack_client &client, ack_phase phase)
{
    client.phase = phase;
    client.acked = false;
    client.called = false;
    client.last_sent = false;
    return send(client, 0);
}

// The wait in line for its next word, line_quiet at most, and never past the
// time to give up; at its end without one, bit 0 goes again.
t_ack_client_action wait_in_line(t_ack_client &client, ack_clock::time_point now)
{
    return wait_until(client, std::min(now + line_quiet, client.progressed + give_up_after));
}

// The wait for an acknowledged bit's reply, never past the time to give up.
t_ack_client_action wait_for_reply(t_ack_client &client, ack_clock::time_point now)
{
    return wait_until(client, std::min(now + client.rto, client.progressed + give_up_after));
}

ack_clock::duration distance(ack_clock::duration a, ack_clock::duration b)
{
    return a > b ? a - b : b - a;
}

// One round trip measured: the smoothed round trip and its variation, then
// the resend timeout from them, as RFC 6298 gives them.
void measure(t_ack_client &client, ack_clock::duration sample)
{
    if (!client.measured) {
        client.measured = true;
        client.srtt = sample;
        client.rttvar = sample / 2;
    } else {
        client.rttvar = (3 * client.rttvar + distance(client.srtt, sample)) / 4;
        client.srtt = (7 * client.srtt + sample) / 8;
    }
    client.rto =
        std::clamp<ack_clock::duration>(client.srtt + 4 * client.rttvar, resend_floor, resend_cap);
}

// A timeout: the next wait is twice as long, up to resend_cap, until a
// sample sets it again.
void back_off_timer(t_ack_client &client)
{
    client.rto = std::min<ack_clock::duration>(client.rto * 2, resend_cap);
}

// Whether attempt may be one of this message's: any but the one to avoid.
bool may_use(const t_ack_client &client, std::uint32_t attempt)
{
    return !client.follows || attempt != client.avoid;
}

// Anything other than the last attempt, so that its replies still on the
// way cannot pass for the new one's, nor the one to avoid: counted on from
// last past random % (the attempts it may take) of them.
std::uint32_t next_attempt(const t_ack_client &client, std::uint32_t last, std::uint32_t random)
{
    std::uint32_t choices = 0;
    for (std::uint32_t attempt = 0; attempt < attempt_count; attempt++)
        if (attempt != last && may_use(client, attempt))
            choices++;
    std::uint32_t attempt = last;
    for (std::uint32_t steps = 1 + random % choices; steps > 0;) {
        attempt = (attempt + 1) % attempt_count;
        if (may_use(client, attempt))
            steps--;
    }
    return attempt;
}

ack_clock::duration backoff(std::uint32_t random)
{
    auto const span = (busy_backoff_most - busy_backoff_least).count() + 1;
    return busy_backoff_least + std::chrono::microseconds{(random >> 4) % span};
}

// ---- The question ----

// The question, of the attempt in hand; it carries no bit, so it may go any
// number of times.
t_ack_client_action ask(t_ack_client &client)
{
    client.phase = ack_phase::asking;
    t_ack_client_action action = action_of(ack_client_action_kind::ask);
    action.layout = mark_layout::second;
    action.attempt = client.attempt;
    action.width = client.width;
    return action;
}

// The end of the asking: a server that shows our server's mark may be
// stopped, or busy, for a while; any other receiver would have answered
// within the probe's window.
ack_clock::time_point asking_ends(const t_ack_client &client)
{
    return client.progressed +
           (client.layout == mark_layout::second
                ? std::chrono::duration_cast<ack_clock::duration>(give_up_after)
                : std::chrono::duration_cast<ack_clock::duration>(probe_window));
}

// Asked again every question_repeat, until the asking ends: nothing was sent.
t_ack_client_action unanswered(t_ack_client &client, const t_ack_client_event &event)
{
    if (event.now < asking_ends(client))
        return ask(client);
    if (client.layout == mark_layout::second)
        return finish(client, exit_failed, ack_exit_reason::eight_bits_unanswered);
    return finish(client, exit_refused, ack_exit_reason::seven_bits_only);
}

// eight_bits: the server takes this message, in the second layout, which it
// has just spoken, and acknowledges it.
t_ack_client_action answered(t_ack_client &client, const t_ack_client_event &event)
{
    client.eight_bits_heard = true;
    client.layout = mark_layout::second;
    client.mode = ack_mode::acknowledged;
    client.progressed = event.now;
    return begin(client, ack_phase::acknowledged);
}

// While asking only the answer of the attempt counts: a stale reply of a
// message before, or of another kind, is not for the question.
t_ack_client_action reply_to_question(t_ack_client &client, const t_ack_client_event &event)
{
    if (event.reply == mark_kind::eight_bits && event.layout == mark_layout::second &&
        event.attempt == client.attempt)
        return answered(client, event);
    return carry_on(client);
}

// ---- The message ----

// A server that shows our server's mark acknowledges every message: the
// automatic mode does not probe it, and never falls back. An eight-bit
// message is asked about first, unless the server has said it takes them.
// A later message's first attempt is any but the one to avoid, and its
// resend timer is the one the messages before it measured.
t_ack_client_action start(t_ack_client &client, const t_ack_client_event &event)
{
    client.attempt = client.follows ? next_attempt(client, client.avoid, event.random)
                                    : event.random % attempt_count;
    client.progressed = event.now;
    // Eight bits a character only when a byte needs the eighth: a seven-bit
    // text's wire is the same in every mode.
    client.width =
        is_seven_bit(client.text, client.length) ? bits_per_character : bits_per_wide_character;
    if (!client.follows)
        client.rto = resend_after;
    if (client.width == bits_per_wide_character && !client.eight_bits_heard)
        return ask(client);
    if (client.layout == mark_layout::second && client.mode == ack_mode::automatic)
        client.mode = ack_mode::acknowledged;
    return begin(client, client.mode == ack_mode::acknowledged ? ack_phase::acknowledged
                                                               : ack_phase::probing);
}

t_ack_client_action sent(t_ack_client &client, const t_ack_client_event &event)
{
    if (!client.resent)
        client.sent_at = event.now;
    switch (client.phase) {
    case ack_phase::asking:
        return wait_until(client, std::min(event.now + question_repeat, asking_ends(client)));
    case ack_phase::probing:
        return wait_until(client, event.now + probe_window);
    case ack_phase::acknowledged:
        return wait_for_reply(client, event.now);
    case ack_phase::waiting:
        return wait_in_line(client, event.now);
    default:
        return pace();
    }
}

// After the plain pause, the last one included: a look for a reply that
// waits, without waiting. Facing a plain receiver the message then takes the
// plain link's time and the probe's.
t_ack_client_action paced(t_ack_client &client, const t_ack_client_event &event)
{
    return wait_until(client, event.now);
}

t_ack_client_action timeout(t_ack_client &client, const t_ack_client_event &event)
{
    switch (client.phase) {
    case ack_phase::asking:
        return unanswered(client, event);
    case ack_phase::probing:
        // No acknowledging server: the rest goes plain-paced, bit 0 not again,
        // since a plain receiver would count it twice.
        client.phase = ack_phase::plain_after_probe;
        return send(client, 1);
    case ack_phase::plain_after_probe:
        if (client.sending == last_bit(client))
            return finish(client, exit_sent, ack_exit_reason::sent);
        return send(client, client.sending + 1);
    case ack_phase::acknowledged:
        if (out_of_time(client, event.now))
            return give_up(client);
        back_off_timer(client);
        return send_again(client);
    case ack_phase::waiting:
        if (out_of_time(client, event.now))
            return finish(client, exit_failed, ack_exit_reason::line_silent);
        return send_again(client);
    case ack_phase::backing_off:
        if (out_of_time(client, event.now))
            return give_up(client);
        // The server has answered, so it acknowledges: no probe again.
        return begin(client, ack_phase::acknowledged);
    case ack_phase::start:
    case ack_phase::done:
        break;
    }
    return finish(client, exit_failed, ack_exit_reason::no_reply);
}

// ack(j): the server holds bits 0 to j; go on from j + 1. Only forward: an
// ack that names no bit beyond the highest acknowledged is a duplicate, or
// one from before a resend, and sending on it would start a second stream.
// The first ack of the bit in hand times its round trip; going on from a
// bit sent plainly before, the client sends it again.
t_ack_client_action acknowledged(t_ack_client &client, const t_ack_client_event &event)
{
    if (client.acked && event.number <= client.highest)
        return carry_on(client);
    if (event.number == client.sending && !client.resent)
        measure(client, event.now - client.sent_at);
    client.acked = true;
    client.highest = event.number;
    client.progressed = event.now;
    client.heard_busy = false;
    if (event.number == last_bit(client))
        return finish(client, exit_sent, ack_exit_reason::printed);
    client.phase = ack_phase::acknowledged;
    return send(client, event.number + 1, event.number < client.sending);
}

// Whether the line's replies are for the bit in hand: bit 0, in the second
// layout, before any ack of the attempt, acknowledged or in line.
bool awaits_its_turn(const t_ack_client &client)
{
    return client.layout == mark_layout::second && client.sending == 0 && !client.acked &&
           (client.phase == ack_phase::acknowledged || client.phase == ack_phase::waiting);
}

// wait(place): in line; nothing is sent until the call. alive(place), only
// while in line: still there. Either moves the give-up clock. Bit 0 went
// before the stay in line, so its ack can time nothing. Once called, the
// client never goes back to waiting: its session may be open already, the
// ack of its bit 0 lost behind the call, and a client waiting then would
// wait for nothing.
t_ack_client_action in_line(t_ack_client &client, const t_ack_client_event &event)
{
    if (!awaits_its_turn(client) ||
        (event.reply == mark_kind::alive && client.phase != ack_phase::waiting))
        return carry_on(client);
    if (client.called) {
        client.progressed = event.now;
        return carry_on(client);
    }
    client.phase = ack_phase::waiting;
    client.resent = true;
    client.progressed = event.now;
    return wait_in_line(client, event.now);
}

// call: the client's turn. Bit 0 again, acknowledged from here; a call
// while acknowledged says the bit 0 sent on the last was lost.
t_ack_client_action called(t_ack_client &client, const t_ack_client_event &event)
{
    if (!awaits_its_turn(client))
        return carry_on(client);
    client.phase = ack_phase::acknowledged;
    client.called = true;
    client.progressed = event.now;
    return send_again(client);
}

// busy(k) counts only for the bit being sent now, or before any ack of the
// attempt: an older one may have waited in the pending slot behind the acks.
t_ack_client_action answered_busy(t_ack_client &client, const t_ack_client_event &event)
{
    if (event.number != client.sending && client.acked)
        return carry_on(client);
    client.heard_busy = true;
    if (client.last_sent)
        return finish(client, exit_failed, ack_exit_reason::not_confirmed);
    client.attempt = next_attempt(client, client.attempt, event.random);
    client.phase = ack_phase::backing_off;
    return wait_until(client, event.now + backoff(event.random));
}

// A reply counts only when it is of this attempt and in the layout the
// client speaks. The line's carry a place; the others a bit, and one of the
// last bit counts only once that bit has gone, since a forged one would
// pass for a printed line. Any other reply of the attempt is true of what
// the server holds, even of bits not sent in this attempt: an attempt number
// may come round again while its session is still open.
t_ack_client_action reply(t_ack_client &client, const t_ack_client_event &event)
{
    if (client.phase == ack_phase::asking)
        return reply_to_question(client, event);
    bool const ours = client.phase != ack_phase::backing_off && event.layout == client.layout &&
                      event.attempt == client.attempt;
    if (ours && (event.reply == mark_kind::wait || event.reply == mark_kind::alive))
        return in_line(client, event);
    if (ours && event.reply == mark_kind::call)
        return called(client, event);
    std::uint32_t const last = last_bit(client);
    if (!ours || event.number > last || (event.number == last && !client.last_sent))
        return carry_on(client);
    switch (event.reply) {
    case mark_kind::ack:
        return acknowledged(client, event);
    case mark_kind::busy:
        return answered_busy(client, event);
    case mark_kind::refused:
        return finish(client, exit_failed, ack_exit_reason::refused);
    default:
        return carry_on(client);
    }
}

// Once the last signal has gone plainly, the message is sent; before it, or
// with an acknowledgement still to come, it is not.
t_ack_client_action server_exited(t_ack_client &client)
{
    if (client.phase == ack_phase::plain_after_probe && client.last_sent)
        return finish(client, exit_sent, ack_exit_reason::sent);
    return finish(client, exit_failed, ack_exit_reason::server_exited);
}

} // namespace

t_ack_client_action ack_client_rules(t_ack_client &client, const t_ack_client_event &event) noexcept
{
    switch (event.kind) {
    case ack_client_event_kind::start:
        return start(client, event);
    case ack_client_event_kind::sent:
        return sent(client, event);
    case ack_client_event_kind::paced:
        return paced(client, event);
    case ack_client_event_kind::reply:
        return reply(client, event);
    case ack_client_event_kind::timeout:
        return timeout(client, event);
    case ack_client_event_kind::server_exited:
        return server_exited(client);
    }
    return finish(client, exit_failed, ack_exit_reason::server_exited);
}

void ack_client_follow(t_ack_client &client, const char *text, std::size_t length) noexcept
{
    t_ack_client next{};
    next.mode = client.mode;
    next.text = text;
    next.length = length;
    next.layout = client.layout;
    next.eight_bits_heard = client.eight_bits_heard;
    next.follows = true;
    next.avoid = client.attempt;
    next.measured = client.measured;
    next.srtt = client.srtt;
    next.rttvar = client.rttvar;
    next.rto = client.rto;
    client = next;
}
