#ifndef SERVER_LOOP_H
#define SERVER_LOOP_H

// The server. start_server ignores SIGPIPE and SIGXFSZ, shows the server's
// mark (dispositions.h) when it answers marks, installs the handlers, makes
// the record ready and writes the pid line; receive_messages is the receive
// loop. Either ends the process with exit_failed, after one line on standard
// error, when it cannot do its part; start_server ends it with exit_refused,
// after one line, for a SIGWIRE_IDLE that names no idle mode.
void start_server() noexcept;
[[noreturn]] void receive_messages() noexcept;

#endif
