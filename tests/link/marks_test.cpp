// The marks' two layouts: each field where the layout puts it, every mark
// read back as it was written, and a bit never read as a reply or a reply as
// a bit.

#include <gtest/gtest.h>

#include "first_layout.h"
#include "marks.h"

namespace {

constexpr t_mark second(mark_kind kind, std::uint32_t width, std::uint32_t attempt,
                        std::uint32_t number)
{
    return {mark_layout::second, kind, width, attempt, number};
}

struct s_layout_case {
    t_mark mark;
    std::uint32_t value;
};

// One line a case: the value each mark must have, field by field.
constexpr s_layout_case layout_cases[] = {
    {{mark_layout::first, mark_kind::bit, 7, 3, 5}, 0x5A300005},
    {{mark_layout::first, mark_kind::bit, 7, 15, 0xFFFFF}, 0x5AFFFFFF},
    {second(mark_kind::bit, 7, 0, 0), 0x60000000},
    {second(mark_kind::bit, 8, 0, 0), 0x61000000},
    {second(mark_kind::bit, 8, 15, 0xFFFFF), 0x61FFFFFF},
    {second(mark_kind::bit, 8, 9, 8 * 131071 + 7), 0x619FFFFF},
    {second(mark_kind::bit, 7, 15, 0xFFFFF), 0x60FFFFFF},
    {second(mark_kind::question, 7, 2, 0), 0x62200000},
    {second(mark_kind::question, 8, 2, 0), 0x63200000},
    {second(mark_kind::question, 8, 15, 0), 0x63F00000},
    {second(mark_kind::ack, 7, 1, 6), 0x68100006},
    {second(mark_kind::busy, 7, 1, 6), 0x69100006},
    {second(mark_kind::wait, 7, 0, 1000), 0x6A0003E8},
    {second(mark_kind::call, 7, 0, 0), 0x6B000000},
    {second(mark_kind::alive, 7, 0, 3), 0x6C000003},
    {second(mark_kind::refused, 7, 4, 0), 0x6D400000},
    {second(mark_kind::eight_bits, 7, 0, 0), 0x6E000000},
    {second(mark_kind::eight_bits, 7, 11, 0), 0x6EB00000},
};

TEST(MarkLayout, EachFieldStandsWhereTheLayoutPutsIt)
{
    for (const s_layout_case &c : layout_cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value);
        EXPECT_EQ(static_cast<std::uint32_t>(encode_mark(c.mark)), c.value);
        EXPECT_GE(encode_mark(c.mark), 0);
        EXPECT_TRUE(is_mark(encode_mark(c.mark)));
    }
}

TEST(MarkLayout, TheFirstLayoutIsTheOneClientsAndServersAlreadySpeak)
{
    for (std::uint32_t attempt = 0; attempt < attempt_count; attempt++)
        for (std::uint32_t number : {0U, 1U, 917503U, 0xFFFFFU})
            EXPECT_EQ(encode_mark({mark_layout::first, mark_kind::bit, 7, attempt, number}),
                      first_layout_mark(attempt, number));
}

bool same(const t_mark &a, const t_mark &b)
{
    return a.layout == b.layout && a.kind == b.kind && a.attempt == b.attempt &&
           a.number == b.number && (goes_to_client(a.kind) || a.width == b.width);
}

TEST(MarkLayout, EveryMarkIsReadBackByItsReceiverAlone)
{
    for (const s_layout_case &c : layout_cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value);
        int const value = encode_mark(c.mark);
        t_mark read{};
        if (c.mark.layout == mark_layout::first) {
            // A bit and its reply look alike: each end reads its own kind.
            ASSERT_TRUE(read_mark_to_server(value, read));
            EXPECT_TRUE(same(read, c.mark));
            ASSERT_TRUE(read_mark_to_client(value, SIGUSR1, read));
            EXPECT_EQ(read.kind, mark_kind::ack);
            ASSERT_TRUE(read_mark_to_client(value, SIGUSR2, read));
            EXPECT_EQ(read.kind, mark_kind::busy);
        } else if (goes_to_client(c.mark.kind)) {
            EXPECT_FALSE(read_mark_to_server(value, read));
            for (int sig : {SIGUSR1, SIGUSR2}) {
                ASSERT_TRUE(read_mark_to_client(value, sig, read));
                EXPECT_TRUE(same(read, c.mark));
            }
        } else {
            EXPECT_FALSE(read_mark_to_client(value, SIGUSR1, read));
            ASSERT_TRUE(read_mark_to_server(value, read));
            EXPECT_TRUE(same(read, c.mark));
        }
    }
}

// The width flag alone tells a bit of eight from a bit of seven, and the
// kind field a question from a bit, whatever the other fields hold: each
// reads back with the rest untouched. A reply carries no width: its flag's
// place is part of its kind.
TEST(MarkLayout, TheWidthAndTheQuestionAreTheirOwnBits)
{
    for (std::uint32_t attempt : {0U, 5U, 15U})
        for (std::uint32_t number : {0U, 1U, 7U, 0xFFFFFU})
            for (mark_kind kind : {mark_kind::bit, mark_kind::question})
                for (std::uint32_t width : {7U, 8U}) {
                    t_mark const mark = second(kind, width, attempt, number);
                    int const value = encode_mark(mark);
                    auto const bits = static_cast<std::uint32_t>(value);
                    EXPECT_EQ((bits & second_width_flag) != 0, width == 8);
                    EXPECT_EQ(bits >> second_question_shift & 0x3,
                              kind == mark_kind::question ? 1U : 0U);
                    EXPECT_EQ(bits & 0xFFFFFFU, attempt << 20 | number);
                    t_mark read{};
                    ASSERT_TRUE(read_mark_to_server(value, read));
                    EXPECT_TRUE(same(read, mark)) << std::hex << bits;
                    EXPECT_EQ(read.width, width);
                }
    // The first layout has no width: its bits are seven wide.
    t_mark read{};
    ASSERT_TRUE(read_mark_to_server(first_layout_mark(3, 9), read));
    EXPECT_EQ(read.width, 7U);
    // eight_bits, like every reply, is read the same on either signal, and
    // never by the server.
    int const answer = encode_mark(second(mark_kind::eight_bits, 8, 4, 0));
    EXPECT_EQ(answer, encode_mark(second(mark_kind::eight_bits, 7, 4, 0)));
    EXPECT_EQ(reply_signal(mark_kind::eight_bits), SIGUSR2);
    EXPECT_FALSE(read_mark_to_server(answer, read));
}

// Values of no kind the second layout has are nobody's: neither end acts on
// them, and neither takes them as plain bits.
TEST(MarkLayout, KindsTheLayoutDoesNotHaveAreReadByNeitherEnd)
{
    t_mark read{};
    for (std::uint32_t value : {0x64000000U, 0x65000000U, 0x66000000U, 0x67FFFFFFU, 0x6F000000U}) {
        SCOPED_TRACE(testing::Message() << std::hex << value);
        EXPECT_TRUE(is_mark(static_cast<int>(value)));
        EXPECT_FALSE(read_mark_to_server(static_cast<int>(value), read));
        EXPECT_FALSE(read_mark_to_client(static_cast<int>(value), SIGUSR1, read));
    }
    for (std::uint32_t value : {0U, 0x5B000000U, 0x70000000U, 0x10000000U})
        EXPECT_FALSE(is_mark(static_cast<int>(value)));
}

} // namespace
