/*
 * Sends marked signals to a server and decodes the signals that come back, either from this
 * process or from a child. In this process the replies stay blocked and pending until a signalfd
 * read takes them. The child runs the same sender, driven over two pipes: the parent writes one
 * command, the child carries it out and writes one answer, and only then does the next command
 * follow. Both pipes carry fixed-size records.
 */
#include "marked_sender.h"

#include "first_layout.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers): sigqueue is POSIX
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "child_processes.h"

bool operator==(const t_reply &a, const t_reply &b)
{
    // Since marked is compared too, a reply with the right numbers but from another process
    // differs from what ack() or busy() builds.
    return a.kind == b.kind && a.attempt == b.attempt && a.number == b.number &&
           a.marked == b.marked;
}

std::ostream &operator<<(std::ostream &out, const t_reply &reply)
{
    out << (reply.kind == ack_reply_kind::ack ? "ack" : "busy") << "(attempt " << reply.attempt
        << ", bit " << reply.number << ")";
    if (!reply.marked)
        out << " unmarked or not from the server";
    return out;
}

bool operator==(const t_second_reply &a, const t_second_reply &b)
{
    return a.kind == b.kind && a.attempt == b.attempt && a.number == b.number &&
           a.marked == b.marked;
}

std::ostream &operator<<(std::ostream &out, const t_second_reply &reply)
{
    // Indexed by the value of mark_kind, so the order here has to follow that enumeration.
    static const char *const names[] = {"bit",  "question", "ack",     "busy",      "wait",
                                        "call", "alive",    "refused", "eight_bits"};
    out << names[static_cast<std::size_t>(reply.kind)] << "(attempt " << reply.attempt
        << ", number " << reply.number << ")";
    if (!reply.marked)
        out << " unmarked, of the first layout, or not from the server";
    return out;
}

namespace {

void ignore_signal(int /*sig_num*/)
{
}

void install_ignoring_handler(int sig_num)
{
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    if (sigaction(sig_num, &action, nullptr) != 0)
        std::abort();
}

// Waits until fd can be read or timeout passes; false on the timeout.
bool wait_readable(int fd, milliseconds timeout)
{
    pollfd readable{fd, POLLIN, 0};
    // A poll interrupted by a signal starts again with the whole timeout.
    for (;;) {
        int const ready = poll(&readable, 1, static_cast<int>(timeout.count()));
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            std::abort();
    }
}

} // namespace

marked_sender::marked_sender(pid_t server) : server_(server)
{
    // The handlers come first: the default action of either user signal would end the process.
    install_ignoring_handler(SIGUSR1);
    install_ignoring_handler(SIGUSR2);
    sigset_t const link = link_signals();
    // A signalfd yields only signals that are pending, so they must be blocked, or the handler
    // would swallow the replies.
    if (sigprocmask(SIG_BLOCK, &link, &saved_mask_) != 0)
        std::abort();
    replies_ = signalfd(-1, &link, SFD_CLOEXEC);
    if (replies_ < 0)
        std::abort();
}

marked_sender::~marked_sender()
{
    close(replies_);
    // A reply still pending is delivered as the mask is restored, and goes to the handler that
    // does nothing.
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
}

bool marked_sender::send(std::uint32_t attempt, std::uint32_t number, int bit) const
{
    // The signal carries the bit's value, and the queued integer says which bit of which attempt
    // it is.
    sigval const value{first_layout_mark(attempt, number)};
    return sigqueue(server_, bit != 0 ? SIGUSR1 : SIGUSR2, value) == 0;
}

bool marked_sender::send_second(std::uint32_t width, std::uint32_t attempt, std::uint32_t number,
                                int bit) const
{
    t_mark const mark = {mark_layout::second, mark_kind::bit, width, attempt, number};
    return send_value(bit != 0 ? SIGUSR1 : SIGUSR2, encode_mark(mark));
}

bool marked_sender::send_value(int sig, int value) const
{
    return sigqueue(server_, sig, sigval{value}) == 0;
}

bool marked_sender::ask(std::uint32_t attempt) const
{
    return send_value(question_signal,
                      encode_mark({mark_layout::second, mark_kind::question, 8, attempt, 0}));
}

bool marked_sender::next_signal(milliseconds timeout, signalfd_siginfo &info) const
{
    if (!wait_readable(replies_, timeout))
        return false;
    // Takes one signal per read. SIGUSR1 and SIGUSR2 are standard signals, which do not queue: a
    // second one of the same number arriving before this read is lost.
    if (read(replies_, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        std::abort();
    return true;
}

std::optional<t_second_reply> marked_sender::next_second_reply(milliseconds timeout) const
{
    signalfd_siginfo info{};
    if (!next_signal(timeout, info))
        return std::nullopt;
    t_mark mark{};
    bool const read = read_mark_to_client(info.ssi_int, static_cast<int>(info.ssi_signo), mark);
    bool const marked = read && mark.layout == mark_layout::second && info.ssi_code == SI_QUEUE &&
                        static_cast<pid_t>(info.ssi_pid) == server_;
    // A value that cannot be read as a mark is reported as kind bit with marked false, so the
    // caller still sees that something came.
    return t_second_reply{read ? mark.kind : mark_kind::bit, mark.attempt, mark.number, marked};
}

std::optional<t_reply> marked_sender::next_reply(milliseconds timeout) const
{
    signalfd_siginfo info{};
    if (!next_signal(timeout, info))
        return std::nullopt;
    int const value = info.ssi_int;
    // The sender's pid is checked as well as the tag, because any process may queue a value that
    // looks like a mark.
    bool const marked = info.ssi_code == SI_QUEUE && is_first_layout_mark(value) &&
                        static_cast<pid_t>(info.ssi_pid) == server_;
    return t_reply{info.ssi_signo == SIGUSR1 ? ack_reply_kind::ack : ack_reply_kind::busy,
                   first_layout_attempt(value), first_layout_number(value), marked};
}

// ---- The sender in a second process ----

namespace {

enum class step : int { send, reply };

// Copied through the pipe as raw bytes, so it must stay free of pointers and owning members. For a
// send the timeout is unused; for a reply only the timeout counts.
struct s_command {
    step what;
    std::uint32_t attempt;
    std::uint32_t number;
    int bit;
    milliseconds timeout;
};

struct s_answer {
    bool done; // send: the signal went; reply: one came
    t_reply reply;
};

// A whole record, or false at the end of the pipe or on an error.
bool read_record(int fd, void *record, std::size_t size)
{
    // The records are far smaller than PIPE_BUF, so each write goes in whole and a short count
    // means the pipe ended or failed.
    return read(fd, record, size) == static_cast<ssize_t>(size);
}

bool write_record(int fd, const void *record, std::size_t size)
{
    return write(fd, record, size) == static_cast<ssize_t>(size);
}

// The child's side: carries out each command until the pipe ends.
void follow_commands(pid_t server, int commands, int answers)
{
    // Built in the child, so the server sees the child's pid as the sender and its replies go
    // there.
    marked_sender const sender(server);
    s_command command{};
    while (read_record(commands, &command, sizeof command)) {
        s_answer answer{};
        if (command.what == step::send) {
            answer.done = sender.send(command.attempt, command.number, command.bit);
        } else {
            std::optional<t_reply> const reply = sender.next_reply(command.timeout);
            answer.done = reply.has_value();
            if (reply)
                answer.reply = *reply;
        }
        if (!write_record(answers, &answer, sizeof answer))
            return;
    }
}

// The child's answer to command, or an answer not done when none came.
s_answer carry_out(pid_t child, int commands, int answers, const s_command &command)
{
    // The child may use up the whole timeout before it answers, so the parent waits longer: a 200
    // ms reply is awaited for 5200 ms, a send for 5000.
    constexpr milliseconds answer_margin{5000};
    // After end() the pid is -1, and stopping here avoids a write to a pipe without a reader,
    // which would raise SIGPIPE.
    if (child < 0 || !write_record(commands, &command, sizeof command) ||
        !wait_readable(answers, command.timeout + answer_margin))
        return {};
    s_answer answer{};
    if (!read_record(answers, &answer, sizeof answer))
        return {};
    return answer;
}

} // namespace

remote_sender::remote_sender(pid_t server)
{
    int commands[2];
    int answers[2];
    // Close-on-exec keeps these ends out of programs started later, where a stray copy would hold
    // a pipe open.
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0)
        std::abort();
    pid_ = spawn({}, [&] {
        // With its own copy of the write end open, the child would never see the command pipe end.
        close(commands[1]);
        close(answers[0]);
        follow_commands(server, commands[0], answers[1]);
    });
    if (pid_ < 0)
        std::abort();
    close(commands[0]);
    // Once only the child holds this end, its death ends the pipe: the wait in carry_out returns
    // at once, the read finds nothing, and the answer is not done.
    close(answers[1]);
    commands_ = commands[1];
    answers_ = answers[0];
}

remote_sender::~remote_sender()
{
    end();
    close(commands_);
    close(answers_);
}

bool remote_sender::send(std::uint32_t attempt, std::uint32_t number, int bit) const
{
    return carry_out(pid_, commands_, answers_, {step::send, attempt, number, bit, milliseconds(0)})
        .done;
}

std::optional<t_reply> remote_sender::next_reply(milliseconds timeout) const
{
    s_answer const answer = carry_out(pid_, commands_, answers_, {step::reply, 0, 0, 0, timeout});
    // A timeout and a child that has gone look the same to the caller.
    if (!answer.done)
        return std::nullopt;
    return answer.reply;
}

void remote_sender::end()
{
    if (pid_ > 0)
        end_child(pid_);
    // Makes a second end() harmless, as when the destructor follows an explicit call, and keeps a
    // reused pid from being killed.
    pid_ = -1;
}
