// The client's end of the link. The server is watched through a pidfd, taken
// before its first signal, so that its exit is seen (a zombie still accepts
// signals) and a marked bit never reaches a process that took over its pid.
// Through the same pidfd its dispositions are read first: a process that the
// link's signals would end, or that ignores them, is sent nothing, and one
// that shows our server's mark is spoken to in the second layout. The plain
// mode is then send_message, its pauses watching the pidfd. The modes that
// listen do the system calls that ack_client_rules asks for, one action at a
// time, each reported back to it as the next event; the replies come through
// a signalfd, polled together with the pidfd in one ppoll. A client waiting
// in the server's line sleeps there until a word of the line comes.

#include <poll.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ack_sender.h"
#include "diagnostics.h"
#include "dispositions.h"
#include "pause.h"
#include "plain_sender.h"

namespace {

// In a link, pidfd is -1 without one: when the kernel has no pidfd_open,
// and the automatic mode has gone plain. replies, the signalfd, is -1 in the
// plain mode, which takes none.
using t_link = t_client_link;

// What one look at the link found ready.
struct s_link_news {
    bool reply;
    bool exited;
};
using t_link_news = s_link_news;

// "client: <subject>cannot <what> process <pid>: <strerror(error)>"
void report_on_server(const t_link &link, const char *what, int error)
{
    char *pid = lum_itoa(link.server_pid);
    put_diagnostic({"client: ", link.subject, "cannot ", what, " process ",
                    pid != nullptr ? pid : "", ": ", std::strerror(error)});
    std::free(pid);
}

// "client: <subject><before><give_up_after in seconds> s<after>"
void report_after_give_up(const t_link &link, const char *before, const char *after)
{
    char *seconds = lum_itoa(static_cast<int>(give_up_after.count()));
    put_diagnostic(
        {"client: ", link.subject, before, seconds != nullptr ? seconds : "", " s", after});
    std::free(seconds);
}

void report_exit(const t_link &link, ack_exit_reason reason)
{
    switch (reason) {
    case ack_exit_reason::printed:
    case ack_exit_reason::sent:
        return;
    case ack_exit_reason::server_exited:
        put_diagnostic(
            {"client: ", link.subject, "the server exited before the message was through"});
        return;
    case ack_exit_reason::no_reply:
        report_after_give_up(link, "no reply came for ",
                             "; the message may or may not have been printed");
        return;
    case ack_exit_reason::not_confirmed:
        put_diagnostic(
            {"client: ", link.subject, "the message was not confirmed; it may have been printed"});
        return;
    case ack_exit_reason::only_busy:
        report_after_give_up(link, "the server was busy with other senders for ",
                             "; nothing was printed");
        return;
    case ack_exit_reason::refused:
        put_diagnostic({"client: ", link.subject,
                        "the server could not take the message (out of memory); "
                        "nothing was printed"});
        return;
    case ack_exit_reason::line_silent:
        report_after_give_up(link, "no word from the server for ",
                             " while waiting in line; nothing was printed");
        return;
    case ack_exit_reason::eight_bits_unanswered:
        report_after_give_up(link, "the server did not say it takes eight-bit text within ",
                             "; nothing was sent");
        return;
    case ack_exit_reason::seven_bits_only:
        put_diagnostic({"client: ", link.subject, "the receiver takes seven-bit text only"});
        return;
    }
}

// Takes a pidfd of the server. Without pidfd_open the automatic mode goes
// plain and unwatched, and the acknowledged mode cannot run at all.
bool watch_server(t_link &link)
{
    client_mode &mode = link.mode;
    int const fd = open_pidfd(link.server_pid);
    if (fd >= 0) {
        link.pidfd = fd;
        return true;
    }
    int const error = errno;
    if (error == ENOSYS && mode == client_mode::acknowledged) {
        put_diagnostic({"client: the acknowledged mode needs pidfd_open (Linux 5.3 or later)"});
        return false;
    }
    if (error == ENOSYS) {
        mode = client_mode::plain;
        return true;
    }
    report_on_server(link, error == ESRCH ? "signal" : "watch", error);
    return false;
}

// Why the target would not take sig, or null when it would: a process left
// with its default action is ended by it, and an ignored one is lost.
const char *why_not_taken(const t_dispositions &d, int sig)
{
    if (takes_signal(d, sig))
        return nullptr;
    bool const ignored = (d.ignored & signal_bit(sig)) != 0;
    if (sig == SIGUSR1)
        return ignored ? "ignores SIGUSR1"
                       : "would be ended by SIGUSR1 (it neither catches nor blocks it)";
    return ignored ? "ignores SIGUSR2"
                   : "would be ended by SIGUSR2 (it neither catches nor blocks it)";
}

// "client: process <pid> <why>; nothing sent"
void report_refused_target(int server_pid, const char *why)
{
    char *pid = lum_itoa(server_pid);
    put_diagnostic({"client: process ", pid != nullptr ? pid : "", " ", why, "; nothing sent"});
    std::free(pid);
}

// Reads the server's dispositions through its pidfd before the first
// signal: exit_sent to go on, in the layout they show; exit_refused for a
// process that would not take both user signals; exit_failed for one that
// has exited, may not be signalled, or cannot be checked. Where /proc does
// not show it (ENOENT, EACCES), or there is no pidfd, it goes on unchecked.
int check_server(const t_link &link, mark_layout &layout)
{
    layout = mark_layout::first;
    if (link.pidfd < 0)
        return exit_sent;
    t_dispositions d{};
    int const error = read_dispositions(link.pidfd, d);
    if (error == ENOENT || error == EACCES)
        return exit_sent;
    if (error != 0) {
        bool const signal_error = error == ESRCH || error == EPERM;
        report_on_server(link, signal_error ? "signal" : "check", error);
        return exit_failed;
    }
    for (int const sig : {SIGUSR1, SIGUSR2})
        if (const char *why = why_not_taken(d, sig); why != nullptr) {
            report_refused_target(link.server_pid, why);
            return exit_refused;
        }
    if (shows_server_mark(d))
        layout = mark_layout::second;
    return exit_sent;
}

// Blocks both user signals before the first is sent, so that every reply
// waits for the signalfd and none can end the client.
bool take_replies(t_link &link)
{
    sigset_t const set = link_signals();
    int fd = -1;
    if (sigprocmask(SIG_BLOCK, &set, nullptr) == 0)
        fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        put_diagnostic({"client: cannot take the server's replies: ", std::strerror(errno)});
        return false;
    }
    link.replies = fd;
    return true;
}

// Stale replies of the message before, which can only be of its attempts,
// are read and dropped before the next message's first bit, until a read
// gives none: EAGAIN once they are all read, and any other failure is met
// and said by the rules' first wait.
void drop_stale_replies(const t_link &link)
{
    signalfd_siginfo info;
    while (read(link.replies, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        continue;
}

bool draw_random(const t_link &link, std::uint32_t &value)
{
    ssize_t got = -1;
    do
        got = getrandom(&value, sizeof value, 0);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof value))
        return true;
    put_diagnostic(
        {"client: ", link.subject, "cannot draw a random number: ", std::strerror(errno)});
    return false;
}

// A marked bit (send), or the question (ask), goes through the pidfd, its
// mark in the value of a queued signal. False with errno set.
bool send_action(const t_link &link, const t_ack_client_action &action)
{
    bool const question = action.kind == ack_client_action_kind::ask;
    int const sig = question ? question_signal : action.bit == 1 ? SIGUSR1 : SIGUSR2;
    t_mark const mark{action.layout, question ? mark_kind::question : mark_kind::bit, action.width,
                      action.attempt, question ? 0U : action.number};
    return send_marked(link.pidfd, sig, mark) == 0;
}

t_ack_client_event event_of(ack_client_event_kind kind)
{
    return {kind, ack_clock::now(), 0, mark_kind::bit, mark_layout::first, 0, 0};
}

// "client: <subject>cannot wait for the server: <strerror(errno)>"
void report_wait_failed(const t_link &link)
{
    put_diagnostic(
        {"client: ", link.subject, "cannot wait for the server: ", std::strerror(errno)});
}

// Waits up to left for a reply to read or the server's exit; a descriptor of
// -1 is left out. False when ppoll failed (said on standard error).
bool look_at_link(const t_link &link, timespec left, t_link_news &news)
{
    pollfd fds[2] = {{link.replies, POLLIN, 0}, {link.pidfd, POLLIN, 0}};
    news = {false, false};
    if (ppoll(fds, 2, &left, nullptr) < 0) {
        if (errno == EINTR)
            return true;
        report_wait_failed(link);
        return false;
    }
    news = {(fds[0].revents & POLLIN) != 0, (fds[1].revents & POLLIN) != 0};
    return true;
}

// What a signal taken says of itself, from a signalfd or from sigtimedwait.
struct s_signal_seen {
    std::uint32_t pid;
    std::int32_t code;
    std::uint32_t sig;
    int value;
};
using t_signal_seen = s_signal_seen;

// Whether seen is a reply of the server's: from its pid, queued, and marked
// as a reply the rules take, in either layout (the rules take only the one
// they speak; the line's come only in the second); event is that reply.
// Only a busy needs the random number the rules take for a back-off and a
// new attempt.
bool judge_reply(const t_link &link, const t_signal_seen &seen, t_ack_client_event &event,
                 bool &ours)
{
    t_mark mark{};
    ours = seen.pid == static_cast<std::uint32_t>(link.server_pid) && seen.code == SI_QUEUE &&
           read_mark_to_client(seen.value, static_cast<int>(seen.sig), mark);
    if (!ours)
        return true;
    event = event_of(ack_client_event_kind::reply);
    event.reply = mark.kind;
    event.layout = mark.layout;
    event.attempt = mark.attempt;
    event.number = mark.number;
    return event.reply != mark_kind::busy || draw_random(link, event.random);
}

// Reads one signal from the signalfd; ours tells whether it was a reply of
// the server's.
bool take_reply(const t_link &link, t_ack_client_event &event, bool &ours)
{
    signalfd_siginfo info;
    ours = false;
    ssize_t const got = read(link.replies, &info, sizeof info);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (got != static_cast<ssize_t>(sizeof info)) {
        put_diagnostic({"client: ", link.subject, "cannot read the server's replies: ",
                        got < 0 ? std::strerror(errno) : "a short read"});
        return false;
    }
    return judge_reply(link, {info.ssi_pid, info.ssi_code, info.ssi_signo, info.ssi_int}, event,
                       ours);
}

// The reply to a bit of a session that the server holds, taken with
// sigtimedwait for up to quick_wait, without a look at the pidfd: an ack
// normally comes within a round trip. Asleep there the client shows the
// signals unblocked, which the server's check reads as blocked; only the
// moments on the way in and out are not, and the server checks a client
// when it opens a session or answers one it holds no session of, not while
// it acknowledges this one.
bool take_reply_quickly(const t_link &link, ack_clock::time_point until, t_ack_client_event &event,
                        bool &ours)
{
    siginfo_t info{};
    ours = false;
    static sigset_t const replies = link_signals();
    int const sig = take_link_signal(replies, std::min(until, ack_clock::now() + quick_wait), info);
    if (sig < 0 && errno != EINTR) {
        report_wait_failed(link);
        return false;
    }
    if (sig <= 0)
        return true;
    return judge_reply(link,
                       {static_cast<std::uint32_t>(info.si_pid), info.si_code,
                        static_cast<std::uint32_t>(sig), info.si_value.sival_int},
                       event, ours);
}

// The wait action: the server's next reply before until, else its exit, else
// the timeout. Replies go first, so that an ack sent just before the server
// exited still counts. quick: the wait is for a bit of a session the server
// holds (take_reply_quickly).
bool wait_for_reply(const t_link &link, ack_clock::time_point until, bool quick,
                    t_ack_client_event &event)
{
    if (quick) {
        bool ours = false;
        if (!take_reply_quickly(link, until, event, ours))
            return false;
        if (ours)
            return true;
    }
    for (;;) {
        t_link_news news{};
        if (!look_at_link(link, time_until(until), news))
            return false;
        if (news.reply) {
            bool ours = false;
            if (!take_reply(link, event, ours))
                return false;
            if (ours)
                return true;
            continue;
        }
        if (news.exited) {
            event = event_of(ack_client_event_kind::server_exited);
            return true;
        }
        if (ack_clock::now() >= until) {
            event = event_of(ack_client_event_kind::timeout);
            return true;
        }
    }
}

// The pace action: the pause, watching the server and its replies; its exit
// is the next event, unless a reply waits, which the rules' next wait takes
// first. quiet is the pause's end when it saw no reply, else the clock's
// least time.
bool pace(const t_link &link, t_ack_client_event &event, ack_clock::time_point &quiet)
{
    t_pause_seen const seen = pause_watching(link.pidfd, link.replies);
    bool exited = seen.exited;
    if (exited) {
        t_link_news news{};
        if (!look_at_link(link, {0, 0}, news))
            return false;
        exited = !news.reply;
    }
    event = event_of(exited ? ack_client_event_kind::server_exited : ack_client_event_kind::paced);
    quiet = seen.exited || seen.reply ? ack_clock::time_point::min() : event.now;
    return true;
}

// The plain mode: the plain link's signals, with kill, and its pauses, which
// watch the server's pidfd until the message is through. A kill that fails,
// or an exit seen before the terminator's last signal has gone, ends it
// with exit_failed.
int send_plain(const t_link &link, const char *msg)
{
    watch_server_exit(link.pidfd);
    int const sent = send_message(link.server_pid, msg);
    int const error = errno;
    watch_server_exit(-1);
    if (sent == plain_sent)
        return exit_sent;
    if (sent == plain_server_exited)
        report_exit(link, ack_exit_reason::server_exited);
    else
        report_on_server(link, "signal", error);
    return exit_failed;
}

// Does what each action names and reports the next event, until an exit.
// A wait that ends no later than a pause which saw no reply times out at
// once: the pause's sleep was its look, and the plain pacing after the
// probe spends no system call on it. (A reply in the pause's last wake-up
// margin is taken at the next look.)
int drive(const t_link &link, t_ack_client &client)
{
    t_ack_client_event event = event_of(ack_client_event_kind::start);
    if (!draw_random(link, event.random))
        return exit_failed;
    ack_clock::time_point quiet = ack_clock::time_point::min();
    for (;;) {
        t_ack_client_action const action = ack_client_rules(client, event);
        bool ok = true;
        switch (action.kind) {
        case ack_client_action_kind::send:
        case ack_client_action_kind::ask:
            if (!send_action(link, action)) {
                report_on_server(link, "signal", errno);
                return exit_failed;
            }
            event = event_of(ack_client_event_kind::sent);
            break;
        case ack_client_action_kind::pace:
            ok = pace(link, event, quiet);
            break;
        case ack_client_action_kind::wait:
            if (action.until <= quiet)
                event = event_of(ack_client_event_kind::timeout);
            else
                ok = wait_for_reply(link, action.until,
                                    client.phase == ack_phase::acknowledged && client.acked, event);
            quiet = ack_clock::time_point::min();
            break;
        case ack_client_action_kind::exit:
            report_exit(link, action.reason);
            return action.status;
        }
        if (!ok)
            return exit_failed;
    }
}

// Sleeps until the receiver has had time to print the line sent plainly
// before: it takes no signal while it prints. The sleep is a ppoll of
// nothing, so that it can be interrupted and go on.
void let_receiver_print(const t_link &link)
{
    while (ack_clock::now() < link.printing_until) {
        timespec const left = time_until(link.printing_until);
        if (ppoll(nullptr, 0, &left, nullptr) < 0 && errno != EINTR)
            return;
    }
}

// The modes that listen: the rules driven, those of a message that follows
// another told its last attempt.
int send_listening(t_link &link, const char *msg, std::size_t length)
{
    if (link.follows) {
        drop_stale_replies(link);
        ack_client_follow(link.rules, msg, length);
    } else {
        link.rules = {};
        link.rules.mode =
            link.mode == client_mode::acknowledged ? ack_mode::acknowledged : ack_mode::automatic;
        link.rules.text = msg;
        link.rules.length = length;
        link.rules.layout = link.layout;
    }
    return drive(link, link.rules);
}

// Whether the server's pidfd reads as exited, looking without waiting: a
// server gone between two messages is met as such, not as a failed signal.
bool has_exited(const t_link &link)
{
    t_link_news news{};
    return link.pidfd >= 0 && look_at_link(link, {0, 0}, news) && news.exited;
}

// Whether a message sent went out plainly: in the plain mode, or by the
// automatic mode facing a receiver that never acknowledged it (a message
// printed ends on an ack).
bool went_plain(const t_link &link)
{
    return link.mode == client_mode::plain || !link.rules.acked;
}

} // namespace

int open_link(t_client_link &link, int server_pid, client_mode mode) noexcept
{
    link = {server_pid, -1, -1, mode, mark_layout::first, "", false, {}, {}};
    if (!watch_server(link))
        return exit_failed;
    int const status = check_server(link, link.layout);
    if (status != exit_sent || link.mode == client_mode::plain)
        return status;
    return take_replies(link) ? exit_sent : exit_failed;
}

// The signalfd was only ever read or polled: a failed close of it loses
// nothing, and on Linux a descriptor is released whatever close returns.
void close_link(t_client_link &link) noexcept
{
    close_pidfd(link.pidfd, "client");
    if (link.replies >= 0)
        static_cast<void>(close(link.replies));
    link.replies = -1;
}

int send_on_link(t_client_link &link, const char *msg, std::size_t length) noexcept
{
    if (link.mode == client_mode::plain && !is_seven_bit(msg, length)) {
        put_diagnostic({"client: ", link.subject,
                        "the message holds a byte above 0x7f; the link carries seven bits a "
                        "character"});
        return exit_refused;
    }
    let_receiver_print(link);
    if (link.follows && has_exited(link)) {
        report_exit(link, ack_exit_reason::server_exited);
        return exit_failed;
    }
    int const status =
        link.mode == client_mode::plain ? send_plain(link, msg) : send_listening(link, msg, length);
    link.follows = true;
    if (status == exit_sent && went_plain(link))
        link.printing_until = ack_clock::now() + plain_print_per_byte * length;
    return status;
}

int send_over_link(int server_pid, const char *msg, client_mode mode) noexcept
{
    t_client_link link{};
    int status = open_link(link, server_pid, mode);
    if (status == exit_sent)
        status = send_on_link(link, msg, lum_strlen(msg));
    close_link(link);
    return status;
}
