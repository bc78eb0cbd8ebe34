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
// An acknowledged session of text holding a byte of 0x80 or above (ack_link.h).
constexpr std::uint32_t bits_per_wide_character = 8;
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

// Where bit k of a message of width bits a character goes, counting from 0
// over its characters and then the terminator's: into character
// character_of_bit(k, width), as the bit of value bit_mask(k, width), the
// highest first. The plain link is seven bits wide; an acknowledged session
// may be eight (ack_link.h). Every end and the tests read the order here.
[[nodiscard]] constexpr std::size_t
character_of_bit(std::uint32_t k, std::uint32_t width = bits_per_character) noexcept
{
    return k / width;
}
[[nodiscard]] constexpr unsigned char bit_mask(std::uint32_t k,
                                               std::uint32_t width = bits_per_character) noexcept
{
    return static_cast<unsigned char>(1U << (width - 1 - k % width));
}

// Whether the plain link can carry the length bytes at text: a byte of 0x80
// or above would arrive as another character, or as the end of the message.
[[nodiscard]] constexpr bool is_seven_bit(const char *text, std::size_t length) noexcept
{
    for (std::size_t i = 0; i < length; i++)
        if (static_cast<unsigned char>(text[i]) > 0x7F)
            return false;
    return true;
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
