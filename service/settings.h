#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A month of the calendar, as "YYYY-MM" writes it.
struct YearMonth {
    int year = 2018;
    int month = 1;  // 1 to 12

    auto operator<=>(const YearMonth&) const = default;
};

// The years a month may be given in: the service is younger than 2000, and every system's local
// time (Windows' C runtime among them) converts dates of these years.
inline constexpr int min_month_year = 2000;
inline constexpr int max_month_year = 2999;

// The user run's months without a range: 2018-01 to 2022-11, 59 month windows.
inline constexpr YearMonth default_first_month{2018, 1};
inline constexpr YearMonth default_last_month{2022, 11};

// The month after, and the month before.
YearMonth next_month(YearMonth month);
YearMonth previous_month(YearMonth month);
// Months from first to last, both included; 0 when last is before first.
std::int64_t months_between(YearMonth first, YearMonth last);

// "YYYY-MM": four digits, "-", two digits, a month 01 to 12 of a year min_month_year to
// max_month_year; nullopt for anything else.
std::optional<YearMonth> parse_year_month(std::string_view text);
// The month as "YYYY-MM".
std::string year_month_text(YearMonth month);
// What a month that is refused was expected to be, for the messages that refuse it.
std::string year_month_rule();

// The months a user run asks for, both ends included. Nothing set: default_first_month to
// default_last_month. Otherwise from (default_first_month when unset) to to, or to the current
// month when to is unset.
struct MonthRange {
    std::optional<YearMonth> from;
    std::optional<YearMonth> to;  // unset: the current month (to_now, or only from given)
    bool to_now = false;  // "to now" asked for in so many words; to is then unset

    bool is_set() const { return from || to || to_now; }
    bool operator==(const MonthRange&) const = default;
};

// The first and the last month asked for, both included.
struct MonthSpan {
    YearMonth first;
    YearMonth last;

    bool operator==(const MonthSpan&) const = default;
};

// The months range asks for when current is the current month; nullopt when it asks for none
// (its to before its from, or its from after the current month with no to).
std::optional<MonthSpan> months_asked(const MonthRange& range, YearMonth current);

// Why range asks for no month when current is the current month, in flag terms ("--to 2020-01 is
// before --from 2021-03"); "" when it asks for some.
std::string month_range_problem(const MonthRange& range, YearMonth current);

// What a user may ask of the runs beyond the window's behaviour; the defaults are that
// behaviour. The command line takes them as flags, the window from its settings file and the
// environment (VIDKEEP_JOBS, VIDKEEP_RETRIES, VIDKEEP_CONNECTIONS, VIDKEEP_ARCHIVE, VIDKEEP_KEEP_GOING, which win over
// the file).
struct RunOptions {
    static constexpr int max_jobs = 16;
    static constexpr int max_retries = 10;
    static constexpr int max_connections = 16;

    int jobs = 1;  // videos of a user or collection run downloaded at once, 1 to max_jobs
    int retries = 0;  // times a transient fault is tried again, 0 to max_retries
    // Connections one video may be fetched over at once, 1 to max_connections (see
    // modes/video_pieces.h): a video of at least twice Settings::min_piece_bytes whose server
    // answers ranges exactly.
    int connections = 1;
    std::string archive;  // file of video ids already saved (skipped, each new one recorded); "" for none
    // A video of a user or collection run that fails for good (its tries used up) gets its
    // failure line and the run goes on; a stop, a hard interrupt, a failing list query and a
    // full disk still end it.
    bool keep_going = false;
    // Every request of every run goes through this proxy ("http://", "https://" or "socks5h://" +
    // host:port, see is_proxy_address); "" leaves it to libcurl's own rules (https_proxy,
    // all_proxy and no_proxy of the environment). no_proxy applies to a proxy given here too.
    std::string proxy;
    // The months a user run asks for; unset, those of the window without options.
    MonthRange months;
    // A video whose id the destination folder's index records, its file still standing, is not
    // fetched again: it gets the skip line instead. Always on for an update of the library.
    bool skip_saved = false;
};

// Everything the program reads at start. Built once, then passed down by const reference and
// never changed, so workers can share it without locks.
struct Settings {
    std::string api_host = "www.iesdouyin.com";  // the service's web API
    std::string play_host = "aweme.snssdk.com";  // video playback
    std::string share_host = "v.douyin.com";  // short links of the sample share messages
    std::string post_signature;  // request signature sent with every posts query
    std::string folder_name;  // base folder, UTF-8, "/" as separator
    std::string ca_bundle;  // PEM file trusted instead of the system store
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds stall_timeout{60};  // no byte received for this long ends a request
    // A request that receives fewer than low_speed_bytes in a span of low_speed_time ends too (on
    // average less than 1 KiB/s over a minute): a server trickling a byte now and then never trips
    // the stall time-out.
    std::uint64_t low_speed_bytes = 60 * 1024;
    std::chrono::seconds low_speed_time{60};
    // With retries and another address of a video, a transfer far slower than the run's others is
    // moved there (modes/transfer_pace.h): once its body has come for a few times the wait for
    // its first byte (at least slow_node_time, at most slow_node_limit) at under a quarter of
    // their median pace, or for slow_node_limit under slow_node_floor bytes a second, unless
    // its rest would come within slow_node_limit anyway.
    std::chrono::milliseconds slow_node_time{500};
    std::chrono::milliseconds slow_node_limit{10000};
    std::uint64_t slow_node_floor = 20 * 1000;
    // A video fetched over several connections is cut into pieces of at least this many bytes.
    std::uint64_t min_piece_bytes = std::uint64_t{8} << 20;
    std::uint64_t max_answer_bytes = std::uint64_t{32} << 20;  // a JSON answer is held in memory whole
    std::uint64_t max_video_bytes = std::uint64_t{8} << 30;  // no video is bigger
    long max_redirects = 20;
    // Seconds since the epoch the runs take as now, in place of the clock (VIDKEEP_NOW, for
    // tests: which month is the current one).
    std::optional<std::int64_t> fixed_now;
    RunOptions options;

    // The fixed defaults, with VIDKEEP_API_HOST, VIDKEEP_PLAY_HOST, VIDKEEP_SHARE_HOST,
    // VIDKEEP_BASE_DIR and CURL_CA_BUNDLE taking their place where set and not empty, and
    // VIDKEEP_STALL_TIMEOUT (whole seconds, 1 to 3600; other values are ignored) that of
    // stall_timeout, for tests and bench/soak.sh, which meet stalls on purpose, and VIDKEEP_NOW
    // (whole seconds since the epoch; other values are ignored) that of fixed_now, for tests.
    static Settings from_environment();
};

// The default request-signature token of the posts query: 147 characters of letters, digits,
// ".", "-" and "_".
extern const std::string_view default_post_signature;

// The base folder when VIDKEEP_BASE_DIR is not set: "C:/video" on Windows, "$HOME/video"
// elsewhere (there are no drive letters there). In service/platform_posix.cpp and
// platform_windows.cpp.
std::string default_folder_name();

// A whole number from low to high written in decimal digits only (no sign, no blanks), as the
// command line's flags and the window's variables take their numbers; nullopt for anything else.
std::optional<int> parse_option_number(std::string_view text, int low, int high);

// "a whole number from <low> to <high>": what a refused value was expected to be.
std::string option_number_range(int low, int high);

// The window's run options: VIDKEEP_JOBS, VIDKEEP_RETRIES, VIDKEEP_CONNECTIONS, VIDKEEP_ARCHIVE,
// VIDKEEP_KEEP_GOING and VIDKEEP_SKIP_SAVED (1 for on, 0 for off) where set and not empty, those of base otherwise (the defaults, or what the window's settings file says). A
// number that is not valid keeps base's, and one line saying so (without the program's name) is
// added to complaints.
RunOptions run_options_from_environment(std::vector<std::string>& complaints, const RunOptions& base = {});

// Whether text is a proxy the program takes: "http://", "https://" or "socks5h://" (the scheme in
// any letter case), a host name, an IPv4 address or an IPv6 address in brackets, ":" and a port
// from 1 to 65535, and at most a "/" after it. No user name or password: the address is shown in
// failure lines.
bool is_proxy_address(std::string_view text);

// What a proxy that is refused was expected to be, for the messages that refuse it.
inline constexpr std::string_view proxy_address_rule = "http://, https:// or socks5h:// followed by host:port";

// The window's settings file is a few hundred bytes: a bigger one is not read.
inline constexpr std::uintmax_t max_settings_file_bytes = std::uintmax_t{1} << 20;

// The bytes of a settings file, read only when it is a regular file of at most
// max_settings_file_bytes. It is opened without blocking (a FIFO would wait for a writer),
// so a FIFO, a folder or a device is never read from.
struct SettingsFileBytes {
    bool missing = false;  // there is no file: the defaults, without a word
    std::string bytes;
    std::string problem;  // why it was not read ("" when it was, or is missing)
};
SettingsFileBytes read_settings_file(const std::filesystem::path& file);
