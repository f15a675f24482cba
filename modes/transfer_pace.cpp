#include "modes/transfer_pace.h"

#include <algorithm>
#include <vector>

#include "service/settings.h"

void TransferPaces::tell(const void* transfer, double pace)
{
    std::lock_guard lock(m_mutex);
    m_under_way[transfer] = pace;
}

void TransferPaces::ended(const void* transfer, double pace)
{
    std::lock_guard lock(m_mutex);
    m_under_way.erase(transfer);
    m_ended.push_back(pace);
    if (m_ended.size() > kept_ended)
        m_ended.pop_front();
}

std::optional<double> TransferPaces::median_of_others(const void* transfer) const
{
    std::vector<double> paces;
    {
        std::lock_guard lock(m_mutex);
        paces.assign(m_ended.begin(), m_ended.end());
        for (const auto& [other, pace] : m_under_way)
            if (other != transfer)
                paces.push_back(pace);
    }
    if (paces.empty())
        return std::nullopt;
    const auto middle = paces.begin() + static_cast<std::ptrdiff_t>(paces.size() / 2);
    std::nth_element(paces.begin(), middle, paces.end());
    return *middle;
}

namespace {

std::string pace_text(double bytes_per_second)
{
    return std::to_string(static_cast<long long>(bytes_per_second / 1000)) + " KB/s";
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

SlowNodeWatch::SlowNodeWatch(const Settings& settings, TransferPaces& paces, std::string host, bool may_leave)
    : m_settings(settings),
      m_paces(paces),
      m_host(std::move(host)),
      m_may_leave(may_leave),
      m_asked(Clock::now())
{
}

SlowNodeWatch::~SlowNodeWatch()
{
    if (!m_first_byte)
        return;
    const double took = seconds(Clock::now() - *m_first_byte);
    if (took > 0 && m_received > 0)
        m_paces.ended(this, static_cast<double>(m_received) / took);
    else
        m_paces.ended(this, 0);
}

std::string SlowNodeWatch::too_slow(std::uint64_t received, const ConnectionTimes& times)
{
    return too_slow(received, times, m_asked, Clock::now());
}

std::string SlowNodeWatch::too_slow(std::uint64_t received, const ConnectionTimes& times, Clock::time_point asked,
                                    Clock::time_point now)
{
    m_asked = asked;
    if (times.secured > times.connected)
        m_times = times;
    m_received = received;
    if (!m_first_byte) {
        if (received == 0)
            return "";
        m_first_byte = now;
    }
    if (m_samples.empty() || now - m_samples.back().at >= std::chrono::milliseconds(50))
        m_samples.push_back({now, received});
    // Twice the wait for the first byte: a transfer over a long path is still speeding up then,
    // as any new connection does. On a new connection, the wait counts up to the handshake's
    // time and one more round trip for the request: the path's own share of it. A node that
    // trickles is slow to fill even its first TLS record, and that is no reason to watch it longer.
    Clock::duration first_wait = *m_first_byte - m_asked;
    if (m_times.secured > m_times.connected)
        first_wait = std::min<Clock::duration>(first_wait, 2 * m_times.secured - m_times.connected);
    const auto limit = std::chrono::duration_cast<Clock::duration>(m_settings.slow_node_limit);
    const auto window = std::clamp<Clock::duration>(
        2 * first_wait, std::chrono::duration_cast<Clock::duration>(m_settings.slow_node_time), limit);
    while (m_samples.size() > 2 && now - m_samples[1].at >= window)
        m_samples.pop_front();
    const Sample& oldest = m_samples.front();
    const Clock::duration span = now - oldest.at;
    if (now - *m_first_byte < window || span <= Clock::duration::zero())
        return "";
    const double pace = static_cast<double>(received - oldest.received) / seconds(span);
    m_paces.tell(this, pace);
    if (!m_may_leave)
        return "";

    std::string why;
    const std::optional<double> others = m_paces.median_of_others(this);
    if (others && pace < *others / 4)
        why = "其他传输的中位数为 " + pace_text(*others);
    else if (now - *m_first_byte >= limit && pace < static_cast<double>(m_settings.slow_node_floor))
        why = "低于 " + pace_text(static_cast<double>(m_settings.slow_node_floor));
    if (why.empty())
        return "";
    // Not worth a new connection when the rest comes soon all the same.
    if (m_length && *m_length > received && static_cast<double>(*m_length - received) < pace * seconds(limit))
        return "";
    return "服务器 " + m_host + " 传输太慢（近 " + std::to_string(static_cast<long long>(seconds(span) + 0.5)) +
           " 秒 " + pace_text(pace) + "，" + why + "）";
}
