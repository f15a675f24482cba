#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

// The file of videos already saved, one line each: "douyin <aweme_id>". The form is the one
// other tools keep their archives in, so one file may serve them all: lines of other sites
// ("youtube abc"), blank lines, CRLF endings and anything else not of that form are read past
// and left as they are. A last line without its line end, which may be another writer's cut
// short, is not taken as an id either.
//
// The archive is opened once, for reading and appending, which fails at once for a file that
// cannot take a record; only a regular file (or a missing one, then made empty) is opened. Its
// ids are read then, line by line, so memory goes with the ids, not with the file; contains()
// answers from them and from the ids recorded since. record() adds its line with a single append-mode write, so several runs,
// in this process or in others, may share one file: no line is lost and none is cut into by
// another. One DownloadArchive may be used by several threads at once.
//
// Every failure (a folder, a FIFO, a device in the way, a file that cannot be read or written,
// a missing folder, a file too large to be an archive) throws RunError naming the file.
class DownloadArchive {
public:
    // Lines longer than this are not ids, whatever they hold: read past.
    static constexpr std::size_t max_line_bytes = 4096;
    // The largest file read: a larger one is refused, as no archive of ids grows that large.
    static constexpr std::uint64_t max_file_bytes = std::uint64_t{1} << 30;
    static constexpr std::size_t max_id_bytes = 256;

    // path: UTF-8. A missing file is an empty archive, created here.
    explicit DownloadArchive(std::string path);
    ~DownloadArchive();
    DownloadArchive(const DownloadArchive&) = delete;
    DownloadArchive& operator=(const DownloadArchive&) = delete;

    bool contains(std::string_view aweme_id) const;
    // Appends "douyin <aweme_id>" unless the id is already known. An id that could not be read
    // back as itself (see recordable) is not written. The line has reached the file (not
    // necessarily the disk) when this returns.
    void record(std::string_view aweme_id);

    // An id of 1 to max_id_bytes bytes without blanks or control characters.
    static bool recordable(std::string_view aweme_id);

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    mutable std::mutex m_mutex;
    std::unordered_set<std::string> m_ids;
    int m_fd = -1;  // open for reading and appending
    bool m_end_open = false;  // the file read ended inside a line

    void read_ids();
    void open_for_append();
    [[noreturn]] void fail(const std::string& what, const std::string& reason) const;
};
