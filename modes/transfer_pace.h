#pragma once

// How fast the transfers of a run go, so that one far slower than the others (a node of the
// service's network that trickles) can be told and moved to another address of its video.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "service/http_client.h"

struct Settings;

// The pace of a run's video transfers in bytes a second: those under way, as each last told it,
// and the last few that ended. Shared by the run's workers.
class TransferPaces {
public:
    // The pace of transfer (any address that tells it apart) just now.
    void tell(const void* transfer, double pace);
    // The transfer is over, at that pace over its whole body: kept among the last few that ended.
    void ended(const void* transfer, double pace);
    // The median pace of the transfers under way other than transfer and of the last few that
    // ended; nothing when none has told one.
    std::optional<double> median_of_others(const void* transfer) const;

private:
    static constexpr std::size_t kept_ended = 16;
    mutable std::mutex m_mutex;
    std::map<const void*, double> m_under_way;
    std::deque<double> m_ended;
};

// The watch on one transfer. too_slow is asked as its body arrives: once the body has come for
// a while (twice the wait for its first byte, at least settings.slow_node_time, at most
// slow_node_limit; on a new connection, that wait counts only as long as the path explains it)
// at less than a quarter of the median pace of the run's other transfers, or for
// slow_node_limit at less than settings.slow_node_floor bytes a second, it answers why, unless
// the rest would come within slow_node_limit at that pace anyway, or the transfer may not leave
// its node (there is no other, or no try left). The pace is told to paces meanwhile, and at the
// end, whether it may leave or not.
class SlowNodeWatch {
public:
    // host: named in the reason.
    SlowNodeWatch(const Settings& settings, TransferPaces& paces, std::string host, bool may_leave);
    ~SlowNodeWatch();
    SlowNodeWatch(const SlowNodeWatch&) = delete;
    SlowNodeWatch& operator=(const SlowNodeWatch&) = delete;

    // The body's length, once the answer's head has told it.
    void expect(std::uint64_t length) { m_length = length; }
    using Clock = std::chrono::steady_clock;
    // "" while the transfer is fast enough, or while its body has not begun; times: its
    // connection's, from the start of its request.
    std::string too_slow(std::uint64_t received, const ConnectionTimes& times = {});
    // The same, at now, for a transfer whose request went out at asked.
    std::string too_slow(std::uint64_t received, const ConnectionTimes& times, Clock::time_point asked,
                         Clock::time_point now);

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t received;
    };

    const Settings& m_settings;
    TransferPaces& m_paces;
    std::optional<std::uint64_t> m_length;
    std::string m_host;
    bool m_may_leave;
    Clock::time_point m_asked;  // made: the request went out about then
    std::optional<Clock::time_point> m_first_byte;
    ConnectionTimes m_times;  // the last that told a handshake
    std::deque<Sample> m_samples;  // the last window's, oldest first
    std::uint64_t m_received = 0;
};
