// The server's rules of the acknowledged link, the whole protocol of its
// side: from a marked bit, or from a report of the receive loop, to the
// reply and the loop's next steps; the plain link's silence; what the
// handler does with each signal, and the loop with one whose sender the
// kernel did not name. The session assembles its own characters; the plain
// record is not touched.

#include <algorithm>

#include "ack_rules.h"

namespace {

bool is_first_of_character(const t_ack_session &session, std::uint32_t number)
{
    return number % session.width == 0;
}

bool is_last_of_character(const t_ack_session &session, std::uint32_t number)
{
    return number % session.width == session.width - 1;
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
        session.character |= bit_mask(number, session.width);
    session.next++;
    session.progressed = now;
    if (is_last_of_character(session, number)) {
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

// ---- The finished memory ----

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
    std::size_t free = finished_memory;
    std::size_t oldest = 0;
    for (std::size_t slot = 0; slot < finished_memory; slot++) {
        t_ack_finished const &finished = server.finished[slot];
        if (finished.used && finished.sender == sender)
            return slot;
        if (!finished.used && free == finished_memory)
            free = slot;
        if (finished.used && finished.answered < server.finished[oldest].answered)
            oldest = slot;
    }
    return free < finished_memory ? free : oldest;
}

// Forgets slot, its pidfd closed by the loop. An event forgets at most
// forgets_most: no event but a sweep forgets more than two, and a sweep
// stops short of the list's end.
void forget(t_ack_server &server, std::size_t slot, t_ack_directions &directions)
{
    server.finished[slot] = {};
    server.remembered--;
    directions.forget[directions.forgets++] = slot;
}

// The first message remembered starts the sweeps; one remembered while a
// sweep is part-way through counts toward the time of the next.
void note_remembered(t_ack_server &server, ack_clock::time_point now)
{
    if (server.remembered++ == 0) {
        server.sweep = {now + give_up_after, 0, ack_clock::time_point::max()};
        return;
    }
    if (server.sweep.at > 0)
        server.sweep.soonest = std::min(server.sweep.soonest, now);
}

// Forgets the finished messages answered give_up_after ago, forgets_most at
// most in one tick; the next sweep comes when the oldest left expires, but
// no sooner than memory_sweep_every.
void sweep_memory(t_ack_server &server, const t_ack_server_event &event,
                  t_ack_directions &directions)
{
    t_ack_sweep &sweep = server.sweep;
    if (server.remembered == 0 || event.now < sweep.due)
        return;
    if (sweep.at == 0)
        sweep.soonest = ack_clock::time_point::max();
    for (; sweep.at < finished_memory; sweep.at++) {
        t_ack_finished const &finished = server.finished[sweep.at];
        if (!finished.used)
            continue;
        if (event.now - finished.answered < give_up_after) {
            sweep.soonest = std::min(sweep.soonest, finished.answered);
            continue;
        }
        if (directions.forgets == forgets_most) {
            sweep.due = event.now;
            return;
        }
        forget(server, sweep.at, directions);
    }
    sweep.at = 0;
    ack_clock::time_point const least = event.now + memory_sweep_every;
    sweep.due = sweep.soonest == ack_clock::time_point::max()
                    ? least
                    : std::max(sweep.soonest + give_up_after, least);
}

// ---- The waiting line ----

// The index of sender in the line's order (its place less one), or count.
std::size_t line_index(const t_ack_line &line, pid_t sender)
{
    std::size_t index = 0;
    while (index < line.count && line.waiters[line.order[index]].sender != sender)
        index++;
    return index;
}

std::size_t free_waiter_slot(const t_ack_line &line)
{
    std::size_t slot = 0;
    while (line.waiters[slot].used)
        slot++;
    return slot;
}

std::uint32_t place_of(std::size_t index)
{
    return static_cast<std::uint32_t>(index + 1);
}

// Whether a new waiter has a place, and a pidfd to spare beside the line's,
// the memory's and a session's.
bool may_join(const t_ack_server &server)
{
    return server.line.count < line_capacity &&
           server.line.count + server.remembered + 1 < server.room;
}

t_ack_reply through_line(mark_kind kind, pid_t to, std::size_t slot, std::uint32_t attempt,
                         std::uint32_t number)
{
    t_ack_reply answer = reply(kind, mark_layout::second, to, ack_route::line, attempt, number);
    answer.slot = slot;
    return answer;
}

// Takes the waiter at index out of the line; the head's call goes with it.
std::size_t take_out(t_ack_line &line, std::size_t index)
{
    std::size_t const slot = line.order[index];
    line.waiters[slot] = {};
    std::copy(line.order + index + 1, line.order + line.count, line.order + index);
    line.count--;
    if (index == 0)
        line.called = false;
    return slot;
}

// The waiter at index leaves the line, its pidfd closed after the reply.
void leave_line(t_ack_line &line, std::size_t index, t_ack_directions &directions)
{
    directions.line = ack_line_change::leave;
    directions.line_slot = take_out(line, index);
}

// The sender of event joins the back of the line and is told its place
// through the pidfd the loop opens for it. The first waiter starts the
// keep-alive rounds.
void join_line(t_ack_line &line, const t_ack_server_event &event, t_ack_directions &directions)
{
    std::size_t const slot = free_waiter_slot(line);
    line.waiters[slot] = {true, event.sender, event.attempt, event.now, 0};
    line.order[line.count++] = static_cast<std::uint32_t>(slot);
    if (line.count == 1)
        line.alive_due = event.now + alive_every;
    directions.line = ack_line_change::join;
    directions.line_slot = slot;
    directions.reply =
        through_line(mark_kind::wait, event.sender, slot, event.attempt, place_of(line.count - 1));
}

// ---- A marked bit ----

// Nobody answers itself, nor a sender the kernel did not name.
bool is_someone_else(const t_ack_server &server, pid_t sender)
{
    return sender != 0 && sender != server.self;
}

// A new session for the sender of event; its finished message, if any, can
// no longer be of the message in hand.
void open_session(t_ack_server &server, const t_ack_server_event &event, std::size_t memory_slot,
                  ack_session_change change, t_ack_directions &directions)
{
    if (memory_slot < finished_memory)
        forget(server, memory_slot, directions);
    directions.session = change;
    begin_session(server.session, event, directions);
}

// The session's own sender (rules 2 and 3 of old, and what follows from
// them): nothing else is looked at.
void own_bit(t_ack_server &server, const t_ack_server_event &event, t_ack_directions &directions)
{
    t_ack_session &session = server.session;
    session.heard = event.now;
    // The session's bit: counted when it is the next one, except a
    // character's first while the loop still holds the one before.
    if (same_attempt(event, session.layout, session.width, session.attempt)) {
        if (event.number == session.next &&
            !(is_first_of_character(session, event.number) && session.untaken))
            count_bit(session, event.bit, event.now, directions);
        directions.reply = session_ack(session);
        return;
    }
    // The sender starts again: its new attempt replaces the old.
    if (event.number == 0 && !session.untaken) {
        directions.drop_text = true;
        begin_session(session, event, directions);
        return;
    }
    // The loop still holds a character of the old attempt.
    if (session.untaken) {
        directions.reply = busy(event, ack_route::session);
        return;
    }
    // A bit of nothing the server holds: the sender has given up its
    // session's attempt.
    drop_session(server, directions);
    directions.reply = busy(event, ack_route::fresh);
}

// A waiter's bit. The called head's bit 0 begins its session, its pidfd
// taken from the line, unless a plain message has begun since the call:
// then it waits again, to be called after. Any other bit 0 is a waiter that
// did not hear its wait, or started again: told its place again. Anything
// else leaves the line, busy.
void waiter_bit(t_ack_server &server, const t_ack_server_event &event, std::size_t index,
                std::size_t memory_slot, t_ack_directions &directions)
{
    t_ack_line &line = server.line;
    std::size_t const slot = line.order[index];
    t_ack_waiter &waiter = line.waiters[slot];
    if (event.number != 0 || event.layout != mark_layout::second) {
        directions.reply = busy(event, ack_route::line);
        directions.reply.slot = slot;
        leave_line(line, index, directions);
        return;
    }
    if (index == 0 && line.called && !event.plain_in_progress) {
        take_out(line, 0);
        directions.line_slot = slot;
        open_session(server, event, memory_slot, ack_session_change::from_line, directions);
        return;
    }
    if (index == 0)
        line.called = false;
    waiter.attempt = event.attempt;
    waiter.told = event.now;
    directions.reply =
        through_line(mark_kind::wait, event.sender, slot, event.attempt, place_of(index));
}

// The rules for a marked bit, in their order.
void marked_bit(t_ack_server &server, const t_ack_server_event &event, t_ack_directions &directions)
{
    t_ack_session const &session = server.session;
    // 0. A bit of nobody the server may answer changes nothing.
    if (!is_someone_else(server, event.sender))
        return;
    // 1. The session's own sender, checked first: its bits look at nothing else.
    if (is_session_of(session, event.sender)) {
        own_bit(server, event, directions);
        return;
    }
    // 2. A repeat from a finished message is answered again, whatever runs.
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
    // 3. A sender waiting in line.
    std::size_t const index = line_index(server.line, event.sender);
    if (index < server.line.count) {
        waiter_bit(server, event, index, slot, directions);
        return;
    }
    // 4. Bit 0 of the second layout from a new sender, the server taken or
    // others waiting before it: it joins the line when there is room, and
    // is busy when there is none.
    bool const taken = session.open || event.plain_in_progress || server.line.count > 0;
    if (taken && event.number == 0 && event.layout == mark_layout::second && may_join(server)) {
        join_line(server.line, event, directions);
        return;
    }
    // 5. Someone else's message is in progress, or others wait (a sender of
    // the first layout never waits), or there is no room to wait.
    if (taken) {
        directions.reply = busy(event, ack_route::fresh);
        return;
    }
    // 6. A new session.
    if (event.number == 0) {
        open_session(server, event, slot, ack_session_change::open, directions);
        return;
    }
    // 7. A bit of nothing the server holds.
    directions.reply = busy(event, ack_route::fresh);
}

// A question is answered through a pidfd opened for it alone, whoever asks:
// it carries no bit, and changes nothing the server holds.
void question(const t_ack_server &server, const t_ack_server_event &event,
              t_ack_directions &directions)
{
    if (!is_someone_else(server, event.sender))
        return;
    directions.reply = reply(mark_kind::eight_bits, mark_layout::second, event.sender,
                             ack_route::fresh, event.attempt, 0);
}

// ---- The loop's reports ----

// Whether the loop holds the session's character c (0: its line).
bool holds(const t_ack_session &session, bool line)
{
    return session.open && session.untaken && (session.character == 0) == line;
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
    if (!server.finished[slot].used)
        note_remembered(server, event.now);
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

// sender leaves the line, if it waits there; a called head's turn passes on.
void leave_if_waiting(t_ack_server &server, pid_t sender, t_ack_directions &directions)
{
    std::size_t const index = line_index(server.line, sender);
    if (index < server.line.count)
        leave_line(server.line, index, directions);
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
    leave_if_waiting(server, event.sender, directions);
}

// A reply that could not be sent ends what it was sent for: the session of
// its sender, unprinted, its sender's memory, or its place in line; nothing
// more is said to it.
void reply_failed(t_ack_server &server, const t_ack_server_event &event,
                  t_ack_directions &directions)
{
    if (event.route == ack_route::session && is_session_of(server.session, event.sender))
        drop_session(server, directions);
    if (event.route == ack_route::memory) {
        std::size_t const slot = finished_slot(server, event.sender);
        if (slot < finished_memory)
            forget(server, slot, directions);
    }
    if (event.route == ack_route::line)
        leave_if_waiting(server, event.sender, directions);
}

// A sender the server may not answer: its new session is undone, or its
// place in line given up, unanswered.
void sender_refused(t_ack_server &server, const t_ack_server_event &event,
                    t_ack_directions &directions)
{
    if (is_session_of(server.session, event.sender))
        drop_session(server, directions);
    leave_if_waiting(server, event.sender, directions);
}

// ---- The passing of time ----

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

// A keep-alive round when one is due: every waiter but a called head told
// nothing for alive_every by the round's time hears alive(place) in it. The
// rounds keep their pace, unless the server fell a round behind.
void keep_alive_round(t_ack_line &line, const t_ack_server_event &event,
                      t_ack_directions &directions)
{
    if (event.now < line.alive_due)
        return;
    ack_clock::time_point const round =
        event.now - line.alive_due >= alive_every ? event.now : line.alive_due;
    line.alive_due = round + alive_every;
    line.round++;
    for (std::size_t index = line.called ? 1 : 0; index < line.count; index++) {
        t_ack_waiter &waiter = line.waiters[line.order[index]];
        if (round - waiter.told < alive_every)
            continue;
        waiter.told = round;
        waiter.alive_round = line.round;
        directions.keep_alive = true;
    }
}

// The head is called once the server is free, the call repeated every
// call_repeat until its bit 0 comes; a head that has not begun within
// resync_pause of its first call loses its turn, told busy, and the next is
// called at the next tick. A session, or a plain message, begun meanwhile
// takes the call back.
void call_line(t_ack_server &server, const t_ack_server_event &event, bool plain,
               t_ack_directions &directions)
{
    t_ack_line &line = server.line;
    bool const free = !server.session.open && !plain;
    if (line.called && !free)
        line.called = false;
    if (line.count == 0 || !free)
        return;
    std::size_t const slot = line.order[0];
    t_ack_waiter &head = line.waiters[slot];
    if (line.called && event.now - line.first_call >= resync_pause) {
        directions.reply = through_line(mark_kind::busy, head.sender, slot, head.attempt, 0);
        leave_line(line, 0, directions);
        return;
    }
    if (line.called && event.now < line.call_due)
        return;
    if (!line.called)
        line.first_call = event.now;
    line.called = true;
    line.call_due = event.now + call_repeat;
    head.told = event.now;
    directions.reply = through_line(mark_kind::call, head.sender, slot, head.attempt, 0);
}

void tick(t_ack_server &server, const t_ack_server_event &event, t_ack_directions &directions)
{
    end_stalled_session(server, event, directions);
    end_silent_plain(server, event, directions);
    bool const plain = event.plain_in_progress && !directions.end_plain;
    // A head called now hears its call, not an alive beside it.
    call_line(server, event, plain, directions);
    if (server.line.count > 0)
        keep_alive_round(server.line, event, directions);
    sweep_memory(server, event, directions);
}

// The line's next time: the head to call at once once the server is free,
// the call's repeat or the end of its turn, and the keep-alive round.
ack_clock::time_point line_wake_by(const t_ack_server &server, bool plain_in_progress)
{
    t_ack_line const &line = server.line;
    if (line.count == 0)
        return ack_clock::time_point::max();
    if (!line.called && !server.session.open && !plain_in_progress)
        return ack_at_once;
    if (line.called)
        return std::min({line.alive_due, line.call_due, line.first_call + resync_pause});
    return line.alive_due;
}

} // namespace

t_ack_directions ack_server_rules(t_ack_server &server, const t_ack_server_event &event) noexcept
{
    t_ack_directions directions{};
    switch (event.kind) {
    case ack_server_event_kind::marked_bit:
        marked_bit(server, event, directions);
        break;
    case ack_server_event_kind::question:
        question(server, event, directions);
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
    ack_clock::time_point soonest = line_wake_by(server, plain_in_progress);
    t_ack_session const &session = server.session;
    if (session.open && !session.untaken)
        soonest =
            std::min({soonest, session.heard + resync_pause, session.progressed + give_up_after});
    if (plain_in_progress)
        soonest = std::min(soonest, server.plain.heard + resync_pause);
    if (server.remembered > 0)
        soonest = std::min(soonest, server.sweep.due);
    return soonest;
}

ack_verdict handler_verdict(int sig, int code, pid_t pid, int value,
                            const t_handler_view &view) noexcept
{
    bool const asks = sig == question_signal;
    // 1. Without pidfds nothing is answered, and every user signal is plain.
    if (!view.answers_marked)
        return asks ? ack_verdict::drop : ack_verdict::plain_bit;
    // 2. A mark of either layout is never a plain bit; one that is not toward
    // the server (a reply), a question on a user signal or a bit on a
    // question_signal is nothing to it, and one that finds the queue full is
    // lost as if the kernel had merged it.
    if (code == SI_QUEUE && is_mark(value)) {
        t_mark mark{};
        bool const ours = read_mark_to_server(value, mark) &&
                          (mark.kind == mark_kind::question) == asks && !view.queue_full;
        return ours ? ack_verdict::queue : ack_verdict::drop;
    }
    // 3. A question_signal without a question is nobody's business here.
    if (asks)
        return ack_verdict::drop;
    // 4. The session's sender waits for its reply: a plain signal now is a
    // stray one.
    if (view.session_open)
        return ack_verdict::drop;
    // 5. A marked signal whose value the kernel could not queue looks exactly
    // like a kill from an ancestor PID namespace: the loop decides.
    if (code == SI_USER && pid == 0)
        return view.queue_full ? ack_verdict::drop : ack_verdict::unsure_plain;
    // 6. Anything else is a plain bit.
    return ack_verdict::plain_bit;
}

ack_verdict unsure_plain_verdict(bool session_open, bool below_queued_limit) noexcept
{
    return !session_open && below_queued_limit ? ack_verdict::plain_bit : ack_verdict::drop;
}
