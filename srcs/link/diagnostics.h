#ifndef DIAGNOSTICS_H
#define DIAGNOSTICS_H

#include <initializer_list>

// The programs' exit statuses. exit_sent: the client's message went out
// (and was printed, when the server acknowledged it). exit_failed: a program
// could not do its job: the client's message not sent or not confirmed, or
// the server unable to install its handlers, wait for signals or write a
// line. exit_refused: a
// program was started wrongly: the client's arguments or SIGWIRE_MODE, or a
// target that would not take the link's signals; the server's
// SIGWIRE_IDLE.
constexpr int exit_sent = 0;
constexpr int exit_failed = 1;
constexpr int exit_refused = 2;

// Writes the pieces and a newline on standard error: a program's diagnostic
// line, which starts with the program's name ("server: ...").
void put_diagnostic(std::initializer_list<const char *> pieces) noexcept;

#endif
