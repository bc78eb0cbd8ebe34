/*
 * Makes constants of the build's program paths and turns a string of digits into signals, stopping
 * at the first kill that fails.
 */
#include "link_test_support.h"

#include <signal.h> // NOLINT(modernize-deprecated-headers): kill is POSIX

#include "sigwire.h"

const char *const server_path = SIGWIRE_SERVER;
const char *const client_path = SIGWIRE_CLIENT;
const char *const recorder_path = SIGWIRE_RECORDER;

bool send_bits(pid_t pid, const std::string &bits)
{
    for (char bit : bits) {
        // Any character other than '1' goes out as SIGUSR2.
        if (kill(pid, bit == '1' ? SIGUSR1 : SIGUSR2) != 0)
            return false;
        pause_after_signal();
    }
    return true;
}
