#ifndef WIRE_H
#define WIRE_H

// The plain link's wire. A text travels as one signal per bit: SIGUSR1 for a
// 1, SIGUSR2 for a 0, seven bits a character with the bit of value 64 first,
// and a pause after every signal, the only pacing there is. A character of
// value 0 ends the message. The plain link names no sender and answers
// nothing, so one sender at a time is assumed; the acknowledged mode
// (ack_link.h) is built on the same wire.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "sigwire.h"

constexpr std::uint32_t bits_per_character = 7;
constexpr char highest_bit = 1 << (bits_per_character - 1);
constexpr std::chrono::microseconds signal_pause{300};

// The least time a message of bytes characters takes: seven pauses for each
// of its characters and seven for the terminator.
constexpr std::chrono::microseconds least_send_time(std::size_t bytes)
{
    return signal_pause * static_cast<long>(bits_per_character * (bytes + 1));
}

// A receiver whose count stands still this long in the middle of a message
// starts afresh: a well-formed stream never pauses so long.
constexpr std::chrono::milliseconds resync_pause{200};

// Where bit k of a message goes, counting from 0 over its characters and
// then the terminator's: into character character_of_bit(k), as the bit of
// value bit_mask(k), the bit of value 64 first. Every end and the tests read
// the order here.
[[nodiscard]] constexpr std::size_t character_of_bit(std::uint32_t k) noexcept
{
    return k / bits_per_character;
}
[[nodiscard]] constexpr char bit_mask(std::uint32_t k) noexcept
{
    return static_cast<char>(highest_bit >> (k % bits_per_character));
}

// The link's two signals as one set, for masks and waits. (sigemptyset and
// sigaddset cannot fail for these numbers.)
[[nodiscard]] inline sigset_t link_signals() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

#endif
