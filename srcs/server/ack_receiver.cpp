// The server's side of the acknowledged link: a queue from the handler to
// the receive loop, the pidfds of the senders, and the system calls the
// rules of ack_server_rules direct. The loop takes one event at a time,
// applies the rules, carries out their directions and queues any event that
// carrying them out produced, which goes through the rules next. Nothing one
// sender does ends the server: a reply or a check that fails is reported to
// the rules or dropped, and each kind of failure is said once.

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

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

// One producer, the handler (never re-entered: both user signals wait while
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

// However the server idles, the remembered senders' pidfds are looked at this
// often, so that an exit is seen within resync_pause and a new process under
// an old pid is never answered from a dead one's memory.
constexpr auto look_every = resync_pause / 2;

// The loop's own state: the rules' state, and the pidfds it directs. Every
// pidfd held is of a sender checked when its session opened.
t_ack_server rules_state{};
int session_fd = -1;
std::array<int, finished_memory> memory_fd = [] {
    std::array<int, finished_memory> fds{};
    fds.fill(-1);
    return fds;
}();
ack_clock::time_point wake_by = ack_clock::time_point::max();
ack_clock::time_point next_look{};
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
// none waits, and one event's directions produce at most one more (a reply
// is never given with a ready character, and a session without a pidfd ends
// its directions): two places are more than are ever used.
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
    case ack_route::fresh:
        send_fresh(reply, sig_num, mark);
        return;
    }
    if (result != 0)
        reply_lost(reply, errno);
}

// Takes a checked pidfd of the new session's sender. When none can be had,
// the session is undone and its bit goes unanswered: its sender has exited,
// or it is refused, or the server is short of descriptors, which says
// nothing of the sender: it repeats its bit, and the remembered senders are
// looked at first, so that those that exited let go of theirs.
bool open_session()
{
    pid_t const sender = rules_state.session.sender;
    int error = 0;
    session_fd = open_sender(sender, error);
    if (session_fd >= 0)
        return true;
    if (short_of_descriptors(error))
        next_look = ack_clock::now();
    if (error != ESRCH)
        say_once(error);
    queue_report(report(error == ESRCH ? ack_server_event_kind::sender_exited
                                       : ack_server_event_kind::sender_refused,
                        sender));
    return false;
}

void move_session_to_memory(std::size_t slot)
{
    close_pidfd(memory_fd[slot], "server");
    memory_fd[slot] = session_fd;
    session_fd = -1;
}

// Appends the session's character, or prints its line; ending the server
// when the line cannot be written, so that it is never acknowledged. What
// was done, for the rules.
ack_server_event_kind take(char c)
{
    if (c == '\0') {
        end_message();
        return ack_server_event_kind::line_written;
    }
    append_character(c);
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
    for (std::size_t slot = 0; slot < finished_memory; slot++)
        if (directions.forget[slot])
            close_pidfd(memory_fd[slot], "server");
    if (directions.ready)
        queue_report(report(take(directions.character)));
    if (directions.reply.due)
        send_reply(directions.reply);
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

// The pidfds to watch: the session's first, then the remembered senders'.
std::size_t watched(std::array<pollfd, finished_memory + 1> &fds)
{
    std::size_t count = 0;
    if (session_fd >= 0)
        fds[count++] = {session_fd, POLLIN, 0};
    for (int fd : memory_fd)
        if (fd >= 0)
            fds[count++] = {fd, POLLIN, 0};
    return count;
}

pid_t sender_of(int fd)
{
    if (fd == session_fd)
        return rules_state.session.sender;
    for (std::size_t slot = 0; slot < finished_memory; slot++)
        if (memory_fd[slot] == fd)
            return rules_state.finished[slot].sender;
    return 0;
}

// Applies an exit for every watched sender whose pidfd says it has exited.
void report_exits(const std::array<pollfd, finished_memory + 1> &fds, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++) {
        // An exit applied before may have closed this one already.
        pid_t const sender = sender_of(fds[i].fd);
        if ((fds[i].revents & (POLLIN | POLLHUP)) != 0 && sender != 0)
            apply(report(ack_server_event_kind::sender_exited, sender));
    }
}

// Looks at every watched pidfd without waiting, and applies the exits.
void look_at_senders()
{
    std::array<pollfd, finished_memory + 1> fds{};
    std::size_t const count = watched(fds);
    int const ready = poll_pidfds(fds.data(), count);
    if (ready < 0)
        fail_server("cannot watch the senders");
    next_look = ack_clock::now() + look_every;
    if (ready > 0)
        report_exits(fds, count);
}

// Memory answers only a live sender: a remembered sender whose pidfd says it
// has exited is forgotten before its pid's next bit is taken, so that a new
// process under that pid is never answered from the old one's memory.
void forget_if_exited(pid_t sender)
{
    for (std::size_t slot = 0; slot < finished_memory; slot++) {
        if (!rules_state.finished[slot].used || rules_state.finished[slot].sender != sender)
            continue;
        pollfd remembered = {memory_fd[slot], POLLIN, 0};
        int const ready = poll_pidfds(&remembered, 1);
        if (ready < 0)
            fail_server("cannot watch the senders");
        if (ready > 0)
            apply(report(ack_server_event_kind::sender_exited, sender));
    }
}

void take_marked(const t_queued &queued)
{
    t_mark mark{};
    // Only seven-bit text exists yet: a question, or a bit of eight, is not
    // answered.
    if (!read_mark_to_server(queued.value, mark) || mark.kind != mark_kind::bit ||
        mark.width != bits_per_character)
        return;
    forget_if_exited(queued.sender);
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
    if (note_plain_signals(rules_state, plain_signals.load(std::memory_order_relaxed), now))
        wake_by = ack_server_wake_by(rules_state, plain_in_progress());
}

void mask_signals(int how)
{
    mask_link_signals(how);
    signals_held = how == SIG_BLOCK;
}

// The server's signal mask without the user signals, read once: nothing
// else changes the mask.
sigset_t mask_letting_signals_in()
{
    static sigset_t const let_in = [] {
        sigset_t mask;
        if (sigprocmask(SIG_BLOCK, nullptr, &mask) != 0)
            fail_server("cannot read the signal mask");
        sigdelset(&mask, SIGUSR1);
        sigdelset(&mask, SIGUSR2);
        return mask;
    }();
    return let_in;
}

// Waits in ppoll with both user signals let in for the call alone, and
// reports the senders that exited meanwhile.
void poll_senders(ack_clock::time_point when)
{
    std::array<pollfd, finished_memory + 1> fds{};
    std::size_t const count = watched(fds);
    sigset_t const let_in = mask_letting_signals_in();
    bool const forever = when == ack_clock::time_point::max();
    timespec const timeout = forever ? timespec{} : time_until(when);
    int const ready = ppoll(fds.data(), count, forever ? nullptr : &timeout, &let_in);
    if (ready < 0 && errno != EINTR)
        fail_server("cannot wait for signals");
    // Every pidfd held was watched: the wait was a look.
    next_look = ack_clock::now() + look_every;
    if (ready > 0)
        report_exits(fds, count);
}

// While a session runs its sender's next bit comes within a round trip: it is
// taken with sigtimedwait, the user signals staying held, and handed to the
// handler as the kernel would hand it, with no signal frame to build and no
// mask to swap. The pidfds are watched only after quick_wait without one.
// True when a signal came or the wait was interrupted.
bool took_signal_quickly()
{
    siginfo_t info{};
    int const sig = take_link_signal(std::min(wake_by, ack_clock::now() + quick_wait), info);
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

} // namespace

void link_handler(int sig_num, siginfo_t *info, [[maybe_unused]] void *context) noexcept
{
    t_handler_view const view = {answers_marked, session_open, queue_full()};
    ack_verdict const verdict =
        handler_verdict(info->si_code, info->si_pid, info->si_value.sival_int, view);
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
