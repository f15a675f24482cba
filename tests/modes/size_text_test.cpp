/*
 * Checks the text form of byte counts in MiB and the month starts in epoch milliseconds, which
 * depend on the process's time zone.
 */
#include <gtest/gtest.h>

#include "modes/size_text.h"
#include "modes/time_points.h"
#include "tests/support/time_zone.h"

#include <cstdlib>
#include <ctime>

namespace {

TEST(SizeText, RoundsHalfToEvenOnTheExactQuotientAndWritesTheShortestForm)
{
    // 131072 bytes are exactly 0.125 and go down to 0.12, while 393216 are exactly 0.375 and go up
    // to 0.38. 5243 lies just above 0.005 and 5242 just below.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {1048576, "1.0"},
        {5767168, "5.5"},
        {1234567, "1.18"},
        {0, "0.0"},
        {131072, "0.12"},
        {393216, "0.38"},
        {10485, "0.01"},
        {5243, "0.01"},
        {5242, "0.0"},
        {104857600, "100.0"},
        {1073741824, "1024.0"},
        {1048575, "1.0"},
        {std::uint64_t{1} << 50, "1073741824.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mib_text(c.bytes), c.text) << c.bytes;
}

class TimePoints : public ::testing::Test {
protected:
    static void use_zone(const char* zone) { ScopedTimeZone::use(zone); }

private:
    ScopedTimeZone m_zone{"UTC"};
};

TEST_F(TimePoints, AreLocalMidnightOfEachMonthsFirstDay)
{
    use_zone("Asia/Shanghai");
    const auto points = month_starts_ms(2018, 2022);
    // Both years count in full: five years of twelve months.
    ASSERT_EQ(points.size(), 60u);
    EXPECT_EQ(points.front(), 1514736000000);  // 2018-01-01 00:00 UTC+8
    EXPECT_EQ(points.back(), 1669824000000);  // 2022-12-01 00:00 UTC+8

    use_zone("UTC");
    // UTC midnight comes 28800000 ms, or eight hours, after the one in Shanghai.
    EXPECT_EQ(month_starts_ms(2018, 2022).front(), 1514764800000);
}

TEST_F(TimePoints, FollowDaylightSavingRulesOfEachDate)
{
    use_zone("Europe/Berlin");
    const auto points = month_starts_ms(2018, 2018);
    EXPECT_EQ(points[0], 1514761200000);  // 2018-01-01 00:00 CET, UTC+1
    // One offset for the whole year would be an hour off here.
    EXPECT_EQ(points[6], 1530396000000);  // 2018-07-01 00:00 CEST, UTC+2
}

}  // namespace
