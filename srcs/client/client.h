#ifndef CLIENT_H
#define CLIENT_H

// The client's main: its arguments, its mode, and the message sent in it.
[[nodiscard]] int client_main(int ac, char **av) noexcept;

#endif
