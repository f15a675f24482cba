#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// One video being written: the bytes go to a temporary sibling "name.mp4.part", which is
// renamed over "name.mp4" by commit() only when the body is complete. Until then an earlier
// file of that name stays untouched; a VideoFile destroyed without commit() removes its
// temporary file, so no cut video ever stands under a final name.
//
// Two VideoFiles of this process for the same final path (two runs whose folders and names
// happen to coincide) never share the temporary file: the second waits in its constructor until
// the first has been committed or given up, and then replaces it, as a later video of the same
// name does within one run.
//
// Writes go out in pieces of 1024 bytes through a large user-space buffer that is kept per
// thread across videos, never one system call per piece. A VideoFile is therefore used and
// destroyed on the thread that made it. Every failure throws RunError and removes the
// temporary file.
class VideoFile {
public:
    // folder: the destination folder (UTF-8, "/" separators); video_name: without ".mp4",
    // cut to fit by fit_video_name. A name the file system refuses (a NUL, a missing folder, a
    // file in the way) throws RunError before anything is created.
    VideoFile(const std::string& folder, std::string_view video_name);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    void write(std::string_view bytes);
    // Flushes and closes the file and puts it in place under the final name, replacing an
    // earlier file of that name.
    void commit();

    std::uint64_t size() const { return m_size; }
    const std::string& path() const { return m_path; }  // the final path, UTF-8

private:
    // Holds a final path for one writer at a time, from claim() to destruction.
    class PathClaim {
    public:
        PathClaim() = default;
        ~PathClaim();
        PathClaim(const PathClaim&) = delete;
        PathClaim& operator=(const PathClaim&) = delete;
        void claim(std::string path);

    private:
        std::string m_path;
    };

    PathClaim m_claim;  // first, so that it is let go last
    std::string m_path;
    std::string m_part_path;
    std::FILE* m_file = nullptr;
    std::uint64_t m_size = 0;
    bool m_thread_buffer = false;  // m_file uses this thread's big buffer
    bool m_committed = false;

    int close_file() noexcept;
    void discard() noexcept;
    [[noreturn]] void fail(const std::string& reason);
};
