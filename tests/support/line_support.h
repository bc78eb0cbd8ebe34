#ifndef LINE_SUPPORT_H
#define LINE_SUPPORT_H

// For the tests of the server's waiting line with real processes: a session
// held open by a scripted sender for as long as a test needs, the client
// started as a user would start it, and what the server holds for whom, read
// from /proc.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "marked_sender.h"

// Far more than anything awaited here takes, however slow the build: a
// deadline that only catches a hang.
constexpr milliseconds hang_bound{30'000};

// The client for message to server in its default mode, its standard input
// /dev/null.
std::unique_ptr<child_process> start_line_client(pid_t server, const std::string &text);

// Whether the server holds a pidfd of process pid (the session's, a place in
// line, or a finished message's memory).
bool holds_pidfd_of(pid_t server, pid_t pid);
// How many pidfds the server holds.
int pidfds_held(pid_t server);

// A session held open by a first-layout sender in a process of its own: the
// server gives it no place in line, and keeps its session while it repeats a
// bit now and then, so that a test decides when the session ends.
class session_holder {
  public:
    session_holder(pid_t server, std::string text);
    session_holder(const session_holder &) = delete;
    session_holder &operator=(const session_holder &) = delete;

    [[nodiscard]] pid_t pid() const
    {
        return sender_.pid();
    }
    // Sends bit 0, again until it is acknowledged; true once it is: the
    // session is open.
    [[nodiscard]] bool open();
    // Repeats bit 0 until done() is true or hang_bound has passed, so that
    // the session never looks silent; whether done() came true.
    [[nodiscard]] bool hold_until(const std::function<bool()> &done);
    // Sends the rest of the text and its terminator, each bit acknowledged:
    // the text is printed and the session ends.
    [[nodiscard]] bool finish();
    [[nodiscard]] const std::string &text() const
    {
        return text_;
    }

  private:
    [[nodiscard]] bool acknowledged(std::uint32_t number, int bit);

    remote_sender sender_;
    std::string text_;
};

// Waits for done() to come true, looking every millisecond, up to hang_bound.
[[nodiscard]] bool eventually(const std::function<bool()> &done);

#endif
