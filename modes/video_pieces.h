#pragma once

// One video fetched over several connections at once: the first connection asks for the whole
// video as always; once its answer shows a video long enough, with a length and a validator, the
// other connections each halve the largest piece still coming and ask for its back half with a
// Range. Only an answer that is exactly the piece asked for (206, its content-range and length,
// the same validator, no content coding) is written; until the first such answer has shown that
// ranges are answered, the first connection goes on past the end of its piece. Each connection
// writes its bytes in place into the video's .part; when one is done, it splits the largest piece
// still coming and takes its back part, and the connection that brought that piece is cut where
// its part ends. The split leaves the bringer what it brings while the taker waits for its first
// byte, so that both end together, and a piece too short for that wait is left whole.
//
// A piece's answer that is not its piece (a 200 to the Range, another validator, another range)
// refuses the pieces: before any piece was answered, the first connection keeps the video to
// itself (nothing else was written); once pieces have brought bytes, everything is given up and
// the caller fetches the video again from byte 0 over one connection. A piece cut by the network is asked for again from
// where it stopped, a few times in all; a failure beyond that, or any other, ends the fetch.
//
// Connections to one host are shared: a video's own first connection always counts, further ones
// are taken only while the host has fewer than max(jobs, connections) of this process's.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/video_answer.h"

class HttpClient;
class RunSink;
class VideoFile;
struct Settings;

// A connection of this process to a host, counted while it is held.
class HostConnection {
public:
    HostConnection() = default;
    // Counts one connection to host, whatever the count.
    explicit HostConnection(std::string host);
    // Counts one connection to host if fewer than cap are counted; held() says whether it did.
    HostConnection(std::string host, int cap);
    ~HostConnection();
    HostConnection(HostConnection&& other) noexcept;
    HostConnection& operator=(HostConnection&&) = delete;
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    bool held() const { return !m_host.empty(); }
    // How many connections to host are counted now.
    static int count(const std::string& host);

private:
    std::string m_host;
};

// Whether a video of that first answer is worth fetching in pieces.
bool worth_pieces(const Settings& settings, const ResumePoint* point);

class VideoPieces {
public:
    // url: where the first answer came from (after redirects), where every piece is asked for;
    // point: its length and validator. The file has none of the video's bytes yet. given_up, when
    // set and true, ends every connection's transfer as a hard interrupt does.
    VideoPieces(const Settings& settings, RunSink& sink, VideoFile& file, std::string url, ResumePoint point,
                std::function<bool()> given_up = {});
    ~VideoPieces();  // abandons what is under way and waits for every other connection
    VideoPieces(const VideoPieces&) = delete;
    VideoPieces& operator=(const VideoPieces&) = delete;

    // The first connection's bytes, in order; false once they have reached the end of its piece
    // (others bring the rest) or the fetch is given up: its transfer is then to be cut.
    bool first_data(std::string_view bytes);
    // After the first connection's transfer has ended (failure: how, or none when it ended whole
    // or was cut by first_data), this thread fetches pieces with client too until all are in, and
    // waits for the other connections, calling tell every 100 ms or so. True: the video is whole
    // in the file (end_pieces called). False: the pieces were refused (refusal() says why); the
    // file holds nothing worth keeping. The fetch's failure is thrown.
    bool finish(HttpClient& client, std::exception_ptr failure, const std::function<void()>& tell);
    const std::string& refusal() const { return m_refusal; }
    // Bytes of the video in so far, over every connection.
    std::uint64_t received() const { return m_received; }
    std::uint64_t total() const { return m_point.total; }

private:
    using Clock = std::chrono::steady_clock;
    struct Piece {
        std::uint64_t start;  // where it began
        std::uint64_t at;  // the next byte it brings
        std::uint64_t end;  // one past its last byte
        bool taken;
        // Its pace: since its answer came (at then: begun); none before.
        std::optional<Clock::time_point> answered{};
        std::uint64_t begun = 0;
    };
    // A connection's bytes on their way to the file, written 64 KiB at a time.
    class Writer;

    bool go_on() const;  // no hard interrupt, the video neither given up nor abandoned
    void grow();  // starts other connections where they are worth it and may be had
    void help(std::size_t index, HostConnection& slot);  // another connection's thread, from piece index on
    // With m_mutex held: a piece to fetch, or none, for a connection that is open (warm) or is
    // to be made.
    std::optional<std::size_t> take(bool warm);
    // True: the connection stays open for the next piece.
    bool fetch(HttpClient& client, std::size_t index, bool warm);
    bool work(HttpClient& client, bool warm);  // the same, until none is left: whether it stays open
    void confirm();
    void refuse(std::size_t index, const std::string& why);
    void fail(std::exception_ptr failure);
    void give_back(std::size_t index, const std::exception_ptr& failure);
    bool whole() const;  // with m_mutex held

    const Settings& m_settings;
    RunSink& m_sink;
    VideoFile& m_file;
    const std::string m_url;
    const std::string m_host;
    const ResumePoint m_point;
    const int m_most;  // connections at most, the first one among them
    const int m_cap;  // connections to the host at most
    const std::function<bool()> m_given_up;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Piece> m_pieces;  // the first connection's first
    bool m_asked = false;  // another connection has asked for its piece
    bool m_confirmed = false;  // and one got exactly that piece
    bool m_alone = false;  // or one did not first: the first connection brings the whole video
    bool m_refused = false;  // a piece was refused after several brought bytes
    std::string m_refusal;
    std::exception_ptr m_failure;
    int m_cuts_left;  // pieces cut by the network that are asked for again
    int m_running = 0;  // other connections' threads under way
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_abandon{false};
    bool m_first_cut = false;  // the first connection's transfer was cut where its piece ended
    std::atomic<std::uint64_t> m_received{0};
    std::atomic<std::uint64_t> m_next_grow{0};
    std::atomic<bool> m_grow_now{false};  // of m_received: when to look again for another connection
    std::unique_ptr<Writer> m_first_writer;
    // The longest waits seen for a piece's answer, on a new connection and on an open one.
    Clock::duration m_new_wait{};
    Clock::duration m_warm_wait{};
};
