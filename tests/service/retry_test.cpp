#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "service/http_client.h"
#include "service/retry.h"

namespace {

// Any try number gives a wait of the doubling series: the callers count from 1, but the
// function must not overflow on the far ends of int (found by fuzz_header_values: INT_MIN).
TEST(RetryWait, DoublesFromOneSecondUpToThirtyForAnyTryNumber)
{
    struct Case {
        int attempt;
        long seconds;
    };
    const Case cases[] = {
        {INT_MIN, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 16}, {6, 30}, {7, 30}, {INT_MAX, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(retry_wait(c.attempt, nullptr).count(), c.seconds) << c.attempt;
}

TEST(RetryWait, TakesRetryAfterOfAtMostSixtyWholeSeconds)
{
    struct Case {
        std::optional<std::string> retry_after;
        long seconds;
    };
    const Case cases[] = {
        {"7", 7},          {"0", 0},  {"0060", 60}, {"61", 4},
        {"1000000", 4},    {"-1", 4}, {"1.5", 4},   {"Wed, 21 Oct 2015 07:28:00 GMT", 4},
        {std::nullopt, 4},
    };
    for (const Case& c : cases) {
        ResponseHead head;
        head.status = 503;
        if (c.retry_after)
            head.headers.emplace_back("Retry-After", *c.retry_after);
        EXPECT_EQ(retry_wait(3, &head).count(), c.seconds) << c.retry_after.value_or("(none)");
    }
}

}  // namespace
