// Every allocating function with its allocation failing: the documented null,
// exactly the documented releases of its inputs, and nothing left behind.

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "alloc_probe.h"
#include "liblum.h"
#include "owned_text.h"

namespace {

class AllocationFailure : public testing::Test {
  protected:
    void TearDown() override
    {
        alloc_probe::stop();
    }

    // Runs call with its first allocation failing and expects null with no
    // block left; then with none failing, to show that one allocation is the
    // whole of its cost.
    void expect_null_then_success(const std::function<char *()> &call)
    {
        alloc_probe::start(1);
        char *failed = call();
        alloc_probe::stop();
        EXPECT_TRUE(alloc_probe::failed());
        EXPECT_EQ(failed, nullptr);
        EXPECT_EQ(alloc_probe::live(), 0);

        alloc_probe::start();
        char *result = call();
        alloc_probe::stop();
        EXPECT_NE(result, nullptr);
        EXPECT_EQ(alloc_probe::calls(), 1);
        std::free(result);
    }
};

TEST_F(AllocationFailure, AllocatorsAndCopiesGiveNull)
{
    expect_null_then_success([] { return static_cast<char *>(lum_memalloc(16)); });
    expect_null_then_success([] { return lum_strnew(0); });
    expect_null_then_success([] { return lum_strdup("copy"); });
    expect_null_then_success([] { return lum_strjoin("a", "b"); });
    expect_null_then_success([] { return lum_itoa(-42); });
    expect_null_then_success([] { return lum_utoa(42); });
    expect_null_then_success([] { return decimal_2_base(255, "01", 1); });
}

TEST_F(AllocationFailure, StrjoinfreeKeepsBothInputsWithTheCaller)
{
    char *s1 = owned_text("text");
    char *s2 = owned_text("x");
    alloc_probe::start(1);
    char *joined = lum_strjoinfree(s1, s2);
    alloc_probe::stop();
    EXPECT_EQ(joined, nullptr);
    EXPECT_FALSE(alloc_probe::released(s1));
    EXPECT_FALSE(alloc_probe::released(s2));
    EXPECT_EQ(alloc_probe::live(), 0);
    std::free(s1);
    std::free(s2);
}

TEST_F(AllocationFailure, ConcatFreeReleasesBothInputsAnyway)
{
    char *str1 = owned_text("0x");
    char *str2 = owned_text("ff");
    alloc_probe::start(1);
    char *joined = lum_concat_free(str1, str2);
    alloc_probe::stop();
    EXPECT_EQ(joined, nullptr);
    EXPECT_TRUE(alloc_probe::released(str1));
    EXPECT_TRUE(alloc_probe::released(str2));
    EXPECT_EQ(alloc_probe::live(), 0);
}

// The number is read before the result is built, so a failure there comes
// with the number released.
TEST_F(AllocationFailure, ConvertbaseFreeHasReleasedTheNumberWhenTheResultFails)
{
    char *nbr = owned_text("255");
    alloc_probe::start(1);
    char *converted = lum_convertbase_free(nbr, "0123456789", "0123456789abcdef");
    alloc_probe::stop();
    EXPECT_EQ(converted, nullptr);
    EXPECT_TRUE(alloc_probe::released(nbr));
    EXPECT_EQ(alloc_probe::live(), 0);
}

} // namespace
