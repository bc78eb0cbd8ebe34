// The server's rules of the acknowledged link: from a marked bit, or from a
// report of the receive loop, to the reply and the loop's next steps. The
// session assembles its own characters; the plain record is not touched.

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

t_ack_reply reply(ack_reply_kind kind, pid_t to, ack_route route, std::uint32_t attempt,
                  std::uint32_t number)
{
    return {kind, to, route, 0, attempt, number};
}

t_ack_reply busy(const t_ack_server_event &event)
{
    return reply(ack_reply_kind::busy, event.sender, ack_route::direct, event.attempt,
                 event.number);
}

// ack of the highest bit held, unless that is the last bit of a character the
// loop still holds: the loop's report answers it, so a repeat of it meanwhile
// gets nothing and cannot ping-pong with the server.
t_ack_reply session_ack(const t_ack_session &session)
{
    if (session.untaken)
        return {};
    return reply(ack_reply_kind::ack, session.sender, ack_route::session, session.attempt,
                 session.next - 1);
}

// Counts the next bit; a character's last bit hands the character to the loop.
void count_bit(t_ack_session &session, int bit, t_ack_directions &directions)
{
    std::uint32_t const place = session.next % bits_per_character;
    if (bit != 0)
        session.character = static_cast<char>(session.character | highest_bit >> place);
    session.next++;
    if (is_last_of_character(place)) {
        session.untaken = true;
        directions.ready = true;
        directions.character = session.character;
    }
}

// Starts sender's attempt with bit 0, which every session holds.
void begin_session(t_ack_session &session, const t_ack_server_event &event,
                   t_ack_directions &directions)
{
    session = {true, event.sender, event.attempt, 0, 0, false, event.now};
    count_bit(session, event.bit, directions);
    directions.reply = session_ack(session);
}

// Ends the session without printing: its partial text goes.
void drop_session(t_ack_server &server, t_ack_directions &directions)
{
    server.session = {};
    directions.session = ack_session_change::close;
    directions.drop_text = true;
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
    // 1. A repeat from a finished message is answered again, whatever runs.
    std::size_t const slot = finished_slot(server, event.sender);
    if (slot < finished_memory && server.finished[slot].attempt == event.attempt) {
        t_ack_finished &finished = server.finished[slot];
        finished.answered = event.now;
        directions.reply = reply(ack_reply_kind::ack, event.sender, ack_route::memory,
                                 event.attempt, finished.last);
        directions.reply.slot = slot;
        return;
    }
    bool const own = session.open && session.sender == event.sender;
    if (own)
        session.heard = event.now;
    // 2. The session's own bit: counted when it is the next one, except a
    // character's first while the loop still holds the one before.
    if (own && session.attempt == event.attempt) {
        if (event.number == session.next &&
            !(is_first_of_character(event.number) && session.untaken))
            count_bit(session, event.bit, directions);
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
        directions.reply = busy(event);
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
    directions.reply = busy(event);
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
    directions.reply = session_ack(session);
}

// The message is printed: its sender is remembered, and its last bit is
// answered through the memory from now on.
void line_written(t_ack_server &server, const t_ack_server_event &event,
                  t_ack_directions &directions)
{
    t_ack_session const &session = server.session;
    if (!holds(session, true))
        return;
    std::size_t const slot = slot_to_remember(server, session.sender);
    server.finished[slot] = {true, session.sender, session.attempt, session.next - 1, event.now};
    directions.session = ack_session_change::to_memory;
    directions.slot = slot;
    directions.reply = reply(ack_reply_kind::ack, session.sender, ack_route::memory,
                             session.attempt, session.next - 1);
    directions.reply.slot = slot;
    server.session = {};
}

// A line not written or a text lost ends the session with no ack: its sender's
// next repeat is answered busy, and the client reports failure or starts again.
void not_received(t_ack_server &server, bool line, t_ack_directions &directions)
{
    if (!holds(server.session, line))
        return;
    server.session = {};
    directions.session = ack_session_change::close;
    directions.drop_text = !line;
}

// While the loop holds a character the session stays: its pidfd stays
// readable, so the exit is seen again once the loop has reported.
void sender_exited(t_ack_server &server, const t_ack_server_event &event,
                   t_ack_directions &directions)
{
    t_ack_session const &session = server.session;
    if (session.open && session.sender == event.sender && !session.untaken)
        drop_session(server, directions);
    std::size_t const slot = finished_slot(server, event.sender);
    if (slot < finished_memory)
        forget(server, slot, directions);
}

void tick(t_ack_server &server, const t_ack_server_event &event, t_ack_directions &directions)
{
    t_ack_session const &session = server.session;
    if (session.open && !session.untaken && event.now - session.heard >= resync_pause)
        drop_session(server, directions);
    for (std::size_t slot = 0; slot < finished_memory; slot++)
        if (server.finished[slot].used &&
            event.now - server.finished[slot].answered >= give_up_after)
            forget(server, slot, directions);
}

// The next time a tick has something to do.
ack_clock::time_point wake_by(const t_ack_server &server)
{
    ack_clock::time_point soonest = ack_clock::time_point::max();
    if (server.session.open && !server.session.untaken)
        soonest = server.session.heard + resync_pause;
    for (const t_ack_finished &finished : server.finished)
        if (finished.used)
            soonest = std::min(soonest, finished.answered + give_up_after);
    return soonest;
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
        not_received(server, true, directions);
        break;
    case ack_server_event_kind::text_lost:
        not_received(server, false, directions);
        break;
    case ack_server_event_kind::sender_exited:
        sender_exited(server, event, directions);
        break;
    case ack_server_event_kind::tick:
        tick(server, event, directions);
        break;
    }
    directions.wake_by = wake_by(server);
    return directions;
}
