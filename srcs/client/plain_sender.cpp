// The plain link's sending side: seven signals a character, each followed
// by the pause, and the terminator after the message.

#include <cstdint>

#include "pause.h"
#include "plain_sender.h"
#include "sigwire.h"
#include "wire.h"

namespace {

// The pidfd the pauses watch, and whether it has read as exited.
struct s_watched_server {
    int pidfd;
    bool exited;
};
using t_watched_server = s_watched_server;

t_watched_server watched = {-1, false};

} // namespace

void watch_server_exit(int pidfd) noexcept
{
    watched = {pidfd, false};
}

int send_char(int server_pid, char c) noexcept
{
    for (std::uint32_t k = 0; k < bits_per_character; k++) {
        if (watched.exited)
            return plain_server_exited;
        if (kill(server_pid, (c & bit_mask(k)) != 0 ? SIGUSR1 : SIGUSR2) != 0)
            return plain_failed;
        watched.exited = pause_watching(watched.pidfd, -1).exited;
    }
    return plain_sent;
}

int send_message(int server_pid, const char *msg) noexcept
{
    for (; *msg != '\0'; msg++)
        if (int const sent = send_char(server_pid, *msg); sent != plain_sent)
            return sent;
    return send_char(server_pid, '\0');
}
