// lum_printf with its k-th allocation failing, for every k up to the call's
// total: the result is -1, exactly the words before the failing one are
// written, and nothing is left allocated.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_probe.h"
#include "long_width.h"
#include "printed.h"
#include "write_probe.h"

namespace {

struct sweep_case {
    const char *format;
    bound_call call;
};

// The bytes written before each allocation of a run: a failure there must
// leave exactly those on the output.
std::vector<std::size_t> written_before_call;

void note_bytes_written()
{
    written_before_call.push_back(write_probe::bytes(STDOUT_FILENO).size());
}

class AllocationFailure : public testing::Test {
  protected:
    void TearDown() override
    {
        alloc_probe::set_observer(nullptr);
        alloc_probe::stop();
        write_probe::stop();
    }
};

TEST_F(AllocationFailure, EveryAllocationOfAWordFailsTheCallCleanly)
{
    const sweep_case cases[] = {
        {"plain run only", with()},
        {"a%%b%", with()},
        {"x%dy%sz", with(42, "str")},
        {"%c|%c|%u|%i|%5%", with('A', 0, 7U, -3)},
        {"%x %X %lx %p %p", with(255U, 255U, static_cast<unsigned long>(wide_long),
                                 reinterpret_cast<void *>(255), nullptr)},
        {"%*d|%-*.*s|%.*d", with(5, 3, 8, 2, "abcdef", -1, 4)},
        {"%.5d|%08.3x|%.0d|%.2s", with(-42, 255U, 0, "abc")},
        {"%#x|%#08X|%#.0x|%# 08x", with(255U, 255U, 0U, 255U)},
        {"%+d|%+05d|%-+5d", with(5, 5, 5)},
        {"% d|% 05d|% -5d|% u", with(5, 3, 3, 5U)},
        {"%10p|%-10p|%010p",
         with(reinterpret_cast<void *>(255), nullptr, reinterpret_cast<void *>(255))},
        {"%5c|%-3c|%05s", with(0, 0, "-ab")},
    };
    for (const sweep_case &c : cases) {
        SCOPED_TRACE(c.format);
        written_before_call.clear();
        alloc_probe::set_observer(note_bytes_written);
        alloc_probe::start();
        printed const whole = print(c.format, c.call);
        alloc_probe::stop();
        alloc_probe::set_observer(nullptr);
        long const allocations = alloc_probe::calls();
        ASSERT_GT(whole.result, 0);
        ASSERT_EQ(alloc_probe::live(), 0);

        for (long k = 1; k <= allocations; k++) {
            SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << allocations);
            alloc_probe::start(k);
            printed const out = print(c.format, c.call);
            alloc_probe::stop();
            EXPECT_TRUE(alloc_probe::failed());
            EXPECT_EQ(out.result, -1);
            auto const before = written_before_call[static_cast<std::size_t>(k - 1)];
            EXPECT_EQ(out.bytes, whole.bytes.substr(0, before));
            EXPECT_EQ(alloc_probe::live(), 0);
        }
    }
}

} // namespace
