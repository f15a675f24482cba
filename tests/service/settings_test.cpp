#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "service/settings.h"

namespace {

TEST(OptionNumber, TakesDecimalDigitsWithinTheRange)
{
    struct Case {
        std::string text;
        int low;
        int high;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"1", 1, 16, 1}, {"16", 1, 16, 16}, {"08", 1, 16, 8}, {"0", 0, 10, 0}, {"000", 0, 10, 0}, {"10", 0, 10, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_option_number(c.text, c.low, c.high), c.expected) << c.text;
}

TEST(OptionNumber, RefusesAnythingElse)
{
    const std::string refused[] = {
        "",   "0",   "17",  "-1",  "+2",          " 2",         "2 ", "2\n", "２",  "2x",
        "x2", "1.5", "1e1", "0x2", "99999999999", "4294967297", "-0", "abc", "1,2",
    };
    for (const std::string& text : refused)
        EXPECT_EQ(parse_option_number(text, 1, 16), std::nullopt) << text;
}

// Sets the run option variables for one case and unsets them afterwards.
class RunOptionVariables : public ::testing::Test {
protected:
    ~RunOptionVariables() override { set(nullptr, nullptr, nullptr); }

    static void set(const char* jobs, const char* retries, const char* archive)
    {
        const std::pair<const char*, const char*> variables[] = {
            {"VIDKEEP_JOBS", jobs}, {"VIDKEEP_RETRIES", retries}, {"VIDKEEP_ARCHIVE", archive}};
        for (const auto& [name, value] : variables) {
            if (value == nullptr)
                ::unsetenv(name);
            else
                ::setenv(name, value, 1);
        }
    }
};

TEST_F(RunOptionVariables, SetValuesAreTakenAndBadOnesKeepTheDefaultWithOneLine)
{
    struct Case {
        const char* jobs;  // nullptr: unset
        const char* retries;
        const char* archive;
        int expected_jobs;
        int expected_retries;
        std::string expected_archive;
        std::vector<std::string> complaints;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 1, 0, "", {}},
        {"", "", "", 1, 0, "", {}},
        {"4", "3", "/tmp/记录.txt", 4, 3, "/tmp/记录.txt", {}},
        {"16", "10", nullptr, 16, 10, "", {}},
        {"abc", "2", nullptr, 1, 2, "", {"VIDKEEP_JOBS=abc is not a whole number from 1 to 16; using 1"}},
        {"0",
         "11",
         "a",
         1,
         0,
         "a",
         {"VIDKEEP_JOBS=0 is not a whole number from 1 to 16; using 1",
          "VIDKEEP_RETRIES=11 is not a whole number from 0 to 10; using 0"}},
        {"3", "-1", nullptr, 3, 0, "", {"VIDKEEP_RETRIES=-1 is not a whole number from 0 to 10; using 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.jobs ? c.jobs : "unset") + " " + (c.retries ? c.retries : "unset"));
        set(c.jobs, c.retries, c.archive);
        std::vector<std::string> complaints;
        const RunOptions options = run_options_from_environment(complaints);
        EXPECT_EQ(options.jobs, c.expected_jobs);
        EXPECT_EQ(options.retries, c.expected_retries);
        EXPECT_EQ(options.archive, c.expected_archive);
        EXPECT_EQ(complaints, c.complaints);
    }
}

TEST(KeepGoingVariable, OneTurnsItOnAnythingElseButZeroIsSaid)
{
    struct Case {
        const char* value;  // nullptr: unset
        bool on;
        std::vector<std::string> complaints;
    };
    const Case cases[] = {
        {nullptr, false, {}},
        {"", false, {}},
        {"1", true, {}},
        {"0", false, {}},
        {"yes", false, {"VIDKEEP_KEEP_GOING=yes is not a whole number from 0 to 1; using 0"}},
        {"2", false, {"VIDKEEP_KEEP_GOING=2 is not a whole number from 0 to 1; using 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value == nullptr)
            ::unsetenv("VIDKEEP_KEEP_GOING");
        else
            ::setenv("VIDKEEP_KEEP_GOING", c.value, 1);
        std::vector<std::string> complaints;
        EXPECT_EQ(run_options_from_environment(complaints).keep_going, c.on);
        EXPECT_EQ(complaints, c.complaints);
    }
    ::unsetenv("VIDKEEP_KEEP_GOING");
}

TEST(StallTimeoutVariable, AWholeNumberOfSecondsIsTakenAnythingElseKeepsTheDefault)
{
    const std::chrono::seconds fallback = Settings{}.stall_timeout;
    const std::pair<const char*, std::chrono::seconds> cases[] = {
        {nullptr, fallback},
        {"", fallback},
        {"3", std::chrono::seconds(3)},
        {"3600", std::chrono::seconds(3600)},
        {"0", fallback},
        {"3601", fallback},
        {"2s", fallback},
        {"-1", fallback},
    };
    for (const auto& [value, expected] : cases) {
        if (value == nullptr)
            ::unsetenv("VIDKEEP_STALL_TIMEOUT");
        else
            ::setenv("VIDKEEP_STALL_TIMEOUT", value, 1);
        EXPECT_EQ(Settings::from_environment().stall_timeout, expected) << (value == nullptr ? "(unset)" : value);
    }
    ::unsetenv("VIDKEEP_STALL_TIMEOUT");
}

TEST(NowVariable, WholeSecondsAreTakenAnythingElseLeavesTheClock)
{
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {nullptr, std::nullopt},    {"", std::nullopt},         {"0", 0},
        {"1800000000", 1800000000}, {"9999999999", 9999999999}, {"10000000000", std::nullopt},
        {"-5", std::nullopt},       {"1e9", std::nullopt},      {" 1", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        if (value == nullptr)
            ::unsetenv("VIDKEEP_NOW");
        else
            ::setenv("VIDKEEP_NOW", value, 1);
        EXPECT_EQ(Settings::from_environment().fixed_now, expected) << (value == nullptr ? "(unset)" : value);
    }
    ::unsetenv("VIDKEEP_NOW");
}

TEST(YearMonthText, TakesYYYYMMOfAMonthOfTheYearsTaken)
{
    const std::pair<const char*, std::optional<YearMonth>> cases[] = {
        {"2018-01", YearMonth{2018, 1}}, {"2022-12", YearMonth{2022, 12}},
        {"2000-01", YearMonth{2000, 1}}, {"2999-12", YearMonth{2999, 12}},
        {"2021-13", std::nullopt},       {"2021-00", std::nullopt},
        {"1999-12", std::nullopt},       {"3000-01", std::nullopt},
        {"2021-1", std::nullopt},        {"21-01", std::nullopt},
        {"2021/01", std::nullopt},       {"2021-01-01", std::nullopt},
        {"2021-+1", std::nullopt},       {" 2021-01", std::nullopt},
        {"２０２１-01", std::nullopt},   {"", std::nullopt},
        {"now", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_year_month(text), expected) << text;
        if (expected) {
            EXPECT_EQ(year_month_text(*expected), text);
        }
    }
}

TEST(MonthRange, EndsNotGivenTakeTheDefaultsOrTheCurrentMonth)
{
    const YearMonth now{2027, 1};
    struct Case {
        MonthRange range;
        std::optional<MonthSpan> expected;
        std::string problem;
    };
    const Case cases[] = {
        {{}, MonthSpan{{2018, 1}, {2022, 11}}, ""},
        {{YearMonth{2023, 5}, std::nullopt, false}, MonthSpan{{2023, 5}, now}, ""},
        {{YearMonth{2023, 5}, std::nullopt, true}, MonthSpan{{2023, 5}, now}, ""},
        {{std::nullopt, YearMonth{2019, 2}, false}, MonthSpan{{2018, 1}, {2019, 2}}, ""},
        {{std::nullopt, std::nullopt, true}, MonthSpan{{2018, 1}, now}, ""},
        {{YearMonth{2027, 1}, std::nullopt, true}, MonthSpan{now, now}, ""},
        {{YearMonth{2030, 1}, YearMonth{2030, 3}, false}, MonthSpan{{2030, 1}, {2030, 3}}, ""},  // the future
        {{YearMonth{2021, 3}, YearMonth{2020, 1}, false}, std::nullopt, "--to 2020-01 is before --from 2021-03"},
        {{YearMonth{2027, 2}, std::nullopt, true}, std::nullopt, "--from 2027-02 is after the current month, 2027-01"},
        {{std::nullopt, YearMonth{2017, 12}, false}, std::nullopt, "--to 2017-12 is before --from 2018-01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(months_asked(c.range, now), c.expected) << c.problem;
        EXPECT_EQ(month_range_problem(c.range, now), c.problem);
    }
    EXPECT_EQ(months_between({2018, 1}, {2022, 11}), 59);
    EXPECT_EQ(months_between({2022, 12}, {2023, 1}), 2);
    EXPECT_EQ(months_between({2023, 1}, {2022, 12}), 0);
    EXPECT_EQ(previous_month({2023, 1}), (YearMonth{2022, 12}));
    EXPECT_EQ(next_month({2022, 12}), (YearMonth{2023, 1}));
}

// What the settings file gives is the fallback of the variables: a variable set wins, one that
// is not valid keeps the file's value, and the proxy comes from the file alone.
TEST_F(RunOptionVariables, TheGivenOptionsAreTheFallback)
{
    RunOptions base;
    base.jobs = 4;
    base.retries = 2;
    base.archive = "/data/archive.txt";
    base.proxy = "http://127.0.0.1:3128";
    std::vector<std::string> complaints;

    set(nullptr, nullptr, nullptr);
    RunOptions options = run_options_from_environment(complaints, base);
    EXPECT_EQ(options.jobs, 4);
    EXPECT_EQ(options.retries, 2);
    EXPECT_EQ(options.archive, "/data/archive.txt");
    EXPECT_EQ(options.proxy, "http://127.0.0.1:3128");
    EXPECT_TRUE(complaints.empty());

    set("8", "x", "/other.txt");
    options = run_options_from_environment(complaints, base);
    EXPECT_EQ(options.jobs, 8);
    EXPECT_EQ(options.retries, 2);
    EXPECT_EQ(options.archive, "/other.txt");
    EXPECT_EQ(complaints, std::vector<std::string>{"VIDKEEP_RETRIES=x is not a whole number from 0 to 10; using 2"});
}

TEST(ProxyAddress, TakesTheThreeSchemesWithHostAndPort)
{
    const std::string taken[] = {
        "http://127.0.0.1:3128",    "https://proxy.example.com:443",
        "socks5h://localhost:1080", "HTTP://Proxy-1.lan:8080",
        "http://[::1]:3128/",       "http://a:65535",
    };
    for (const std::string& text : taken)
        EXPECT_TRUE(is_proxy_address(text)) << text;
}

TEST(ProxyAddress, RefusesAnythingElse)
{
    const std::string refused[] = {
        "",
        "127.0.0.1:3128",  // no scheme
        "socks5://127.0.0.1:1080",  // names resolved here would bypass the proxy
        "ftp://127.0.0.1:21",
        "http://",
        "http://:3128",
        "http://127.0.0.1",  // no port
        "http://127.0.0.1:",
        "http://127.0.0.1:0",
        "http://127.0.0.1:65536",
        "http://127.0.0.1:80x",
        "http://user:secret@127.0.0.1:3128",  // shown in failure lines: no password
        "http://127.0.0.1:3128/path",
        "http://127.0.0.1:3128?x",
        "http://host name:80",
        "http://-host:80",
        "http://[::1:80",
        " http://127.0.0.1:3128",
        "http://127.0.0.1:3128\n",
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(is_proxy_address(text)) << text;
}

}  // namespace
