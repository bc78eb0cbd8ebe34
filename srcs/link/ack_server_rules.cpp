// The server's rules of the acknowledged link, the whole protocol of its
// side: from a marked bit, or from a report of the receive loop, to the
// reply and the loop's next steps; the plain link's silence; what the
// handler does with each signal, and the loop with one whose sender the
// kernel did not name. The session assembles its own characters; the plain
// record is not touched.

#include <algorithm>

#include "ack_rules.h"

namespace {

bool is_first_of_character(std::uint32_t number)
{
    return number % bits_per_character == 0;
}

bool is_last_of_character(std::uint32_t number)
{
    return number % bits_per_character == bits_per_character - 1;
}

// Whether the bit of event is of this attempt, in its layout and width: a
// bit of another layout or width never matches, whatever its numbers say.
bool same_attempt(const t_ack_server_event &event, mark_layout layout, std::uint32_t width,
                  std::uint32_t attempt)
{
    return event.layout == layout && event.width == width && event.attempt == attempt;
}

t_ack_reply reply(mark_kind kind, mark_layout layout, pid_t to, ack_route route,
                  std::uint32_t attempt, std::uint32_t number)
{
    return {true, kind, layout, to, route, 0, attempt, number};
}

// busy to the sender of event: through the session's pidfd when it is the
// session's sender, else through a fresh one.
t_ack_reply busy(const t_ack_server_event &event, ack_route route)
{
    return reply(mark_kind::busy, event.layout, event.sender, route, event.attempt, event.number);
}

// ack of the highest bit held, unless that is the last bit of a character the
// loop still holds: the loop's report answers it, so a repeat of it meanwhile
// gets nothing and cannot ping-pong with the server.
t_ack_reply session_ack(const t_ack_session &session)
{
    if (session.untaken)
        return {};
    return reply(mark_kind::ack, session.layout, session.sender, ack_route::session,
                 session.attempt, session.next - 1);
}

// Counts the next bit; a character's last bit hands the character to the loop.
void count_bit(t_ack_session &session, int bit, ack_clock::time_point now,
               t_ack_directions &directions)
{
    std::uint32_t const number = session.next;
    if (bit != 0)
        session.character = static_cast<char>(session.character | bit_mask(number));
    session.next++;
    session.progressed = now;
    if (is_last_of_character(number)) {
        session.untaken = true;
        directions.ready = true;
        directions.character = session.character;
    }
}

// Starts sender's attempt with bit 0, which every session holds.
void begin_session(t_ack_session &session, const t_ack_server_event &event,
                   t_ack_directions &directions)
{
    session = {true, event.sender, event.layout, event.width, event.attempt, 0,
               0,    false,        event.now,    event.now};
    count_bit(session, event.bit, event.now, directions);
    directions.reply = session_ack(session);
}

// Ends the session without printing: its partial text goes.
void drop_session(t_ack_server &server, t_ack_directions &directions)
{
    server.session = {};
    directions.session = ack_session_change::close;
    directions.drop_text = true;
}

bool is_session_of(const t_ack_session &session, pid_t sender)
{
    return session.open && session.sender == sender;
}

// The slot holding sender's finished message, or finished_memory.
std::size_t finished_slot(const t_ack_server &server, pid_t sender)
{
    for (std::size_t slot = 0; slot < finished_memory; slot++)
        if (server.finished[slot].used && server.finished[slot].sender == sender)
            return slot;
    return finished_memory;
}

// Where sender's finished message goes: its own slot, a free one, or the one
// answered longest ago.
std::size_t slot_to_remember(const t_ack_server &server, pid_t sender)
{
    std::size_t const own = finished_slot(server, sender);
    if (own < finished_memory)
        return own;
    std::size_t oldest = 0;
    for (std::size_t slot = 0; slot < finished_memory; slot++) {
        if (!server.finished[slot].used)
            return slot;
        if (server.finished[slot].answered < server.finished[oldest].answered)
            oldest = slot;
    }
    return oldest;
}

void forget(t_ack_server &server, std::size_t slot, t_ack_directions &directions)
{
    server.finished[slot] = {};
    directions.forget[slot] = true;
}

// The rules for a marked bit, in their order.
void marked_bit(t_ack_server &server, const t_ack_server_event &event, t_ack_directions &directions)
{
    t_ack_session &session = server.session;
    // 0. Nobody answers itself, nor a sender the kernel did not name: such a
    // bit changes nothing.
    if (event.sender == 0 || event.sender == server.self)
        return;
    // 1. A repeat from a finished message is answered again, whatever runs.
    std::size_t const slot = finished_slot(server, event.sender);
    if (slot < finished_memory) {
        t_ack_finished &finished = server.finished[slot];
        if (same_attempt(event, finished.layout, finished.width, finished.attempt)) {
            finished.answered = event.now;
            directions.reply =
                reply(finished.refused ? mark_kind::refused : mark_kind::ack, finished.layout,
                      event.sender, ack_route::memory, event.attempt, finished.last);
            directions.reply.slot = slot;
            return;
        }
    }
    bool const own = is_session_of(session, event.sender);
    if (own)
        session.heard = event.now;
    // 2. The session's own bit: counted when it is the next one, except a
    // character's first while the loop still holds the one before.
    if (own && same_attempt(event, session.layout, session.width, session.attempt)) {
        if (event.number == session.next &&
            !(is_first_of_character(event.number) && session.untaken))
            count_bit(session, event.bit, event.now, directions);
        directions.reply = session_ack(session);
        return;
    }
    // 3. The session's sender starts again: its new attempt replaces the old.
    if (own && event.number == 0 && !session.untaken) {
        directions.drop_text = true;
        begin_session(session, event, directions);
        return;
    }
    // 4. Someone else's message is in progress, or the loop still holds a
    // character of this sender's old attempt.
    if ((session.open && !own) || event.plain_in_progress || (own && session.untaken)) {
        directions.reply = busy(event, own ? ack_route::session : ack_route::fresh);
        return;
    }
    // 5. A new session.
    if (!session.open && event.number == 0) {
        directions.session = ack_session_change::open;
        begin_session(session, event, directions);
        return;
    }
    // 6. A bit of nothing the server holds; a sender that sends it has given
    // up its session's attempt.
    if (own)
        drop_session(server, directions);
    directions.reply = busy(event, ack_route::fresh);
}

// Whether the loop holds the session's character c (0: its line).
bool holds(const t_ack_session &session, bool line)
{
    return session.open && session.untaken && (session.character == '\0') == line;
}

void character_taken(t_ack_session &session, const t_ack_server_event &event,
                     t_ack_directions &directions)
{
    if (!holds(session, false))
        return;
    session.untaken = false;
    session.character = 0;
    session.heard = event.now;
    session.progressed = event.now;
    directions.reply = session_ack(session);
}

// Moves the session into the finished memory, answered through it from now
// on with ack(last), or with refused when its text was lost.
void remember(t_ack_server &server, const t_ack_server_event &event, bool refused,
              t_ack_directions &directions)
{
    t_ack_session const &session = server.session;
    std::size_t const slot = slot_to_remember(server, session.sender);
    server.finished[slot] = {true,          refused,         session.sender,   session.layout,
                             session.width, session.attempt, session.next - 1, event.now};
    directions.session = ack_session_change::to_memory;
    directions.slot = slot;
    directions.reply = reply(refused ? mark_kind::refused : mark_kind::ack, session.layout,
                             session.sender, ack_route::memory, session.attempt, session.next - 1);
    directions.reply.slot = slot;
    server.session = {};
}

// The message is printed: its sender is remembered, and its last bit is
// answered through the memory from now on.
void line_written(t_ack_server &server, const t_ack_server_event &event,
                  t_ack_directions &directions)
{
    if (holds(server.session, true))
        remember(server, event, false, directions);
}

// A line not written ends the session with no ack: its sender's next repeat
// is answered busy, and the client reports failure.
void line_failed(t_ack_server &server, t_ack_directions &directions)
{
    if (!holds(server.session, true))
        return;
    server.session = {};
    directions.session = ack_session_change::close;
}

// A text lost ends the session with no ack. A second-layout sender is told
// refused (of the bit that completed the character), and remembered so, so
// that it gives up rather than send again for ever, and a repeat of its bit 0
// still on its way cannot open a session whose acks it would take before the
// refusal; a first-layout one, whose layout has no refused, has its next
// repeat answered busy.
void text_lost(t_ack_server &server, const t_ack_server_event &event, t_ack_directions &directions)
{
    if (!holds(server.session, false))
        return;
    directions.drop_text = true;
    if (server.session.layout == mark_layout::second)
        remember(server, event, true, directions);
    else
        drop_session(server, directions);
}

// While the loop holds a character the session stays: its pidfd stays
// readable, so the exit is seen again once the loop has reported.
void sender_exited(t_ack_server &server, const t_ack_server_event &event,
                   t_ack_directions &directions)
{
    if (is_session_of(server.session, event.sender) && !server.session.untaken)
        drop_session(server, directions);
    std::size_t const slot = finished_slot(server, event.sender);
    if (slot < finished_memory)
        forget(server, slot, directions);
}

// A reply that could not be sent ends what it was sent for: the session of
// its sender, unprinted, or its sender's memory; nothing more is said to it.
void reply_failed(t_ack_server &server, const t_ack_server_event &event,
                  t_ack_directions &directions)
{
    if (event.route == ack_route::session && is_session_of(server.session, event.sender))
        drop_session(server, directions);
    std::size_t const slot = finished_slot(server, event.sender);
    if (event.route == ack_route::memory && slot < finished_memory)
        forget(server, slot, directions);
}

// A sender the server may not answer: its new session is undone, unanswered.
void sender_refused(t_ack_server &server, const t_ack_server_event &event,
                    t_ack_directions &directions)
{
    if (is_session_of(server.session, event.sender))
        drop_session(server, directions);
}

// A session ends unprinted when its sender has been silent for resync_pause,
// or has held the server for give_up_after without a new bit counted (a
// sender repeating one bit to keep others out).
void end_stalled_session(t_ack_server &server, const t_ack_server_event &event,
                         t_ack_directions &directions)
{
    t_ack_session const &session = server.session;
    if (!session.open || session.untaken)
        return;
    if (event.now - session.heard >= resync_pause ||
        event.now - session.progressed >= give_up_after)
        drop_session(server, directions);
}

// A plain message whose signals have stopped for resync_pause is ended,
// whatever marked traffic goes on meanwhile.
void end_silent_plain(const t_ack_server &server, const t_ack_server_event &event,
                      t_ack_directions &directions)
{
    if (event.plain_in_progress && event.now - server.plain.heard >= resync_pause)
        directions.end_plain = true;
}

void forget_expired(t_ack_server &server, const t_ack_server_event &event,
                    t_ack_directions &directions)
{
    for (std::size_t slot = 0; slot < finished_memory; slot++)
        if (server.finished[slot].used &&
            event.now - server.finished[slot].answered >= give_up_after)
            forget(server, slot, directions);
}

void tick(t_ack_server &server, const t_ack_server_event &event, t_ack_directions &directions)
{
    end_stalled_session(server, event, directions);
    end_silent_plain(server, event, directions);
    forget_expired(server, event, directions);
}

} // namespace

t_ack_directions ack_server_rules(t_ack_server &server, const t_ack_server_event &event) noexcept
{
    t_ack_directions directions{};
    switch (event.kind) {
    case ack_server_event_kind::marked_bit:
        marked_bit(server, event, directions);
        break;
    case ack_server_event_kind::character_taken:
        character_taken(server.session, event, directions);
        break;
    case ack_server_event_kind::line_written:
        line_written(server, event, directions);
        break;
    case ack_server_event_kind::line_failed:
        line_failed(server, directions);
        break;
    case ack_server_event_kind::text_lost:
        text_lost(server, event, directions);
        break;
    case ack_server_event_kind::sender_exited:
        sender_exited(server, event, directions);
        break;
    case ack_server_event_kind::reply_failed:
        reply_failed(server, event, directions);
        break;
    case ack_server_event_kind::sender_refused:
        sender_refused(server, event, directions);
        break;
    case ack_server_event_kind::tick:
        tick(server, event, directions);
        break;
    }
    // A plain message being ended has no silence left to wait for.
    directions.wake_by =
        ack_server_wake_by(server, event.plain_in_progress && !directions.end_plain);
    return directions;
}

bool note_plain_signals(t_ack_server &server, std::uint32_t signals,
                        ack_clock::time_point now) noexcept
{
    if (signals == server.plain.signals)
        return false;
    server.plain.signals = signals;
    server.plain.heard = now;
    return true;
}

ack_clock::time_point ack_server_wake_by(const t_ack_server &server,
                                         bool plain_in_progress) noexcept
{
    ack_clock::time_point soonest = ack_clock::time_point::max();
    t_ack_session const &session = server.session;
    if (session.open && !session.untaken)
        soonest = std::min(session.heard + resync_pause, session.progressed + give_up_after);
    if (plain_in_progress)
        soonest = std::min(soonest, server.plain.heard + resync_pause);
    for (const t_ack_finished &finished : server.finished)
        if (finished.used)
            soonest = std::min(soonest, finished.answered + give_up_after);
    return soonest;
}

ack_verdict handler_verdict(int code, pid_t pid, int value, const t_handler_view &view) noexcept
{
    // 1. Without pidfds nothing is answered, and every signal is plain.
    if (!view.answers_marked)
        return ack_verdict::plain_bit;
    // 2. A mark of either layout is never a plain bit; one that is not toward
    // the server (a reply) is nothing to it, and one that finds the queue
    // full is lost as if the kernel had merged it.
    if (code == SI_QUEUE && is_mark(value)) {
        t_mark mark{};
        return read_mark_to_server(value, mark) && !view.queue_full ? ack_verdict::queue
                                                                    : ack_verdict::drop;
    }
    // 3. The session's sender waits for its reply: a plain signal now is a
    // stray one.
    if (view.session_open)
        return ack_verdict::drop;
    // 4. A marked signal whose value the kernel could not queue looks exactly
    // like a kill from an ancestor PID namespace: the loop decides.
    if (code == SI_USER && pid == 0)
        return view.queue_full ? ack_verdict::drop : ack_verdict::unsure_plain;
    // 5. Anything else is a plain bit.
    return ack_verdict::plain_bit;
}

ack_verdict unsure_plain_verdict(bool session_open, bool below_queued_limit) noexcept
{
    return !session_open && below_queued_limit ? ack_verdict::plain_bit : ack_verdict::drop;
}
