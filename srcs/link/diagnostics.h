#ifndef DIAGNOSTICS_H
#define DIAGNOSTICS_H

#include <initializer_list>

// The client's exit statuses: sent, not sent (a signal could not be sent),
// refused (its arguments, or a target that would not take the link's
// signals). The server exits with exit_failed alone.
constexpr int exit_sent = 0;
constexpr int exit_failed = 1;
constexpr int exit_refused = 2;

// Writes the pieces and a newline on standard error: a program's diagnostic
// line, which starts with the program's name ("server: ...").
void put_diagnostic(std::initializer_list<const char *> pieces) noexcept;

#endif
