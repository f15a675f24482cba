#include "modes/video_pieces.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "modes/run_sink.h"
#include "modes/video_saving.h"
#include "service/http_client.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "service/text_rules.h"
#include "storage/video_file.h"

namespace {

struct HostCounts {
    std::mutex mutex;
    std::map<std::string, int> counts;
};

HostCounts& host_counts()
{
    static HostCounts counts;
    return counts;
}

// Thrown from a body callback to cut a transfer that has brought all of its piece.
struct PieceEnd {};

constexpr std::size_t write_size = std::size_t{64} << 10;

}  // namespace

HostConnection::HostConnection(std::string host)
{
    HostCounts& all = host_counts();
    std::lock_guard lock(all.mutex);
    ++all.counts[host];
    m_host = std::move(host);
}

HostConnection::HostConnection(std::string host, int cap)
{
    HostCounts& all = host_counts();
    std::lock_guard lock(all.mutex);
    int& count = all.counts[host];
    if (count >= cap)
        return;
    ++count;
    m_host = std::move(host);
}

HostConnection::HostConnection(HostConnection&& other) noexcept : m_host(std::move(other.m_host))
{
    other.m_host.clear();
}

HostConnection::~HostConnection()
{
    if (m_host.empty())
        return;
    HostCounts& all = host_counts();
    std::lock_guard lock(all.mutex);
    if (const auto it = all.counts.find(m_host); it != all.counts.end() && --it->second <= 0)
        all.counts.erase(it);
}

int HostConnection::count(const std::string& host)
{
    HostCounts& all = host_counts();
    std::lock_guard lock(all.mutex);
    const auto it = all.counts.find(host);
    return it == all.counts.end() ? 0 : it->second;
}

bool worth_pieces(const Settings& settings, const ResumePoint* point)
{
    return settings.options.connections > 1 && point != nullptr && point->total / 2 >= settings.min_piece_bytes;
}

class VideoPieces::Writer {
public:
    explicit Writer(const VideoFile& file) : m_file(file) { m_bytes.reserve(write_size); }
    ~Writer() = default;

    void put(std::uint64_t at, std::string_view bytes)
    {
        if (!m_bytes.empty() && at != m_at + m_bytes.size())
            flush();
        if (m_bytes.empty())
            m_at = at;
        m_bytes.append(bytes);
        if (m_bytes.size() >= write_size)
            flush();
    }
    void flush()
    {
        if (m_bytes.empty())
            return;
        const std::string bytes = std::move(m_bytes);
        m_bytes.clear();
        m_bytes.reserve(write_size);
        m_file.write_at(m_at, bytes);
        // The disk starts on each few writes while more arrive, so that the flush before the
        // rename waits only for the last of them.
        if (m_at != m_end)
            m_written_from = m_at;  // a piece elsewhere
        m_end = m_at + bytes.size();
        if (m_end - m_written_from >= VideoFile::writeback_step) {
            m_file.start_writeback_at(m_written_from, m_end);
            m_written_from = m_end;
        }
    }

private:
    const VideoFile& m_file;
    std::uint64_t m_at = 0;
    std::string m_bytes;
    // Of the bytes written in a row, the first not yet written out, and the end of the last.
    std::uint64_t m_written_from = 0;
    std::uint64_t m_end = 0;
};

VideoPieces::VideoPieces(const Settings& settings, RunSink& sink, VideoFile& file, std::string url, ResumePoint point,
                         std::function<bool()> given_up)
    : m_settings(settings),
      m_sink(sink),
      m_file(file),
      m_url(std::move(url)),
      m_host(host_of(m_url)),
      m_point(std::move(point)),
      m_most(std::clamp(settings.options.connections, 1, RunOptions::max_connections)),
      m_cap(std::max(m_most, std::clamp(settings.options.jobs, 1, RunOptions::max_jobs))),
      m_given_up(std::move(given_up)),
      m_cuts_left(2 * m_most)
{
    m_file.begin_pieces();
    m_pieces.push_back({0, 0, m_point.total, true, Clock::now(), 0});
    m_first_writer = std::make_unique<Writer>(m_file);
}

VideoPieces::~VideoPieces()
{
    m_abandon = true;
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        if (threads.empty())
            return;
        for (std::thread& thread : threads)
            thread.join();
    }
}

bool VideoPieces::first_data(std::string_view bytes)
{
    if (m_abandon)
        return false;
    std::uint64_t at = 0;
    std::size_t count = 0;
    bool more = true;
    {
        std::lock_guard lock(m_mutex);
        Piece& first = m_pieces[0];
        // Until a second connection has shown that ranges are answered, the first one brings all.
        const std::uint64_t end = m_confirmed ? first.end : m_point.total;
        count = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end - std::min(end, first.at)));
        at = first.at;
        first.at += count;
        more = count == bytes.size() && (first.at < end || end == m_point.total);
    }
    m_first_writer->put(at, bytes.substr(0, count));
    m_received += count;
    grow();
    if (!more)
        m_first_cut = true;
    return more;
}

std::optional<std::size_t> VideoPieces::take(bool warm)
{
    if (m_abandon || m_alone || m_refused)
        return std::nullopt;
    for (std::size_t i = 0; i < m_pieces.size(); ++i)
        if (!m_pieces[i].taken && m_pieces[i].at < m_pieces[i].end) {
            m_pieces[i].taken = true;
            return i;
        }
    // The largest piece still coming is split.
    std::optional<std::size_t> largest;
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        const Piece& p = m_pieces[i];
        if (p.taken && p.at < p.end && (!largest || p.end - p.at > m_pieces[*largest].end - m_pieces[*largest].at))
            largest = i;
    }
    // Down to a few round trips' worth, so that no connection idles long at the end.
    const std::uint64_t smallest_half = std::max<std::uint64_t>(m_settings.min_piece_bytes / 32, 1);
    if (!largest || m_pieces[*largest].end - m_pieces[*largest].at < 2 * smallest_half)
        return std::nullopt;
    Piece& split = m_pieces[*largest];
    const std::uint64_t rest = split.end - split.at;
    // While the taker waits for its first byte, the bringer goes on: it keeps that much beyond
    // half, and a piece it would bring in twice that wait is not worth another request.
    std::uint64_t lead = 0;
    const Clock::time_point now = Clock::now();
    const Clock::duration wait =
        warm ? (m_warm_wait > Clock::duration::zero() ? m_warm_wait : m_new_wait / 3) : m_new_wait;
    if (split.answered && now > *split.answered && split.at > split.begun) {
        const double pace =
            static_cast<double>(split.at - split.begun) / std::chrono::duration<double>(now - *split.answered).count();
        lead = static_cast<std::uint64_t>(pace * std::chrono::duration<double>(wait).count());
    }
    if (rest / 2 < lead)
        return std::nullopt;
    const std::uint64_t middle = split.at + (rest + lead) / 2;
    const std::uint64_t end = split.end;
    split.end = middle;  // before the vector grows, which moves it
    m_pieces.push_back({middle, middle, end, true});
    m_asked = true;
    return m_pieces.size() - 1;
}

bool VideoPieces::go_on() const
{
    return !m_sink.interrupted() && !m_abandon && !(m_given_up && m_given_up());
}

void VideoPieces::grow()
{
    // Looked at again after each few pieces' worth of bytes, and at once when a second
    // connection has shown that ranges are answered.
    if (m_abandon || (m_received < m_next_grow && !m_grow_now))
        return;
    std::lock_guard lock(m_mutex);
    m_next_grow = m_received + std::max<std::uint64_t>(m_settings.min_piece_bytes / 8, 1);
    m_grow_now = false;
    while (!m_abandon && m_running + 1 < m_most && !m_alone && !m_refused) {
        HostConnection slot(m_host, m_cap);
        if (!slot.held())
            return;
        const std::optional<std::size_t> piece = take(false);
        if (!piece)
            return;
        ++m_running;
        m_threads.emplace_back([this, index = *piece, slot = std::move(slot)]() mutable { help(index, slot); });
    }
}

void VideoPieces::help(std::size_t index, HostConnection& slot)
{
    std::exception_ptr failure;
    try {
        HttpClient client(m_settings);
        client.set_progress([this, steps = ByteSteps()](std::uint64_t received, std::optional<std::uint64_t>) mutable {
            if (const std::uint64_t arrived = steps.step(received))
                m_sink.video_bytes(arrived);
            return go_on();
        });
        work(client, fetch(client, index, false));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        fail(failure);
    {
        std::lock_guard done(m_mutex);
        --m_running;
        HostConnection let_go = std::move(slot);
    }
    m_changed.notify_all();
}

bool VideoPieces::work(HttpClient& client, bool warm)
{
    for (;;) {
        std::optional<std::size_t> index;
        {
            std::lock_guard lock(m_mutex);
            index = take(warm);
        }
        if (!index)
            return warm;
        warm = fetch(client, *index, warm);
    }
}

bool VideoPieces::fetch(HttpClient& client, std::size_t index, bool warm)
{
    const Clock::time_point asked = Clock::now();
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    {
        std::lock_guard lock(m_mutex);
        first = m_pieces[index].at;
        last = m_pieces[index].end - 1;
    }
    RequestOptions options;
    options.extra_headers = {"Range: bytes=" + std::to_string(first) + "-" + std::to_string(last),
                             "If-Range: " + m_point.validator};
    Writer writer(m_file);
    bool refused = false;
    bool open = true;
    try {
        client.stream(
            m_url, options,
            [&](const ResponseHead& head) {
                std::string why = not_the_piece(head, m_point, first, last);
                if (why.empty() && head.header_values(m_point.validator_name).size() != 1)
                    why = "没有 " + m_point.validator_name;
                if (!why.empty()) {
                    refused = true;
                    refuse(index, why);
                    throw PieceEnd{};
                }
                {
                    std::lock_guard lock(m_mutex);
                    const Clock::time_point now = Clock::now();
                    Clock::duration& longest = warm ? m_warm_wait : m_new_wait;
                    longest = std::max(longest, now - asked);
                    m_pieces[index].answered = now;
                    m_pieces[index].begun = m_pieces[index].at;
                }
                confirm();
            },
            [&](std::string_view bytes) {
                if (m_abandon)
                    throw PieceEnd{};
                std::uint64_t at = 0;
                std::size_t count = 0;
                bool more = true;
                {
                    std::lock_guard lock(m_mutex);
                    Piece& piece = m_pieces[index];
                    count = static_cast<std::size_t>(
                        std::min<std::uint64_t>(bytes.size(), piece.end - std::min(piece.end, piece.at)));
                    at = piece.at;
                    piece.at += count;
                    more = count == bytes.size() && (piece.at < piece.end || piece.end == last + 1);
                }
                writer.put(at, bytes.substr(0, count));
                m_received += count;
                grow();
                if (!more)
                    throw PieceEnd{};
            });
        writer.flush();
    } catch (const PieceEnd&) {
        if (refused) {
            client.drop_connections();  // the refused answer's body stays unread
            return false;
        }
        writer.flush();
        open = false;  // the transfer was cut, and its connection with it
    } catch (const RunError& error) {
        writer.flush();  // what came is in, so the piece goes on from there
        if (!error.transient || m_abandon)
            throw;
        give_back(index, std::current_exception());
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_pieces[index].taken = false;
    m_changed.notify_all();
    return open;
}

void VideoPieces::confirm()
{
    std::lock_guard lock(m_mutex);
    if (m_confirmed)
        return;
    m_confirmed = true;
    m_grow_now = true;  // the other connections start at the next bytes
    // Until now the first connection went on past the end of its piece: where it has come past
    // where the next piece begins, it goes on to that piece's end, and the piece is left empty.
    Piece& first = m_pieces[0];
    while (first.at >= first.end && first.end < m_point.total) {
        const auto next = std::find_if(m_pieces.begin() + 1, m_pieces.end(),
                                       [&](const Piece& p) { return p.start == first.end && p.end > p.start; });
        if (next == m_pieces.end())
            break;
        first.end = next->end;
        next->end = next->at = next->start;
    }
}

void VideoPieces::refuse(std::size_t index, const std::string& why)
{
    {
        std::lock_guard lock(m_mutex);
        Piece& piece = m_pieces[index];
        if (!m_confirmed && index != 0) {
            // Only the first connection has brought bytes: it keeps the whole video, and the
            // other pieces, none of which has brought any, are left empty.
            m_alone = true;
            m_pieces[0].end = m_point.total;
            for (std::size_t i = 1; i < m_pieces.size(); ++i)
                m_pieces[i].end = m_pieces[i].at = m_pieces[i].start;
            piece.taken = false;
        } else if (!m_refused) {
            m_refused = true;
            m_refusal = why;
            m_abandon = true;
        }
    }
    m_changed.notify_all();
}

void VideoPieces::fail(std::exception_ptr failure)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure && !m_refused)
            m_failure = std::move(failure);
        m_abandon = true;
    }
    m_changed.notify_all();
}

void VideoPieces::give_back(std::size_t index, const std::exception_ptr& failure)
{
    bool used_up = false;
    {
        std::lock_guard lock(m_mutex);
        m_pieces[index].taken = false;
        used_up = m_cuts_left-- <= 0;
    }
    if (used_up)
        fail(failure);
    m_changed.notify_all();
}

bool VideoPieces::whole() const
{
    std::vector<Piece> pieces = m_pieces;
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
    std::uint64_t covered = 0;
    for (const Piece& piece : pieces) {
        if (piece.at < piece.end || piece.start > covered)
            return false;
        covered = std::max(covered, piece.at);
    }
    return covered >= m_point.total;
}

bool VideoPieces::finish(HttpClient& client, std::exception_ptr failure, const std::function<void()>& tell)
{
    try {
        m_first_writer->flush();
    } catch (...) {
        fail(std::current_exception());
    }
    if (failure) {
        bool again = false;
        try {
            std::rethrow_exception(failure);
        } catch (const RunError& error) {
            std::lock_guard lock(m_mutex);
            // Only while ranges are answered can another connection go on from where it was cut.
            again = error.transient && !m_abandon && !m_alone && (m_confirmed || !m_asked);
        } catch (...) {
        }
        if (again)
            give_back(0, failure);
        else
            fail(failure);
    } else {
        std::lock_guard lock(m_mutex);
        m_pieces[0].taken = false;
    }
    // The client is left watching only for a hard interrupt, as before the pieces.
    struct Watch {
        HttpClient& client;
        RunSink& sink;
        ~Watch()
        {
            client.set_progress(
                [&sink = sink](std::uint64_t, std::optional<std::uint64_t>) { return !sink.interrupted(); });
        }
    } watch{client, m_sink};
    // The first connection stays open only when its answer ended whole.
    bool warm = !failure && !m_first_cut;
    ByteSteps steps;
    client.set_progress([&](std::uint64_t received, std::optional<std::uint64_t>) {
        if (const std::uint64_t arrived = steps.step(received))
            m_sink.video_bytes(arrived);
        tell();
        return go_on();
    });
    std::unique_lock lock(m_mutex);
    for (;;) {
        lock.unlock();
        try {
            warm = work(client, warm);
        } catch (...) {
            fail(std::current_exception());
        }
        tell();
        lock.lock();
        const auto waiting = [&] {
            return std::any_of(m_pieces.begin(), m_pieces.end(),
                               [](const Piece& p) { return !p.taken && p.at < p.end; });
        };
        while (m_running > 0 && (m_abandon || !waiting())) {
            m_changed.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            tell();
            lock.lock();
        }
        if (m_running == 0 && (m_abandon || whole() || !waiting()))
            break;
    }
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_refused)
        return false;
    if (!whole()) {
        // A piece left over that no connection could take (the first one cut while ranges
        // were still unproven): the fetch failed as the first connection did.
        if (failure)
            std::rethrow_exception(failure);
        throw RunError("视频的分段下载没有完成", true);
    }
    lock.unlock();
    m_file.end_pieces(m_point.total);
    return true;
}
