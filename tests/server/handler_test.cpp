// The server's handlers and receive-loop steps, called directly on the
// receiver record; and link_handler's verdicts, from the siginfo it is given.

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ack_link.h"
#include "ack_receiver.h"
#include "alloc_probe.h"
#include "dispositions.h"
#include "link_bits.h"
#include "plain_receiver.h"
#include "sigwire.h"
#include "wire.h"

namespace {

// Starts each test, and each row of a table, from a record fresh from
// init_message, and releases its text after.
class Receiver : public testing::Test {
  protected:
    void SetUp() override
    {
        std::free(message.text);
        message.text = nullptr;
        init_message();
    }
    void TearDown() override
    {
        alloc_probe::stop();
        std::free(message.text);
        message.text = nullptr;
    }

    static void receive(const std::string &bits)
    {
        for (char bit : bits)
            if (bit == '1')
                sig_handler_1(SIGUSR1);
            else
                sig_handler_2(SIGUSR2);
    }
};

TEST_F(Receiver, SevenBitsMakeACharacterMostSignificantFirst)
{
    struct row {
        const char *bits;
        int character;
    };
    constexpr row rows[] = {
        {"1000001", 65},  {"0000000", 0}, {"1101000", 'h'}, {"1101001", 'i'},
        {"1111111", 127}, {"0000001", 1}, {"1000000", 64},
    };
    for (const row &r : rows) {
        SetUp();
        receive(r.bits);
        EXPECT_EQ(message.count_bits, 7U) << r.bits;
        EXPECT_EQ(message.character, r.character) << r.bits;
    }
}

TEST_F(Receiver, EveryCharacterRoundTrips)
{
    for (int c = 0; c < 128; c++) {
        SetUp();
        receive(bits_of_char(static_cast<char>(c)));
        ASSERT_EQ(message.count_bits, 7U);
        ASSERT_EQ(message.character, c);
    }
}

// Past the seventh bit there is no bit left to set: the count alone goes on.
TEST_F(Receiver, BitsBeyondTheSeventhOnlyAdvanceTheCount)
{
    receive("1000001");
    sig_handler_1(SIGUSR1);
    EXPECT_EQ(message.count_bits, 8U);
    EXPECT_EQ(message.character, 65);
    receive("1111111111");
    EXPECT_EQ(message.count_bits, 18U);
    EXPECT_EQ(message.character, 65);
}

TEST_F(Receiver, TheSignalNumberIsNotExamined)
{
    for (int sig_num : {0, SIGUSR2, 99})
        sig_handler_1(sig_num);
    for (int sig_num : {0, SIGUSR1, 99})
        sig_handler_2(sig_num);
    receive("0");
    EXPECT_EQ(message.count_bits, 7U);
    EXPECT_EQ(message.character, 0b1110000);
}

TEST_F(Receiver, InitMessageStartsAnEmptyOwnedText)
{
    std::free(message.text);
    message.text = nullptr;
    receive("101");
    init_message();
    EXPECT_EQ(message.count_bits, 0U);
    EXPECT_EQ(message.character, 0);
    ASSERT_NE(message.text, nullptr);
    EXPECT_STREQ(message.text, "");
}

TEST_F(Receiver, TakeCharacterClearsTheRecordForTheNextOne)
{
    receive("1101000");
    EXPECT_EQ(take_character(), 'h');
    EXPECT_EQ(message.count_bits, 0U);
    EXPECT_EQ(message.character, 0);
    receive("1101001");
    EXPECT_EQ(take_character(), 'i');
}

TEST_F(Receiver, AppendCharacterBuildsTheText)
{
    for (char c : std::string("hi there"))
        append_character(c);
    EXPECT_STREQ(message.text, "hi there");
}

// A failed allocation loses the message: the text becomes null, nothing
// leaks, and later characters of the message are dropped.
TEST_F(Receiver, AppendCharacterReleasesBothTextsWhenAnAllocationFails)
{
    for (long failing = 1; failing <= 2; failing++) {
        SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails");
        SetUp();
        append_character('a');
        char *before = message.text;
        alloc_probe::start(failing);
        append_character('b');
        alloc_probe::stop();
        EXPECT_TRUE(alloc_probe::failed());
        EXPECT_EQ(message.text, nullptr);
        EXPECT_TRUE(alloc_probe::released(before));
        EXPECT_EQ(alloc_probe::live(), 0);

        alloc_probe::start();
        append_character('c');
        alloc_probe::stop();
        EXPECT_EQ(message.text, nullptr);
        EXPECT_EQ(alloc_probe::live(), 0);
    }
}

siginfo_t signal_info(int code, pid_t pid, int value)
{
    siginfo_t info{};
    info.si_code = code;
    info.si_pid = pid;
    info.si_value.sival_int = value;
    return info;
}

// link_handler counts a plain signal into the record at once, and never a
// mark of either layout, whether a bit of either width, a question, a reply
// or a kind that does not exist, nor anything on the question_signal. A signal whose sender the
// kernel did not name goes to the loop, which counts it only below this user's queued-signal limit,
// as here. The marks come from pid 0, so that the rules the loop takes them through answer nothing.
TEST_F(Receiver, TheHandlerCountsPlainSignalsAndNeverAMark)
{
    long queued = 0;
    long limit = 0;
    ASSERT_EQ(read_queued_signals(queued, limit), 0);
    ASSERT_LT(queued, limit);
    int const first = encode_mark({mark_layout::first, mark_kind::bit, 7, 3, 0});
    int const second = encode_mark({mark_layout::second, mark_kind::bit, 7, 3, 0});
    int const reply = encode_mark({mark_layout::second, mark_kind::busy, 7, 3, 0});
    int const eight = encode_mark({mark_layout::second, mark_kind::bit, 8, 3, 0});
    int const question = encode_mark({mark_layout::second, mark_kind::question, 8, 3, 0});
    struct row {
        const char *what;
        int sig_num;
        siginfo_t info;
        std::uint32_t counted_at_once;
        std::uint32_t counted_by_the_loop;
    };
    const row rows[] = {
        {"a kill", SIGUSR1, signal_info(SI_USER, 4242, 0), 1, 1},
        {"a tgkill", SIGUSR2, signal_info(SI_TKILL, 4242, 0), 1, 1},
        {"a queued value that is no mark", SIGUSR1, signal_info(SI_QUEUE, 4242, 7), 1, 1},
        {"a first-layout bit", SIGUSR1, signal_info(SI_QUEUE, 0, first), 0, 0},
        {"a second-layout bit", SIGUSR1, signal_info(SI_QUEUE, 0, second), 0, 0},
        {"a second-layout reply", SIGUSR2, signal_info(SI_QUEUE, 0, reply), 0, 0},
        {"a kill from pid 0", SIGUSR1, signal_info(SI_USER, 0, 0), 0, 1},
        {"an eight-bit bit", SIGUSR1, signal_info(SI_QUEUE, 0, eight), 0, 0},
        {"a question", question_signal, signal_info(SI_QUEUE, 0, question), 0, 0},
        {"a kill of the question_signal", question_signal, signal_info(SI_USER, 4242, 0), 0, 0},
        {"a kill of the question_signal from pid 0", question_signal, signal_info(SI_USER, 0, 0), 0,
         0},
        {"a queued value on the question_signal that is no mark", question_signal,
         signal_info(SI_QUEUE, 4242, 7), 0, 0},
        {"a bit on the question_signal", question_signal, signal_info(SI_QUEUE, 0, first), 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        siginfo_t info = r.info;
        link_handler(r.sig_num, &info, nullptr);
        EXPECT_EQ(message.count_bits, r.counted_at_once);
        serve_acknowledged();
        EXPECT_EQ(message.count_bits, r.counted_by_the_loop);
        EXPECT_EQ(message.character,
                  r.counted_by_the_loop != 0 && r.sig_num == SIGUSR1 ? highest_bit : 0);
    }
}

// A queue to the loop that is full drops what would go into it: here a kill
// from pid 0 behind 256 marks, which the loop would otherwise count. Once the
// loop has taken the queue there is room again.
TEST_F(Receiver, AFullQueueDropsWhatWouldGoIntoIt)
{
    int const mark = encode_mark({mark_layout::first, mark_kind::bit, 7, 3, 0});
    constexpr int queue_places = 256;
    for (int i = 0; i < queue_places; i++) {
        siginfo_t info = signal_info(SI_QUEUE, 0, mark);
        link_handler(SIGUSR1, &info, nullptr);
    }
    siginfo_t unsure = signal_info(SI_USER, 0, 0);
    link_handler(SIGUSR1, &unsure, nullptr);
    serve_acknowledged();
    EXPECT_EQ(message.count_bits, 0U) << "the full queue took it";

    link_handler(SIGUSR1, &unsure, nullptr);
    serve_acknowledged();
    EXPECT_EQ(message.count_bits, 1U);
}

// At this user's queued-signal limit a marked signal may have lost its value
// on the way and arrived as a kill from pid 0: the loop drops it. (A limit of
// 0 is reached whatever else is queued.)
TEST_F(Receiver, AKillFromPidZeroAtTheQueuedSignalLimitIsDropped)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_SIGPENDING, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_SIGPENDING, &none), 0);
    siginfo_t info = signal_info(SI_USER, 0, 0);
    link_handler(SIGUSR1, &info, nullptr);
    serve_acknowledged();
    ASSERT_EQ(setrlimit(RLIMIT_SIGPENDING, &saved), 0);
    EXPECT_EQ(message.count_bits, 0U);
    EXPECT_EQ(message.character, 0);
}

// The loop's reading of the queued-signal count and limit from a status text.
TEST(QueuedSignals, ReadFromTheSigQLine)
{
    struct row {
        const char *text;
        bool read;
        long queued;
        long limit;
    };
    constexpr row rows[] = {
        {"Name:\tserver\nSigQ:\t7/96333\nSigPnd:\t0000000000000000\n", true, 7, 96333},
        {"SigQ:\t0/0\n", true, 0, 0},
        {"SigQ:\t12/34", false, 0, 0}, // cut short: the limit may have lost digits
        {"Name:\tserver\nSigPnd:\t0000000000000000\n", false, 0, 0},
        {"SigQ:\t7\n", false, 0, 0},
        {"SigQ:\t7/\n", false, 0, 0},
        {"SigQ:\t/7\n", false, 0, 0},
        {"XSigQ:\t1/2\n", false, 0, 0},
    };
    for (const row &r : rows) {
        long queued = 0;
        long limit = 0;
        ASSERT_EQ(parse_queued_signals(r.text, queued, limit), r.read) << r.text;
        if (r.read) {
            EXPECT_EQ(queued, r.queued) << r.text;
            EXPECT_EQ(limit, r.limit) << r.text;
        }
    }
}

} // namespace
