#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "storage/line_file.h"

// The file of videos already saved, one line each: "douyin <aweme_id>". The form is the one
// other tools keep their archives in, so one file may serve them all: lines of other sites
// ("youtube abc"), blank lines, CRLF endings and anything else not of that form are read past
// and left as they are. A last line without its line end, which may be another writer's cut
// short, is not taken as an id either; the first record() ends it with a DEL, so that it stays
// no id when the file is read again.
//
// The archive is opened once, for reading and appending, which fails at once for a file that
// cannot take a record; only a regular file (or a missing one, then made empty) is opened. Its
// ids are read then, line by line, so memory goes with the ids, not with the file; contains()
// answers from them and from the ids recorded since. record() adds its line with a single append-mode write, so several runs,
// in this process or in others, may share one file: no line is lost and none is cut into by
// another. One DownloadArchive may be used by several threads at once.
//
// The ids are held compactly: one of decimal digits that fits in 64 bits (the service's ids are
// 19 digits) as that number, in a sorted vector (8 bytes an id); any other id in a small set
// beside it, of at most max_other_ids (further ones are read past: those videos are saved again).
//
// A file past max_file_bytes is refused, so record() never takes it there: a line that would is
// not written (the id counts as saved for this object only), and full() says so from then on.
//
// Every failure (a folder, a FIFO, a device in the way, a file that cannot be read or written,
// a missing folder, a file too large to be an archive) throws RunError naming the file.
class DownloadArchive {
public:
    // Lines longer than this are not ids, whatever they hold: read past.
    static constexpr std::size_t max_line_bytes = line_file::max_line_bytes;
    // The largest file read: a larger one is refused, as no archive of ids grows that large.
    static constexpr std::uint64_t max_file_bytes = std::uint64_t{1} << 30;
    static constexpr std::size_t max_id_bytes = 256;
    // Ids not held as numbers: the service gives none, so a few are plenty.
    static constexpr std::size_t max_other_ids = 100000;

    // path: UTF-8. A missing file is an empty archive, created here. max_bytes: the largest file
    // read (and written), max_file_bytes but in tests.
    explicit DownloadArchive(std::string path, std::uint64_t max_bytes = max_file_bytes);
    ~DownloadArchive();
    DownloadArchive(const DownloadArchive&) = delete;
    DownloadArchive& operator=(const DownloadArchive&) = delete;

    bool contains(std::string_view aweme_id) const;
    // Appends "douyin <aweme_id>" unless the id is already known. An id that could not be read
    // back as itself (see recordable) is not written. The line has reached the disk (fsync;
    // FlushFileBuffers on Windows) when this returns.
    void record(std::string_view aweme_id);

    // An id of 1 to max_id_bytes bytes without blanks or control characters.
    static bool recordable(std::string_view aweme_id);

    // The file is as large as it may grow: record() writes no more. True only once, for the one
    // line that says so.
    bool full() const;
    bool tell_full_once() const;
    std::uint64_t max_bytes() const { return m_max_bytes; }

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::uint64_t m_max_bytes;
    mutable std::mutex m_mutex;
    std::vector<std::uint64_t> m_numbers;  // the ids read that are numbers, sorted
    std::unordered_set<std::uint64_t> m_numbers_added;  // those recorded since
    std::unordered_set<std::string> m_others;  // the other ids, read or recorded
    int m_fd = -1;  // open for reading and appending
    bool m_end_open = false;  // the file read ended inside a line
    bool m_full = false;
    mutable bool m_full_told = false;

    bool holds(std::string_view id) const;  // under m_mutex
    void hold(std::string_view id, bool read);  // under m_mutex, or before any other thread
    void read_ids();
    void open_for_append();
    [[noreturn]] void fail(const std::string& what, const std::string& reason) const;
};
