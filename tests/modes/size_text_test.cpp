/*
 * Checks the text of a size in MiB and the month boundaries, in milliseconds, that split a range
 * of time. The time tests switch the process's time zone through TimePoints before each call,
 * since the same month starts at another instant in each zone.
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
    // 131072 bytes are exactly 0.125 and give 0.12, while 393216 are exactly 0.375 and give 0.38:
    // both ties go to the even digit. 5243 bytes lie just above 0.005 and 5242 just below.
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
    ASSERT_EQ(points.size(), 60u);
    EXPECT_EQ(points.front(), 1514736000000);  // 2018-01-01 00:00 UTC+8
    EXPECT_EQ(points.back(), 1669824000000);  // 2022-12-01 00:00 UTC+8

    use_zone("UTC");
    EXPECT_EQ(month_starts_ms(2018, 2022).front(), 1514764800000);
}

TEST_F(TimePoints, FollowDaylightSavingRulesOfEachDate)
{
    use_zone("Europe/Berlin");
    const auto points = month_starts_ms(2018, 2018);
    EXPECT_EQ(points[0], 1514761200000);  // 2018-01-01 00:00 CET, UTC+1
    EXPECT_EQ(points[6], 1530396000000);  // 2018-07-01 00:00 CEST, UTC+2
}

}  // namespace

namespace {

TEST_F(TimePoints, AWindowPerMonthOfARangeTheLastEndingAtTheNextFirst)
{
    use_zone("Europe/Berlin");
    // Across a year's end and a change of daylight saving.
    EXPECT_EQ(month_window_starts_ms({2022, 11}, {2023, 3}),
              (std::vector<std::int64_t>{1667257200000, 1669849200000, 1672527600000, 1675206000000, 1677625200000,
                                         1680300000000}));  // 2023-04-01 00:00 CEST
    EXPECT_EQ(month_window_starts_ms({2024, 2}, {2024, 2}), (std::vector<std::int64_t>{1706742000000, 1709247600000}));
    EXPECT_TRUE(month_window_starts_ms({2024, 2}, {2024, 1}).empty());

    // The months without a range are the 60 points of 2018 to 2022.
    auto points = month_starts_ms(2018, 2022);
    // n months give n + 1 points, so these 60 points are 59 windows, the last ending on
    // 2022-12-01.
    EXPECT_EQ(month_window_starts_ms(default_first_month, default_last_month), points);
}

TEST_F(TimePoints, TheCurrentMonthIsThatOfLocalTime)
{
    Settings settings;
    // In seconds, unlike the points above. It is already 07:00 on 1 January in Shanghai.
    settings.fixed_now = 1672527600;  // 2022-12-31 23:00 UTC
    use_zone("UTC");
    EXPECT_EQ(current_month(settings), (YearMonth{2022, 12}));
    use_zone("Asia/Shanghai");
    EXPECT_EQ(current_month(settings), (YearMonth{2023, 1}));
}

}  // namespace
