// The server's side of the acknowledged link: a queue from the handler to
// the receive loop, the pidfds of the senders, and the system calls the
// rules of ack_server_rules direct. The loop takes one event at a time,
// applies the rules, carries out their directions and queues any event that
// carrying them out produced, which goes through the rules next. Nothing one
// sender does ends the server: a reply or a check that fails is reported to
// the rules or dropped, and each kind of failure is said once.

#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ack_receiver.h"
#include "ack_rules.h"
#include "diagnostics.h"
#include "dispositions.h"
#include "plain_receiver.h"

namespace {

// A signal the handler queued for the loop: a marked one, or a plain one
// whose sender the kernel did not name.
struct s_queued {
    int sig_num;
    pid_t sender;
    int value;
    ack_verdict verdict; // queue or unsure_plain
};
using t_queued = s_queued;

// One producer, the handler (never re-entered: every served signal waits while
// it runs), and one consumer, the loop. Each sender has at most a bit or two
// in flight, so a full queue is rare; handler_verdict drops a signal that
// finds it full.
constexpr std::uint32_t queue_size = 256;
std::array<t_queued, queue_size> queue;
std::atomic<std::uint32_t> queue_head{0}; // next to take; the loop's
std::atomic<std::uint32_t> queue_tail{0}; // next to fill; the handler's

// The rules' session.open, for the handler to read.
std::atomic<bool> session_open{false};
// Cleared at start on a kernel without pidfds: every signal is then plain.
std::atomic<bool> answers_marked{true};
// Every plain signal taken into the record, for the rules' plain silence.
std::atomic<std::uint32_t> plain_signals{0};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// However the server idles, the senders' pidfds are looked at this often, so
// that an exit is seen within resync_pause and a new process under an old
// pid is never answered from a dead one's memory.
constexpr auto look_every = resync_pause / 2;

template <std::size_t size>
std::array<int, size> no_pidfds()
{
    std::array<int, size> fds{};
    fds.fill(-1);
    return fds;
}

// The loop's own state: the rules' state, and the pidfds it directs. Every
// pidfd held is of a sender checked when its session opened or it joined
// the line. The memory's and the line's are watched for their exit through
// one epoll set, opened while it has any (so that a server short of
// descriptors keeps them for sessions while nothing is remembered); one
// that cannot join the set (no descriptor for it) is watched on its own,
// its memory slot in the unwatched list, until it is let go.
t_ack_server rules_state{};
int session_fd = -1;
std::array<int, finished_memory> memory_fd = no_pidfds<finished_memory>();
std::array<int, line_capacity> line_fd = no_pidfds<line_capacity>();
int watch_fd = -1;
std::size_t pidfds_held = 0; // the memory's and the line's
std::array<std::size_t, finished_memory> unwatched{};
std::size_t unwatched_count = 0;
ack_clock::time_point wake_by = ack_clock::time_point::max();
ack_clock::time_point next_look{};
bool plain_noted = false; // plain_in_progress() when the wake-up was last worked out
bool signals_held = false;

bool queue_full()
{
    return queue_tail.load(std::memory_order_relaxed) -
               queue_head.load(std::memory_order_acquire) >=
           queue_size;
}

bool queue_pop(t_queued &queued)
{
    std::uint32_t const head = queue_head.load(std::memory_order_relaxed);
    if (head == queue_tail.load(std::memory_order_acquire))
        return false;
    queued = queue[head % queue_size];
    queue_head.store(head + 1, std::memory_order_release);
    return true;
}

// Only after queue_full said no: the loop only ever makes more room.
void queue_push(const t_queued &queued)
{
    std::uint32_t const tail = queue_tail.load(std::memory_order_relaxed);
    queue[tail % queue_size] = queued;
    queue_tail.store(tail + 1, std::memory_order_release);
}

// The events that carrying out the rules' directions produced, each taken
// through the rules before anything else. apply queues its own event when
// none waits, and one event's directions produce at most one more: a
// session or a waiter without a pidfd ends its directions (the rules never
// give both), a reply is never given with a ready character, and the
// keep-alive round reports nothing. Two places are more than are ever used.
constexpr std::size_t reports_size = 2;
std::array<t_ack_server_event, reports_size> reports;
std::size_t reports_head = 0;
std::size_t reports_count = 0;

void queue_report(const t_ack_server_event &event)
{
    if (reports_count < reports_size)
        reports[(reports_head + reports_count++) % reports_size] = event;
}

bool take_report(t_ack_server_event &event)
{
    if (reports_count == 0)
        return false;
    event = reports[reports_head];
    reports_head = (reports_head + 1) % reports_size;
    reports_count--;
    return true;
}

// A plain bit into the record, counted for the silence.
void take_plain_bit(int sig_num)
{
    plain_signals.fetch_add(1, std::memory_order_relaxed);
    if (sig_num == SIGUSR1)
        sig_handler_1(sig_num);
    else
        sig_handler_2(sig_num);
}

// errno values are below this; a larger one shares the last place.
constexpr int said_kinds = 256;

// Says once for the server's life why a sender could not be answered: error
// is an errno, or 0 for a sender that does not block both user signals.
void say_once(int error)
{
    static std::array<bool, said_kinds> said{};
    auto const kind =
        static_cast<std::size_t>(error >= 0 && error < said_kinds ? error : said_kinds - 1);
    if (said[kind])
        return;
    said[kind] = true;
    put_diagnostic({"server: cannot answer a sender: ",
                    error == 0 ? "it does not block SIGUSR1 and SIGUSR2" : std::strerror(error),
                    " (said once)"});
}

bool short_of_descriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

// Whether error says only that /proc could not show a process (not mounted,
// mounted with hidepid, or not showing it): the check cannot be made.
bool cannot_check(int error)
{
    return error == ENOENT || error == EACCES;
}

// A checked pidfd of pid: a live process that this server may signal and
// that blocks both user signals in every thread, as our client does, so that
// a reply neither ends nor disturbs a process that did not ask for one, and
// that is not a server (is_answerable_sender). Where /proc cannot show it,
// the pidfd is taken unchecked, as a server that made no check would, and
// that is said once. -1 otherwise, with error: an errno, or 0 for a process
// that does not block them.
int open_sender(pid_t pid, int &error)
{
    int fd = open_pidfd(pid);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    t_dispositions dispositions{};
    error = read_dispositions(fd, dispositions);
    if (error == 0 && is_answerable_sender(dispositions))
        return fd;
    if (cannot_check(error)) {
        static bool said = false;
        if (!said)
            put_diagnostic({"server: cannot read a sender's dispositions: ", std::strerror(error),
                            "; answering unchecked (said once)"});
        said = true;
        return fd;
    }
    close_pidfd(fd, "server");
    return -1;
}

// The record holds a plain message when no session does.
bool plain_in_progress()
{
    return !rules_state.session.open && message_in_progress(message.count_bits);
}

t_ack_server_event report(ack_server_event_kind kind, pid_t sender = 0)
{
    t_ack_server_event event{};
    event.kind = kind;
    event.now = ack_clock::now();
    event.sender = sender;
    event.width = bits_per_character;
    event.plain_in_progress = plain_in_progress();
    return event;
}

// A reply that could not be sent: said once for each reason, and reported,
// unless its sender has exited (its pidfd shows that, or it had none), or a
// resource ran short: the kernel would not queue the signal, or no
// descriptor could be had for a fresh pidfd. A live sender repeats its bit.
void reply_lost(const t_ack_reply &reply, int error)
{
    if (error == ESRCH)
        return;
    say_once(error);
    if (error == EAGAIN || short_of_descriptors(error))
        return;
    t_ack_server_event event = report(ack_server_event_kind::reply_failed, reply.to);
    event.route = reply.route;
    queue_report(event);
}

// The epoll set's word for a pidfd: which array, and its slot.
enum class watched_kind : std::uint32_t {
    memory,
    line,
};

std::uint64_t watch_tag(watched_kind kind, std::size_t slot)
{
    return static_cast<std::uint64_t>(kind) << 32U | slot;
}

// Adds fd to the epoll set under tag, opening the set first when there is
// none: 0, or an errno.
int watch(int fd, std::uint64_t tag)
{
    if (watch_fd < 0)
        watch_fd = epoll_create1(EPOLL_CLOEXEC);
    if (watch_fd < 0)
        return errno;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    return epoll_ctl(watch_fd, EPOLL_CTL_ADD, fd, &event) == 0 ? 0 : errno;
}

// The set goes with the last pidfd it held, its descriptor free again.
void close_watch_if_empty()
{
    if (pidfds_held > 0 || watch_fd < 0)
        return;
    static bool said = false;
    if (close(watch_fd) != 0 && !said) {
        said = true;
        put_diagnostic({"server: cannot close the watch of the senders: ", std::strerror(errno),
                        "; it is released all the same (said once)"});
    }
    watch_fd = -1;
}

// Closes a pidfd of the memory or the line (its close takes it out of the
// set).
void let_go(int &fd)
{
    if (fd < 0)
        return;
    close_pidfd(fd, "server");
    pidfds_held--;
    close_watch_if_empty();
}

void let_go_of_memory(std::size_t slot)
{
    auto *const end = unwatched.begin() + unwatched_count;
    auto *const found = std::find(unwatched.begin(), end, slot);
    if (found != end) {
        *found = *(end - 1);
        unwatched_count--;
    }
    let_go(memory_fd[slot]);
}

// Sends mark to the sender itself through a pidfd opened for it alone.
void send_fresh(const t_ack_reply &reply, int sig_num, const t_mark &mark)
{
    int error = 0;
    int fd = open_sender(reply.to, error);
    if (fd < 0) {
        reply_lost(reply, error);
        return;
    }
    int const result = send_marked(fd, sig_num, mark);
    error = errno;
    close_pidfd(fd, "server");
    if (result != 0)
        reply_lost(reply, error);
}

// The reply in the layout of the bit it answers.
void send_reply(const t_ack_reply &reply)
{
    t_mark const mark = {reply.layout, reply.kind, bits_per_character, reply.attempt, reply.number};
    int const sig_num = reply_signal(mark.kind);
    int result = 0;
    switch (reply.route) {
    case ack_route::session:
        result = send_marked(session_fd, sig_num, mark);
        break;
    case ack_route::memory:
        result = send_marked(memory_fd[reply.slot], sig_num, mark);
        break;
    case ack_route::line:
        result = send_marked(line_fd[reply.slot], sig_num, mark);
        break;
    case ack_route::fresh:
        send_fresh(reply, sig_num, mark);
        return;
    }
    if (result != 0)
        reply_lost(reply, errno);
}

// No pidfd could be had for sender: it has exited, or it is refused, or the
// server is short of descriptors, which says nothing of the sender (it
// repeats its bit), and the remembered senders are looked at first, so that
// those that exited let go of theirs.
void report_unopened(pid_t sender, int error)
{
    if (short_of_descriptors(error))
        next_look = ack_clock::now();
    if (error != ESRCH)
        say_once(error);
    queue_report(report(error == ESRCH ? ack_server_event_kind::sender_exited
                                       : ack_server_event_kind::sender_refused,
                        sender));
}

// Takes a checked pidfd of the new session's sender. When none can be had,
// the session is undone and its bit goes unanswered (report_unopened).
bool open_session()
{
    pid_t const sender = rules_state.session.sender;
    int error = 0;
    session_fd = open_sender(sender, error);
    if (session_fd >= 0)
        return true;
    report_unopened(sender, error);
    return false;
}

// The session's pidfd goes to the memory, and is watched there; one that
// cannot join the set (said once) is watched on its own.
void move_session_to_memory(std::size_t slot)
{
    let_go_of_memory(slot);
    memory_fd[slot] = session_fd;
    session_fd = -1;
    if (memory_fd[slot] < 0)
        return;
    pidfds_held++;
    int const error = watch(memory_fd[slot], watch_tag(watched_kind::memory, slot));
    if (error == 0)
        return;
    say_once(error);
    unwatched[unwatched_count++] = slot;
}

// A waiter's pidfd, checked as a session's is, into its line slot and the
// set. When none can be had, or it cannot be watched, the waiter leaves the
// line unanswered, as a session's sender would be: it repeats its bit.
bool join_line(std::size_t slot)
{
    pid_t const sender = rules_state.line.waiters[slot].sender;
    int error = 0;
    int fd = open_sender(sender, error);
    if (fd >= 0) {
        error = watch(fd, watch_tag(watched_kind::line, slot));
        if (error != 0)
            close_pidfd(fd, "server");
    }
    // A refused sender has no pidfd and an error of 0.
    if (fd >= 0) {
        line_fd[slot] = fd;
        pidfds_held++;
        return true;
    }
    report_unopened(sender, error);
    return false;
}

// The called head's pidfd becomes the session's, out of the set: the sleep
// watches the session's own.
void move_line_to_session(std::size_t slot)
{
    session_fd = line_fd[slot];
    line_fd[slot] = -1;
    if (epoll_ctl(watch_fd, EPOLL_CTL_DEL, session_fd, nullptr) != 0)
        fail_server("cannot watch the senders");
    pidfds_held--;
    close_watch_if_empty();
}

// alive(place) to each waiter the round is for, through its slot. An exit
// is left to the watch, and any other failure is said once: the waiter then
// hears nothing, and gives up on its own.
void keep_alive()
{
    t_ack_line const &line = rules_state.line;
    for (std::size_t index = 0; index < line.count; index++) {
        std::size_t const slot = line.order[index];
        t_ack_waiter const &waiter = line.waiters[slot];
        if (waiter.alive_round != line.round)
            continue;
        t_mark const mark = {mark_layout::second, mark_kind::alive, bits_per_character,
                             waiter.attempt, static_cast<std::uint32_t>(index + 1)};
        if (send_marked(line_fd[slot], reply_signal(mark.kind), mark) != 0 && errno != ESRCH)
            say_once(errno);
    }
}

// Appends the session's character, or prints its line; ending the server
// when the line cannot be written, so that it is never acknowledged. What
// was done, for the rules.
ack_server_event_kind take(unsigned char c)
{
    if (c == 0) {
        end_message();
        return ack_server_event_kind::line_written;
    }
    append_character(static_cast<char>(c));
    return message.text == nullptr ? ack_server_event_kind::text_lost
                                   : ack_server_event_kind::character_taken;
}

// Does what the rules directed, in the order ack_rules.h gives, queueing
// what it produced: the character taken, a reply lost, no pidfd for the
// session.
void carry_out(const t_ack_directions &directions)
{
    wake_by = directions.wake_by;
    if (directions.end_plain)
        resynchronise();
    if (directions.drop_text)
        drop_text();
    if (directions.session == ack_session_change::open && !open_session())
        return;
    if (directions.session == ack_session_change::to_memory)
        move_session_to_memory(directions.slot);
    if (directions.session == ack_session_change::from_line)
        move_line_to_session(directions.line_slot);
    if (directions.line == ack_line_change::join && !join_line(directions.line_slot))
        return;
    for (std::size_t i = 0; i < directions.forgets; i++)
        let_go_of_memory(directions.forget[i]);
    if (directions.ready)
        queue_report(report(take(directions.character)));
    if (directions.reply.due)
        send_reply(directions.reply);
    if (directions.keep_alive)
        keep_alive();
    if (directions.line == ack_line_change::leave)
        let_go(line_fd[directions.line_slot]);
    if (directions.session == ack_session_change::close)
        close_pidfd(session_fd, "server");
}

// The loop's step for an event: the rules, their directions carried out,
// then the same for each event that produced, until none is left.
void apply(const t_ack_server_event &event)
{
    queue_report(event);
    t_ack_server_event next{};
    while (take_report(next)) {
        t_ack_directions const directions = ack_server_rules(rules_state, next);
        session_open = rules_state.session.open;
        carry_out(directions);
    }
}

// What a look watches: the session's pidfd, the epoll set, and the memory's
// pidfds that could not join it, in that order.
struct s_watched {
    std::array<pollfd, finished_memory + 2> fds;
    std::size_t count;
    std::size_t first_unwatched;                    // the first of the memory's own
    std::array<std::size_t, finished_memory> slots; // fds[first_unwatched + i] is slot slots[i]'s
};
using t_watched = s_watched;

void gather(t_watched &watched)
{
    watched.count = 0;
    if (session_fd >= 0)
        watched.fds[watched.count++] = {session_fd, POLLIN, 0};
    if (watch_fd >= 0)
        watched.fds[watched.count++] = {watch_fd, POLLIN, 0};
    watched.first_unwatched = watched.count;
    for (std::size_t i = 0; i < unwatched_count; i++) {
        watched.slots[i] = unwatched[i];
        watched.fds[watched.count++] = {memory_fd[unwatched[i]], POLLIN, 0};
    }
}

// The sender whose pidfd the set's word names, or 0 when that pidfd has been
// let go since (an exit applied before it in the same look).
pid_t sender_of(std::uint64_t tag)
{
    auto const slot = static_cast<std::size_t>(tag & std::numeric_limits<std::uint32_t>::max());
    if (static_cast<watched_kind>(tag >> 32U) == watched_kind::line)
        return line_fd[slot] >= 0 ? rules_state.line.waiters[slot].sender : 0;
    return memory_fd[slot] >= 0 ? rules_state.finished[slot].sender : 0;
}

// Applies the exit of every pidfd the set shows readable, read without
// waiting as often as the set fills the buffer: each exit applied lets go
// of its pidfd, which leaves the set.
void report_set_exits()
{
    constexpr int at_once = 64;
    std::array<epoll_event, at_once> events{};
    std::size_t const passes = pidfds_held / at_once + 1;
    for (std::size_t pass = 0; pass < passes && watch_fd >= 0; pass++) {
        int ready = 0;
        do
            ready = epoll_wait(watch_fd, events.data(), at_once, 0);
        while (ready < 0 && errno == EINTR);
        if (ready < 0)
            fail_server("cannot watch the senders");
        for (int i = 0; i < ready; i++)
            if (pid_t const sender = sender_of(events[static_cast<std::size_t>(i)].data.u64);
                sender != 0)
                apply(report(ack_server_event_kind::sender_exited, sender));
        if (ready < at_once)
            return;
    }
}

// Applies an exit for every watched sender whose pidfd says it has exited.
void report_exits(const t_watched &watched)
{
    if (session_fd >= 0 && watched.count > 0 && watched.fds[0].fd == session_fd &&
        (watched.fds[0].revents & (POLLIN | POLLHUP)) != 0)
        apply(report(ack_server_event_kind::sender_exited, rules_state.session.sender));
    // The set, when there is one, stands just before the memory's own.
    std::size_t const set = watched.first_unwatched - 1;
    if (watch_fd >= 0 && watched.first_unwatched > 0 && watched.fds[set].fd == watch_fd &&
        (watched.fds[set].revents & POLLIN) != 0)
        report_set_exits();
    // An exit applied before may have let go of this one already.
    for (std::size_t i = watched.first_unwatched; i < watched.count; i++) {
        std::size_t const slot = watched.slots[i - watched.first_unwatched];
        if ((watched.fds[i].revents & (POLLIN | POLLHUP)) != 0 &&
            memory_fd[slot] == watched.fds[i].fd)
            apply(report(ack_server_event_kind::sender_exited, rules_state.finished[slot].sender));
    }
}

// Looks at every watched pidfd without waiting, and applies the exits.
void look_at_senders()
{
    static t_watched watched{};
    gather(watched);
    int const ready = poll_pidfds(watched.fds.data(), watched.count);
    if (ready < 0)
        fail_server("cannot watch the senders");
    next_look = ack_clock::now() + look_every;
    if (ready > 0)
        report_exits(watched);
}

// A question changes nothing the server holds: it needs no look.
void take_question(pid_t sender, const t_mark &mark)
{
    t_ack_server_event event = report(ack_server_event_kind::question, sender);
    event.attempt = mark.attempt;
    apply(event);
}

void take_marked(const t_queued &queued)
{
    t_mark mark{};
    if (!read_mark_to_server(queued.value, mark))
        return;
    if (mark.kind == mark_kind::question) {
        take_question(queued.sender, mark);
        return;
    }
    // Memory and line answer only a live sender: exits come first, so that a
    // new process under a dead one's pid is taken as new. The session's own
    // bits need no look: its pidfd is its own.
    if (!(rules_state.session.open && rules_state.session.sender == queued.sender) &&
        pidfds_held > 0)
        look_at_senders();
    t_ack_server_event event = report(ack_server_event_kind::marked_bit, queued.sender);
    event.bit = queued.sig_num == SIGUSR1 ? 1 : 0;
    event.layout = mark.layout;
    event.width = mark.width;
    event.attempt = mark.attempt;
    event.number = mark.number;
    apply(event);
}

// Whether this user has fewer signals queued than it may: then no marked
// signal can have lost its value. Unknown counts as no.
bool below_queued_limit()
{
    long queued = 0;
    long limit = 0;
    return read_queued_signals(queued, limit) == 0 && queued < limit;
}

// A plain signal whose sender the kernel did not name: from an ancestor PID
// namespace, or a marked one whose value could not be queued. It goes into
// the record as unsure_plain_verdict says, with the user signals held as
// the handler would have them.
void take_unsure(int sig_num)
{
    if (unsure_plain_verdict(rules_state.session.open, below_queued_limit()) !=
        ack_verdict::plain_bit)
        return;
    bool const held = signals_held;
    if (!held)
        mask_link_signals(SIG_BLOCK);
    take_plain_bit(sig_num);
    if (!held)
        mask_link_signals(SIG_UNBLOCK);
}

void take_queued()
{
    t_queued queued{};
    while (queue_pop(queued))
        if (queued.verdict == ack_verdict::unsure_plain)
            take_unsure(queued.sig_num);
        else
            take_marked(queued);
}

// Notes the plain signals counted since the last look; when the count has
// moved, the plain silence's deadline has too.
void note_plain(ack_clock::time_point now)
{
    bool const moved =
        note_plain_signals(rules_state, plain_signals.load(std::memory_order_relaxed), now);
    bool const in_progress = plain_in_progress();
    if (moved || in_progress != plain_noted)
        wake_by = ack_server_wake_by(rules_state, in_progress);
    plain_noted = in_progress;
}

// Held together, so that no signal link_handler takes can come between the
// loop's look and its sleep, nor break into the loop's own call of it.
void mask_signals(int how)
{
    mask_signal_set(how, served_signals());
    signals_held = how == SIG_BLOCK;
}

// The server's signal mask without the signals link_handler takes, read
// once: nothing else changes the mask.
sigset_t mask_letting_signals_in()
{
    static sigset_t const let_in = [] {
        sigset_t mask;
        if (sigprocmask(SIG_BLOCK, nullptr, &mask) != 0)
            fail_server("cannot read the signal mask");
        sigdelset(&mask, SIGUSR1);
        sigdelset(&mask, SIGUSR2);
        sigdelset(&mask, question_signal);
        return mask;
    }();
    return let_in;
}

// Waits in ppoll with the served signals let in for the call alone, and
// reports the senders that exited meanwhile.
void poll_senders(ack_clock::time_point when)
{
    static t_watched watched{};
    gather(watched);
    sigset_t const let_in = mask_letting_signals_in();
    bool const forever = when == ack_clock::time_point::max();
    timespec const timeout = forever ? timespec{} : time_until(when);
    int const ready =
        ppoll(watched.fds.data(), watched.count, forever ? nullptr : &timeout, &let_in);
    if (ready < 0 && errno != EINTR)
        fail_server("cannot wait for signals");
    // Every pidfd held was watched: the wait was a look.
    next_look = ack_clock::now() + look_every;
    if (ready > 0)
        report_exits(watched);
}

// While a session runs its sender's next bit comes within a round trip: it is
// taken with sigtimedwait, the served signals staying held, and handed to
// the handler as the kernel would hand it, with no signal frame to build and
// no mask to swap. A question is taken the same way, so that it is answered
// between a session's bits. The pidfds are watched only after quick_wait
// without a signal. True when a signal came or the wait was interrupted.
bool took_signal_quickly()
{
    static sigset_t const served = served_signals();
    siginfo_t info{};
    int const sig =
        take_link_signal(served, std::min(wake_by, ack_clock::now() + quick_wait), info);
    if (sig < 0 && errno != EINTR)
        fail_server("cannot wait for signals");
    if (sig > 0)
        link_handler(sig, &info, nullptr);
    return sig != 0;
}

// The passing of time, taken only once every pending signal has been, and
// the plain signals noted: the silence it ends must be real.
void tick()
{
    if (signals_held)
        poll_senders(ack_clock::now());
    take_queued();
    note_plain(ack_clock::now());
    apply(report(ack_server_event_kind::tick));
}

// The pidfds the server may hold for senders: its descriptor limit, the soft
// one raised to the hard one (a failure is said, and the server goes on with
// what it has), less what it keeps for its own use.
std::size_t descriptor_room()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        put_diagnostic({"server: cannot read its descriptor limit: ", std::strerror(errno),
                        "; nobody waits in line"});
        return 0;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
        else
            put_diagnostic({"server: cannot raise its descriptor limit to the hard one: ",
                            std::strerror(errno), "; going on with the soft one"});
    }
    rlim_t const most = std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<std::size_t>::max());
    return most > descriptor_reserve ? static_cast<std::size_t>(most) - descriptor_reserve : 0;
}

} // namespace

sigset_t served_signals() noexcept
{
    sigset_t set = link_signals();
    sigaddset(&set, question_signal);
    return set;
}

void link_handler(int sig_num, siginfo_t *info, [[maybe_unused]] void *context) noexcept
{
    t_handler_view const view = {answers_marked, session_open, queue_full()};
    ack_verdict const verdict =
        handler_verdict(sig_num, info->si_code, info->si_pid, info->si_value.sival_int, view);
    switch (verdict) {
    case ack_verdict::queue:
    case ack_verdict::unsure_plain:
        queue_push({sig_num, info->si_pid, info->si_value.sival_int, verdict});
        break;
    case ack_verdict::plain_bit:
        take_plain_bit(sig_num);
        break;
    case ack_verdict::drop:
        break;
    }
}

bool start_acknowledged_mode() noexcept
{
    rules_state.room = descriptor_room();
    int fd = open_pidfd(getpid());
    if (fd < 0 && errno == ENOSYS) {
        answers_marked = false;
        put_diagnostic({"server: no pidfds on this kernel (Linux 5.3 or later has them); "
                        "every signal is taken as plain"});
        return false;
    }
    // Short of descriptors the kernel still has pidfds: each session that
    // cannot have one is said when it comes.
    if (fd < 0 && !short_of_descriptors(errno))
        fail_server("cannot open a pidfd");
    close_pidfd(fd, "server");
    rules_state.self = getpid();
    return true;
}

bool in_session() noexcept
{
    return rules_state.session.open;
}

bool acknowledged_work_waiting() noexcept
{
    if (queue_head.load(std::memory_order_relaxed) != queue_tail.load(std::memory_order_acquire))
        return true;
    ack_clock::time_point const now = ack_clock::now();
    note_plain(now);
    return now >= wake_by || now >= next_look;
}

void serve_acknowledged() noexcept
{
    take_queued();
    if (ack_clock::now() >= next_look)
        look_at_senders();
    if (ack_clock::now() >= wake_by)
        tick();
}

void hold_link_signals() noexcept
{
    if (!signals_held)
        mask_signals(SIG_BLOCK);
}

void sleep_for_signals() noexcept
{
    // A signal that came since the signals were held is pending, and ends
    // the ppoll at once.
    if (acknowledged_work_waiting())
        return;
    if (in_session() && took_signal_quickly())
        return;
    poll_senders(wake_by);
}

void release_link_signals() noexcept
{
    if (signals_held)
        mask_signals(SIG_UNBLOCK);
}
