#ifndef SIGWIRE_H
#define SIGWIRE_H

// The server's receiver record, and the platform's and the library's headers
// that both programs build on. The wire itself is in srcs/link/wire.h.

// POSIX's kill and sigaction are declared by signal.h, not by csignal.
#include <signal.h> // NOLINT(modernize-deprecated-headers)
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "liblum.h"
#include "lum_printf.h"

// The receiver record of the plain link. The handler assembles a character
// in count_bits and character from plain signals, and the receive loop takes
// it once count_bits is exactly 7; these two fields are all of the record
// that the handler writes. text, the message received so far, belongs to the
// receive loop alone (the acknowledged link's sessions append to it too).
struct s_message {
    std::atomic<std::uint32_t> count_bits;
    std::atomic<char> character;
    char *text;
};
using t_message = s_message;

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<char>::is_always_lock_free);

// The server's one receiver record, zero until init_message runs.
extern t_message message;

#endif
