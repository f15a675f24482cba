#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "storage/run_folder.h"

// One video being written: the bytes go to a temporary sibling "name.mp4.part", which is
// renamed over "name.mp4" by commit() only when the body is complete. Until then an earlier
// file of that name stays untouched; a VideoFile destroyed without commit() removes its
// temporary file, so no cut video ever stands under a final name.
//
// The temporary file is always made new: whatever stands under its name (a ".part" left by a
// program that was killed, or a link somebody put there) is removed first and never followed,
// so no file outside the folder is ever written. Every name is taken relative to the open
// RunFolder (on POSIX systems), never by the folder's path.
//
// Two VideoFiles for the same final path (two runs whose folders and names happen to coincide)
// never share the temporary file: the second waits in its constructor until the first has been
// committed or given up, and then replaces it, as a later video of the same name does within one
// run. Within this process the final path is claimed; across processes (the window and the
// command line saving into one folder) each VideoFile holds its temporary file in use, from its
// making until after its rename or removal (an exclusive flock; on Windows the open handle), and
// the second polls until it is let go. Should another file have taken the temporary name all the
// same, commit() finds it is not this file and fails without renaming it.
//
// Writes go out in pieces of 1024 bytes through a large user-space buffer that is kept per
// thread across videos, never one system call per piece. A VideoFile is therefore written and
// closed on the thread that made it; after close() it may be put in place and destroyed on
// another. Every failure throws RunError and removes the
// temporary file.
class VideoFile {
public:
    // folder: the destination, which the VideoFile holds on to for itself (the caller's RunFolder
    // may go first); video_name: without ".mp4", cut to fit by fit_video_name. A name the file
    // system refuses (a NUL, a folder in the way) throws RunError before anything is created.
    VideoFile(const RunFolder& folder, std::string_view video_name);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    void write(std::string_view bytes);
    // For a video fetched in pieces at once: from begin_pieces() on, bytes go in only by write_at,
    // at their place in the video, from any thread (each its own bytes); end_pieces(size) says that
    // every byte up to size is in. A failure of write_at throws RunError and leaves the file to
    // its owner, who discards it.
    void begin_pieces();
    void write_at(std::uint64_t offset, std::string_view bytes) const;
    // Has the device start writing the bytes from `from` to `to`, written by write_at, while the
    // rest arrives (a hint where the system takes one).
    void start_writeback_at(std::uint64_t from, std::uint64_t to) const;
    // How much is written in a row before the disk is asked to start writing it out (Linux).
    static constexpr std::uint64_t writeback_step = std::uint64_t{512} << 10;
    void end_pieces(std::uint64_t size);
    // Flushes the file to the device, closes it and puts it in place under the final name,
    // replacing an earlier file of that name; on POSIX systems the folder is flushed after the
    // rename, so the name too is on the disk when this returns.
    void commit();
    // commit() in two steps: close() flushes the buffer and closes the file (a full disk shows
    // here), on the thread that wrote it; put_in_place() then flushes the file to the device and
    // renames it, and may run on another thread, so that the next video need not wait for the disk.
    void close();
    void put_in_place();
    // put_in_place() without the flush of the folder: the file's bytes are on the device, the new
    // name only once folder().sync() has returned. For several files renamed at once, whose
    // folder is then flushed once for all of them.
    void rename_in_place();
    const RunFolder& folder() const { return m_folder; }
    // Has rename_in_place() put the file under video_name (fitted, without ".mp4") instead of
    // the name it was made for.
    void rename_as(std::string_view video_name);
    const std::string& file_name() const { return m_name; }  // "name.mp4", in the folder
    const std::string& part_name() const { return m_part_name; }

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
    RunFolder m_folder;  // closed only after the temporary file is given up
    std::string m_name;  // "name.mp4", in the folder
    std::string m_part_name;
    std::string m_path;  // the folder's path and the name, for messages
    std::string m_part_path;
    std::FILE* m_file = nullptr;
    int m_sync_fd = -1;  // from close() to put_in_place()
    int m_pieces_fd = -1;  // from begin_pieces() to end_pieces()
    std::uint64_t m_size = 0;
    std::uint64_t m_written_back = 0;  // bytes the disk was asked to write out already
    bool m_thread_buffer = false;  // m_file uses this thread's big buffer
    bool m_committed = false;

    void create_part();
    void start_writeback();
    int close_file() noexcept;
    void close_sync_fd() noexcept;
    void discard() noexcept;
    [[noreturn]] void fail(int error);  // errno's value
    // The file's bytes so far flushed from the stream, and a descriptor of its own on it.
    int flushed_descriptor();
};

// For tests: called on the renaming thread right after each rename of a VideoFile into place,
// with its final path, before the rename is checked (as a file system that loses the file, or
// another program that takes the name at once, would make it fail). nullptr: none.
using AfterRename = void (*)(const std::string& path);
void set_after_rename_for_tests(AfterRename hook) noexcept;

// Removes the temporary file of every VideoFile of this process that is being written now,
// without waiting for the writers: each goes on writing into its file, which no longer has a
// name, and fails on commit(). Safe to call on any thread, not in a signal handler.
void remove_part_files() noexcept;

// The same, for the moment just before the process ends (std::_Exit, or a signal's end): from
// then on no VideoFile of this process creates, renames or removes a file; a writer that comes
// to do so waits until the process has ended.
void remove_part_files_before_exit() noexcept;
