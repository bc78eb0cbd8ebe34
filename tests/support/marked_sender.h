#ifndef MARKED_SENDER_H
#define MARKED_SENDER_H

// A scripted sender of marked bits, for the server's tests: it sends bit k of
// attempt a with any value, in any order a test asks, and takes the server's
// replies one at a time, so that a test can do what no client would: in the
// first layout, or in the second at either width, with its questions.
//
// While a marked_sender lives, both user signals are blocked in this process
// and read from a signalfd; programs started meanwhile would inherit the
// block, so a test starts them first. A handler that does nothing stays
// installed afterwards, so that a reply coming after the sender has gone
// cannot end the test.

#include <sys/signalfd.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <ostream>

#include "ack_rules.h"
#include "child_process.h"

// A reply as it came: ack for SIGUSR1, busy for SIGUSR2. marked: it came
// from the server, with si_code SI_QUEUE and a value carrying the tag.
struct s_reply {
    ack_reply_kind kind;
    std::uint32_t attempt;
    std::uint32_t number;
    bool marked;
};
using t_reply = s_reply;

[[nodiscard]] constexpr t_reply ack(std::uint32_t attempt, std::uint32_t number)
{
    return {ack_reply_kind::ack, attempt, number, true};
}

[[nodiscard]] constexpr t_reply busy(std::uint32_t attempt, std::uint32_t number)
{
    return {ack_reply_kind::busy, attempt, number, true};
}

bool operator==(const t_reply &a, const t_reply &b);
std::ostream &operator<<(std::ostream &out, const t_reply &reply);

// A reply of the second layout as it came, of any kind. marked: it came
// from the server, with si_code SI_QUEUE and a second-layout reply's value.
struct s_second_reply {
    mark_kind kind;
    std::uint32_t attempt;
    std::uint32_t number;
    bool marked;
};
using t_second_reply = s_second_reply;

[[nodiscard]] constexpr t_second_reply second_reply(mark_kind kind, std::uint32_t attempt,
                                                    std::uint32_t number)
{
    return {kind, attempt, number, true};
}

bool operator==(const t_second_reply &a, const t_second_reply &b);
std::ostream &operator<<(std::ostream &out, const t_second_reply &reply);

class marked_sender {
  public:
    explicit marked_sender(pid_t server);
    ~marked_sender();
    marked_sender(const marked_sender &) = delete;
    marked_sender &operator=(const marked_sender &) = delete;

    // Sends bit `number` of `attempt` with value bit (1: SIGUSR1, 0: SIGUSR2),
    // queued with its mark; false when the signal could not be sent.
    [[nodiscard]] bool send(std::uint32_t attempt, std::uint32_t number, int bit) const;
    // The same in the second layout, width bits a character in its mark.
    [[nodiscard]] bool send_second(std::uint32_t width, std::uint32_t attempt, std::uint32_t number,
                                   int bit) const;
    // Queues value on sig, whatever it holds; false when it could not be sent.
    [[nodiscard]] bool send_value(int sig, int value) const;
    // The question of attempt, on the question_signal, as our client asks it.
    [[nodiscard]] bool ask(std::uint32_t attempt) const;
    // The next reply, or nothing when none came within timeout.
    [[nodiscard]] std::optional<t_reply> next_reply(milliseconds timeout) const;
    // The next reply read in the second layout, or nothing within timeout.
    [[nodiscard]] std::optional<t_second_reply> next_second_reply(milliseconds timeout) const;

  private:
    [[nodiscard]] bool next_signal(milliseconds timeout, signalfd_siginfo &info) const;

    pid_t server_;
    int replies_ = -1;
    sigset_t saved_mask_{};
};

// A marked_sender in a process of its own, a second sender beside this one:
// each call is carried out by the child, step by step, and answered back.
class remote_sender {
  public:
    explicit remote_sender(pid_t server);
    // Ends the child with SIGKILL, if it is still there.
    ~remote_sender();
    remote_sender(const remote_sender &) = delete;
    remote_sender &operator=(const remote_sender &) = delete;

    [[nodiscard]] pid_t pid() const
    {
        return pid_;
    }
    [[nodiscard]] bool send(std::uint32_t attempt, std::uint32_t number, int bit) const;
    [[nodiscard]] std::optional<t_reply> next_reply(milliseconds timeout) const;
    // Kills the child and reaps it: a sender that has gone away.
    void end();

  private:
    pid_t pid_ = -1;
    int commands_ = -1; // to the child
    int answers_ = -1;  // from the child
};

#endif
