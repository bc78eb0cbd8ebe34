// The server's side of the acknowledged link: a queue from the handler to
// the receive loop, the pidfds of the senders, and the loop's part of the
// rules, which are all in ack_server_rules.

#include <poll.h>

#include <array>
#include <cerrno>

#include "ack_receiver.h"
#include "ack_rules.h"

namespace {

// A marked signal as the handler saw it.
struct s_marked {
    int sig_num;
    pid_t sender;
    int value;
};
using t_marked = s_marked;

// One producer, the handler (never re-entered: both user signals wait while
// it runs), and one consumer, the loop. Each sender has at most a bit or two
// in flight, so a full queue is rare; a signal that finds it full is lost as
// if the kernel had merged it, and its sender repeats it.
constexpr std::uint32_t queue_size = 256;
std::array<t_marked, queue_size> queue;
std::atomic<std::uint32_t> queue_head{0}; // next to take; the loop's
std::atomic<std::uint32_t> queue_tail{0}; // next to fill; the handler's

// The rules' session.open, for the handler to read.
std::atomic<bool> session_open{false};
// Cleared at start on a kernel without pidfds: every signal is then plain.
std::atomic<bool> answers_marked{true};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// The loop's own state: the rules' state, and the pidfds it directs.
t_ack_server rules_state{};
int session_fd = -1;
std::array<int, finished_memory> memory_fd = [] {
    std::array<int, finished_memory> fds{};
    fds.fill(-1);
    return fds;
}();
ack_clock::time_point wake_by = ack_clock::time_point::max();
bool signals_held = false;

bool queue_pop(t_marked &marked)
{
    std::uint32_t const head = queue_head.load(std::memory_order_relaxed);
    if (head == queue_tail.load(std::memory_order_acquire))
        return false;
    marked = queue[head % queue_size];
    queue_head.store(head + 1, std::memory_order_release);
    return true;
}

void close_fd(int &fd)
{
    if (fd >= 0 && close(fd) != 0)
        fail_server("cannot close a pidfd");
    fd = -1;
}

// A reply that cannot reach its sender is as good as lost on the way: the
// sender has gone (ESRCH, and its exit is seen), or the kernel would not queue
// it (EAGAIN), and a live sender repeats its bit.
void check_reply(int result)
{
    if (result != 0 && errno != ESRCH && errno != EAGAIN)
        fail_server("cannot reply to a sender");
}

void send_reply(const t_ack_reply &reply)
{
    t_mark const mark = {mark_layout::first,
                         reply.kind == ack_reply_kind::ack ? mark_kind::ack : mark_kind::busy, 7,
                         reply.attempt, reply.number};
    int const sig_num = reply_signal(mark.kind);
    switch (reply.route) {
    case ack_route::session:
        check_reply(send_marked(session_fd, sig_num, mark));
        break;
    case ack_route::memory:
        check_reply(send_marked(memory_fd[reply.slot], sig_num, mark));
        break;
    case ack_route::direct: {
        sigval value{};
        value.sival_int = encode_mark(mark);
        check_reply(sigqueue(reply.to, sig_num, value));
        break;
    }
    }
}

void apply(const t_ack_server_event &event);

t_ack_server_event report(ack_server_event_kind kind, pid_t sender = 0)
{
    return {kind, ack_clock::now(), sender, 0, 0, 0, false};
}

void change_session(const t_ack_directions &directions)
{
    switch (directions.session) {
    case ack_session_change::none:
        break;
    case ack_session_change::open:
        session_fd = open_pidfd(rules_state.session.sender);
        break;
    case ack_session_change::close:
        close_fd(session_fd);
        break;
    case ack_session_change::to_memory:
        close_fd(memory_fd[directions.slot]);
        memory_fd[directions.slot] = session_fd;
        session_fd = -1;
        break;
    }
}

// Appends the session's character, or prints its line; ending the server
// when the line cannot be written, so that it is never acknowledged.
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

// Does what the rules directed, in the order ack_rules.h gives.
void carry_out(const t_ack_directions &directions)
{
    wake_by = directions.wake_by;
    if (directions.drop_text)
        drop_text();
    change_session(directions);
    for (std::size_t slot = 0; slot < finished_memory; slot++)
        if (directions.forget[slot])
            close_fd(memory_fd[slot]);
    if (directions.session == ack_session_change::open && session_fd < 0) {
        // Gone before its pidfd could be had.
        apply(report(ack_server_event_kind::sender_exited, rules_state.session.sender));
        return;
    }
    if (directions.ready)
        apply(report(take(directions.character)));
    if (directions.reply.kind != ack_reply_kind::none)
        send_reply(directions.reply);
}

void apply(const t_ack_server_event &event)
{
    t_ack_directions const directions = ack_server_rules(rules_state, event);
    session_open = rules_state.session.open;
    carry_out(directions);
}

// The record holds a plain message when no session does.
bool plain_in_progress()
{
    return !rules_state.session.open && message_in_progress(message.count_bits);
}

void take_marked(const t_marked &marked)
{
    t_mark mark{};
    if (!read_mark_to_server(marked.value, mark))
        return;
    apply({ack_server_event_kind::marked_bit, ack_clock::now(), marked.sender,
           marked.sig_num == SIGUSR1 ? 1 : 0, mark.attempt, mark.number, plain_in_progress()});
}

void take_queued()
{
    t_marked marked{};
    while (queue_pop(marked))
        take_marked(marked);
}

void mask_signals(int how)
{
    mask_link_signals(how);
    signals_held = how == SIG_BLOCK;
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

// Reports every watched sender whose pidfd says it has exited.
void report_exits(const std::array<pollfd, finished_memory + 1> &fds, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++) {
        // An earlier report may have closed this one already.
        pid_t const sender = sender_of(fds[i].fd);
        if ((fds[i].revents & (POLLIN | POLLHUP)) != 0 && sender != 0)
            apply(report(ack_server_event_kind::sender_exited, sender));
    }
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
    if (ready > 0)
        report_exits(fds, count);
}

// The passing of time, taken only once every pending signal has been: the
// silence it ends must be real.
void tick()
{
    if (signals_held)
        poll_senders(ack_clock::now());
    take_queued();
    apply(report(ack_server_event_kind::tick));
}

} // namespace

void link_handler(int sig_num, siginfo_t *info, [[maybe_unused]] void *context) noexcept
{
    if (answers_marked && info->si_code == SI_QUEUE && is_mark(info->si_value.sival_int)) {
        std::uint32_t const tail = queue_tail.load(std::memory_order_relaxed);
        if (tail - queue_head.load(std::memory_order_acquire) < queue_size) {
            queue[tail % queue_size] = {sig_num, info->si_pid, info->si_value.sival_int};
            queue_tail.store(tail + 1, std::memory_order_release);
        }
        return;
    }
    if (session_open)
        return;
    if (sig_num == SIGUSR1)
        sig_handler_1(sig_num);
    else
        sig_handler_2(sig_num);
}

void start_acknowledged_mode() noexcept
{
    int fd = open_pidfd(getpid());
    if (fd < 0 && errno == ENOSYS) {
        answers_marked = false;
        put_diagnostic({"server: no pidfds on this kernel (Linux 5.3 or later has them); "
                        "every signal is taken as plain"});
        return;
    }
    if (fd < 0)
        fail_server("cannot open a pidfd");
    close_fd(fd);
}

bool in_session() noexcept
{
    return rules_state.session.open;
}

bool acknowledged_work_waiting() noexcept
{
    return queue_head.load(std::memory_order_relaxed) !=
               queue_tail.load(std::memory_order_acquire) ||
           (wake_by != ack_clock::time_point::max() && ack_clock::now() >= wake_by);
}

void serve_acknowledged() noexcept
{
    take_queued();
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
    poll_senders(wake_by);
}

void release_link_signals() noexcept
{
    if (signals_held)
        mask_signals(SIG_UNBLOCK);
}
