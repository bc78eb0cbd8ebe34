#ifndef LINK_TEST_SUPPORT_H
#define LINK_TEST_SUPPORT_H

// For the tests that move real signals: the programs' paths, and a sender
// that paces itself exactly as the client does, so that a test can send
// what the client never would.

#include <sys/types.h>

#include <string>

extern const char *const server_path;
extern const char *const client_path;
extern const char *const recorder_path;

// Sends one signal per '1' (SIGUSR1) or '0' (SIGUSR2) of bits, each followed
// by the link's pause; false when a kill failed.
bool send_bits(pid_t pid, const std::string &bits);

#endif
