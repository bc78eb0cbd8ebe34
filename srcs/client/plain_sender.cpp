// The plain link's sending side: seven signals a character, each followed
// by the pause, and the terminator after the message.

#include <cstdint>

#include "pause.h"
#include "plain_sender.h"
#include "sigwire.h"
#include "wire.h"

int send_char(int server_pid, char c) noexcept
{
    for (std::uint32_t k = 0; k < bits_per_character; k++) {
        if (kill(server_pid, (c & bit_mask(k)) != 0 ? SIGUSR1 : SIGUSR2) != 0)
            return 0;
        pause_after_signal();
    }
    return 1;
}

int send_message(int server_pid, const char *msg) noexcept
{
    for (; *msg != '\0'; msg++)
        if (send_char(server_pid, *msg) == 0)
            return 0;
    return send_char(server_pid, '\0');
}
