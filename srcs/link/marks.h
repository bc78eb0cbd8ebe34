#ifndef MARKS_H
#define MARKS_H

// The marks: the 32-bit values our client and our server put on the signals
// they queue to each other (si_code SI_QUEUE). A signal without one of these
// values is plain. Two layouts exist, and every field of each is named here.
//
// The first layout, spoken by every acknowledging program of ours:
//
//   bits 31-24  0x5A, its tag
//   bits 23-20  the attempt
//   bits 19-0   the bit's number in the message
//
// A bit and its reply look alike in it: the server reads every such value as
// a bit, the client as a reply, ack on SIGUSR1 and busy on SIGUSR2.
//
// The second layout says which way a mark goes and what it is:
//
//   bit  31     0, so that the value reads the same as int and as unsigned
//   bits 30-28  0b110, its tag
//   bit  27     the way: 0 toward the server, 1 toward the client
//   bits 26-24  toward the server: bits 26-25 the kind (a bit, a question),
//               bit 24 the width (0: seven bits a character, 1: eight);
//               toward the client: the kind of reply
//   bits 23-20  the attempt
//   bits 19-0   the bit's number in the message; in a wait or a keep-alive,
//               the sender's place in the line
//
// A server shows that it speaks the second layout by its dispositions (see
// shows_server_mark in dispositions.h); a client speaks it only to a server
// that shows it, and the first layout to any other.

#include <signal.h> // NOLINT(modernize-deprecated-headers)

#include <cstdint>

#include "wire.h"

enum class mark_layout : std::uint8_t {
    first,
    second,
};

enum class mark_kind : std::uint8_t {
    // Toward the server.
    bit,      // one bit of a message: SIGUSR1 a 1, SIGUSR2 a 0
    question, // "do you take eight bits a character?"; carries no bit
    // Toward the client: the replies.
    ack,        // "I hold bits 0 to number of this attempt"
    busy,       // "not yours now": back off and start again
    wait,       // "you are in line, at place number"
    call,       // "your turn: begin"
    alive,      // "still here; you are at place number"
    refused,    // "I cannot take this message": do not try again
    eight_bits, // the answer to a question: "I take eight bits a character"
};

struct s_mark {
    mark_layout layout;
    mark_kind kind;
    std::uint32_t width; // bits and questions: bits_per_character or bits_per_wide_character
    std::uint32_t attempt;
    std::uint32_t number; // the bit's number, or a place in the line
};
using t_mark = s_mark;

constexpr unsigned mark_attempt_shift = 20;
constexpr std::uint32_t mark_attempt_mask = 0xF;
constexpr std::uint32_t mark_number_mask = 0xFFFFF;
constexpr std::uint32_t attempt_count = mark_attempt_mask + 1;

constexpr unsigned first_tag_shift = 24;
constexpr std::uint32_t first_tag = 0x5A;

constexpr unsigned second_tag_shift = 28;
constexpr std::uint32_t second_tag = 0x6;
constexpr unsigned second_way_shift = 27;
constexpr unsigned second_kind_shift = 24;
constexpr std::uint32_t second_kind_mask = 0x7;
constexpr unsigned second_question_shift = 25; // toward the server, over the width
constexpr std::uint32_t second_width_flag = 1U << second_kind_shift;

// Each field in its own bits, the sign bit clear in both layouts, and the two
// tags told apart by their top four bits alone.
static_assert(((mark_attempt_mask << mark_attempt_shift) & mark_number_mask) == 0);
static_assert(mark_attempt_shift + 4 <= second_kind_shift);
static_assert(second_kind_shift + 3 == second_way_shift);
static_assert(second_width_flag == 1U << second_kind_shift &&
              second_question_shift == second_kind_shift + 1 &&
              second_question_shift + 2 == second_way_shift);
static_assert(second_way_shift + 1 == second_tag_shift);
static_assert(second_tag < 0x8 && first_tag < 0x80);
static_assert(first_tag >> 4 != second_tag);

constexpr std::uint32_t mark_fields(std::uint32_t attempt, std::uint32_t number) noexcept
{
    return (attempt & mark_attempt_mask) << mark_attempt_shift | (number & mark_number_mask);
}

// The code of a kind in the second layout: its place among the kinds of its
// way, the replies counted from ack.
constexpr std::uint32_t second_kind_code(mark_kind kind) noexcept
{
    return kind >= mark_kind::ack
               ? static_cast<std::uint32_t>(kind) - static_cast<std::uint32_t>(mark_kind::ack)
               : static_cast<std::uint32_t>(kind);
}

constexpr bool goes_to_client(mark_kind kind) noexcept
{
    return kind >= mark_kind::ack;
}

// The value of a mark. The first layout holds only its attempt and number;
// the signal it travels on says the rest.
[[nodiscard]] constexpr int encode_mark(const t_mark &mark) noexcept
{
    std::uint32_t value = mark_fields(mark.attempt, mark.number);
    if (mark.layout == mark_layout::first)
        return static_cast<int>(first_tag << first_tag_shift | value);
    value |= second_tag << second_tag_shift;
    if (goes_to_client(mark.kind))
        return static_cast<int>(value | 1U << second_way_shift |
                                second_kind_code(mark.kind) << second_kind_shift);
    value |= second_kind_code(mark.kind) << second_question_shift;
    return static_cast<int>(mark.width == bits_per_wide_character ? value | second_width_flag
                                                                  : value);
}

// The signal a reply travels on. In the first layout it is the reply's kind;
// in the second it only keeps kinds that often follow each other apart, since
// a second signal of a kind already pending is discarded. An answer to a
// question may come twice (questions are repeated): it goes on SIGUSR2, where
// a duplicate can hide only a reply that comes again (wait, busy, refused,
// alive), never the call or the ack that a client in line waits for.
[[nodiscard]] constexpr int reply_signal(mark_kind kind) noexcept
{
    switch (kind) {
    case mark_kind::ack:
    case mark_kind::call:
        return SIGUSR1;
    default:
        return SIGUSR2;
    }
}

[[nodiscard]] constexpr bool is_first_layout(std::uint32_t value) noexcept
{
    return value >> first_tag_shift == first_tag;
}

[[nodiscard]] constexpr bool is_second_layout(std::uint32_t value) noexcept
{
    return value >> second_tag_shift == second_tag;
}

// Whether value is a mark of either layout: a signal carrying one is never
// taken as a plain bit, even when it is not meant for its reader.
[[nodiscard]] constexpr bool is_mark(int value) noexcept
{
    auto const bits = static_cast<std::uint32_t>(value);
    return is_first_layout(bits) || is_second_layout(bits);
}

// The fields both layouts share, and the width a first-layout mark has.
constexpr std::uint32_t read_mark_fields(int value, t_mark &mark) noexcept
{
    auto const bits = static_cast<std::uint32_t>(value);
    mark.attempt = bits >> mark_attempt_shift & mark_attempt_mask;
    mark.number = bits & mark_number_mask;
    mark.width = bits_per_character;
    return bits;
}

// The server's reading of a mark: true for a bit or a question toward it,
// false for a reply, a kind this layout does not have, or no mark at all.
[[nodiscard]] constexpr bool read_mark_to_server(int value, t_mark &mark) noexcept
{
    std::uint32_t const bits = read_mark_fields(value, mark);
    if (is_first_layout(bits)) {
        mark.layout = mark_layout::first;
        mark.kind = mark_kind::bit;
        return true;
    }
    std::uint32_t const kind = bits >> second_question_shift & 0x3;
    if (!is_second_layout(bits) || (bits >> second_way_shift & 1) != 0 || kind > 1)
        return false;
    mark.layout = mark_layout::second;
    mark.kind = kind == 0 ? mark_kind::bit : mark_kind::question;
    mark.width = (bits & second_width_flag) != 0 ? bits_per_wide_character : bits_per_character;
    return true;
}

// The client's reading of a mark that came on sig: true for a reply, false
// for a bit or question, a kind this layout does not have, or no mark.
[[nodiscard]] constexpr bool read_mark_to_client(int value, int sig, t_mark &mark) noexcept
{
    std::uint32_t const bits = read_mark_fields(value, mark);
    if (is_first_layout(bits)) {
        mark.layout = mark_layout::first;
        mark.kind = sig == SIGUSR1 ? mark_kind::ack : mark_kind::busy;
        return true;
    }
    std::uint32_t const kind = bits >> second_kind_shift & second_kind_mask;
    if (!is_second_layout(bits) || (bits >> second_way_shift & 1) == 0 ||
        kind > second_kind_code(mark_kind::eight_bits))
        return false;
    mark.layout = mark_layout::second;
    mark.kind = static_cast<mark_kind>(kind + static_cast<std::uint32_t>(mark_kind::ack));
    return true;
}

#endif
