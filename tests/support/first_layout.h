#ifndef FIRST_LAYOUT_H
#define FIRST_LAYOUT_H

// The first layout of a mark, written out here on its own rather than read
// from marks.h: the tests hold the programs to the values that clients and
// servers already in use send, so a change to the layout's code shows.
//
//   bits 31-24 tag 0x5A, bits 23-20 attempt, bits 19-0 number

#include <cstdint>

[[nodiscard]] constexpr int first_layout_mark(std::uint32_t attempt, std::uint32_t number)
{
    return static_cast<int>(0x5AU << 24 | (attempt & 0xFU) << 20 | (number & 0xFFFFFU));
}

[[nodiscard]] constexpr bool is_first_layout_mark(int value)
{
    return static_cast<std::uint32_t>(value) >> 24 == 0x5AU;
}

[[nodiscard]] constexpr std::uint32_t first_layout_attempt(int value)
{
    return static_cast<std::uint32_t>(value) >> 20 & 0xFU;
}

[[nodiscard]] constexpr std::uint32_t first_layout_number(int value)
{
    return static_cast<std::uint32_t>(value) & 0xFFFFFU;
}

#endif
