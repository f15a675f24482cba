#include "storage/video_file.h"

#include "service/run_error.h"
#include "storage/file_names.h"
#include "storage/run_folder.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/folder_watch.h"
#include "tests/support/held_file.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// Bytes of every value, NUL and 0xFF included, different for each seed.
std::string body(std::size_t size, unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Writes the bytes in uneven slices, as they come off the network.
void write_in_slices(VideoFile& file, std::string_view bytes)
{
    const std::size_t slices[] = {1, 1000, 4096, 1023, 65537, 1025, 300000};
    for (std::size_t i = 0; !bytes.empty(); ++i) {
        const std::size_t slice = std::min(bytes.size(), slices[i % std::size(slices)]);
        file.write(bytes.substr(0, slice));
        bytes.remove_prefix(slice);
    }
}

std::string save(const std::string& folder, std::string_view name, const std::string& bytes)
{
    VideoFile file(open_folder(folder), name);
    write_in_slices(file, bytes);
    file.commit();
    EXPECT_EQ(file.size(), bytes.size());
    return file.path();
}

class VideoFileTest : public StorageTest {};

TEST_F(VideoFileTest, BytesRoundTrip)
{
    const std::size_t sizes[] = {0, 1, 1023, 1024, 1025, mib - 1, mib + 1, 3 * mib + 517};
    for (const std::size_t size : sizes) {
        const std::string bytes = body(size, static_cast<unsigned>(size));
        const std::string path = save(root(), "猫狗", bytes);
        EXPECT_EQ(path, in_root("猫狗.mp4"));
        EXPECT_TRUE(read_file(path) == bytes) << "size " << size;
        EXPECT_EQ(entries(), std::set<std::string>{"猫狗.mp4"}) << "size " << size;
    }
}

TEST_F(VideoFileTest, FinalNameAppearsOnlyOnCommit)
{
    VideoFile file(open_folder(root()), "猫狗");
    write_in_slices(file, body(2 * mib));
    EXPECT_EQ(entries(), std::set<std::string>{"猫狗.mp4.part"});
    file.commit();
    EXPECT_EQ(entries(), std::set<std::string>{"猫狗.mp4"});
}

TEST_F(VideoFileTest, WithoutCommitNothingStays)
{
    {
        VideoFile file(open_folder(root()), "猫狗");
        write_in_slices(file, body(2 * mib));
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(VideoFileTest, FailedRedownloadKeepsTheEarlierFile)
{
    const std::string earlier = body(5000, 7);
    const std::string path = save(root(), "猫狗", earlier);
    {
        VideoFile again(open_folder(root()), "猫狗");
        write_in_slices(again, body(2 * mib, 8));
    }
    EXPECT_TRUE(read_file(path) == earlier);
    EXPECT_EQ(entries(), std::set<std::string>{"猫狗.mp4"});
}

// Several files renamed one after another and their folder flushed once, as the committer of a
// run does with the videos that became whole meanwhile. One whose temporary file went missing
// fails alone and leaves nothing behind; the others stand under their names with their bytes.
TEST_F(VideoFileTest, RenamedTogetherThenOneFolderFlush)
{
    const RunFolder folder = open_folder(root());
    std::optional<VideoFile> files[3];
    const char* const names[] = {"一", "二", "三"};
    for (int i = 0; i < 3; ++i) {
        files[i].emplace(folder, names[i]);
        write_in_slices(*files[i], body(mib + 7, static_cast<unsigned>(i)));
        files[i]->close();
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"一.mp4.part", "二.mp4.part", "三.mp4.part"}));
    std::filesystem::remove(utf8_path(in_root("二.mp4.part")));

    files[0]->rename_in_place();
    EXPECT_THROW(files[1]->rename_in_place(), RunError);
    files[2]->rename_in_place();
    files[0]->folder().sync();

    EXPECT_EQ(entries(), (std::set<std::string>{"一.mp4", "三.mp4"}));
    EXPECT_TRUE(read_file(in_root("一.mp4")) == body(mib + 7, 0));
    EXPECT_TRUE(read_file(in_root("三.mp4")) == body(mib + 7, 2));
    files[1].reset();
    EXPECT_EQ(entries(), (std::set<std::string>{"一.mp4", "三.mp4"}));
}

TEST_F(VideoFileTest, SameNameTwiceKeepsTheLaterVideo)
{
    save(root(), "猫狗", body(3 * mib, 1));
    const std::string later = body(mib + 3, 2);
    const std::string path = save(root(), "猫狗", later);
    EXPECT_TRUE(read_file(path) == later);
    EXPECT_EQ(entries(), std::set<std::string>{"猫狗.mp4"});
}

TEST_F(VideoFileTest, TwoFilesOpenOnOneThreadKeepTheirOwnBytes)
{
    // Only one of them can have the thread's big buffer.
    const std::string first_bytes = body(2 * mib + 11, 3);
    const std::string second_bytes = body(2 * mib + 13, 4);
    VideoFile first(open_folder(root()), "一");
    VideoFile second(open_folder(root()), "二");
    for (std::size_t at = 0; at < second_bytes.size(); at += 70000) {
        if (at < first_bytes.size())
            first.write(std::string_view(first_bytes).substr(at, 70000));
        second.write(std::string_view(second_bytes).substr(at, 70000));
    }
    first.commit();
    second.commit();
    EXPECT_TRUE(read_file(first.path()) == first_bytes);
    EXPECT_TRUE(read_file(second.path()) == second_bytes);
}

TEST_F(VideoFileTest, ThreadsWriteAtTheSameTime)
{
    std::vector<std::string> bodies;
    for (unsigned i = 0; i < 3; ++i)
        bodies.push_back(body(2 * mib + i, 10 + i));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        threads.emplace_back([&, i] {
            // Two videos each: the second reuses the thread's buffer.
            save(root(), "旧" + std::to_string(i), body(mib + 5, 20));
            save(root(), "视频" + std::to_string(i), bodies[i]);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < bodies.size(); ++i)
        EXPECT_TRUE(read_file(in_root("视频" + std::to_string(i) + ".mp4")) == bodies[i]) << i;
}

TEST_F(VideoFileTest, LongNameIsCutToFit)
{
    const std::string path = save(root(), repeat("猫", 300), "x");
    EXPECT_EQ(path, in_root(repeat("猫", 82) + ".mp4"));
    EXPECT_EQ(read_file(path), "x");
}

TEST_F(VideoFileTest, RefusedNamesCreateNothing)
{
    write_file(in_root("文件"), "a file");
    std::filesystem::create_directory(utf8_path(in_root("文件夹.mp4")));
    std::filesystem::create_directory(utf8_path(in_root("片.mp4.part")));
    const std::set<std::string> before = entries();

    struct Case {
        std::string folder;
        std::string name;
        std::string shown;  // the path the message names: the file's, or the folder's that failed
    };
    const std::vector<Case> cases = {
        {root(), "a\0b"s, in_root("a\\0b.mp4")},  // the system would stop at the NUL and make "a"
        {in_root("x\0y"s), "视频", in_root("x\\0y")},
        {in_root("缺少"), "视频", in_root("缺少")},  // missing folder
        {in_root("文件"), "视频", in_root("文件")},  // a file in place of the folder
        {root(), "文件夹", in_root("文件夹.mp4")},  // a folder under the final name
        {root(), "片", in_root("片.mp4")},  // a folder under the temporary name
    };
    for (const auto& c : cases) {
        try {
            VideoFile file(open_folder(c.folder), c.name);
            ADD_FAILURE() << "no RunError for " << c.shown;
        } catch (const RunError& error) {
            EXPECT_NE(std::string(error.what()).find("\"" + c.shown + "\""), std::string::npos) << error.what();
        }
        EXPECT_EQ(entries(), before) << c.shown;
    }
    EXPECT_EQ(read_file(in_root("文件")), "a file");
}

TEST_F(VideoFileTest, FailedRenameRemovesTheTemporaryFile)
{
    VideoFile file(open_folder(root()), "猫狗");
    file.write(body(5000));
    std::filesystem::create_directory(utf8_path(in_root("猫狗.mp4")));  // made while writing
    EXPECT_THROW(file.commit(), RunError);
    EXPECT_EQ(entries(), std::set<std::string>{"猫狗.mp4"});
    EXPECT_TRUE(std::filesystem::is_directory(utf8_path(in_root("猫狗.mp4"))));
}

// Writes that go beyond a size fail while it lives, as on a full disk: RLIMIT_FSIZE, with
// SIGXFSZ ignored so that the write returns EFBIG ("File too large") instead of ending the
// process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal_before = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal_before);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_before{};
    void (*m_signal_before)(int) = SIG_DFL;
};

TEST_F(VideoFileTest, AFailedWriteKeepsTheEarlierFile)
{
    const std::string earlier = "earlier video";
    const std::string path = save(root(), "满", earlier);
    const std::string expected = "（EFBIG）";

    // Small enough to stay in the buffer until commit, and big enough to overflow it.
    for (const std::size_t size : {std::size_t{10}, 3 * mib}) {
        try {
            const FileSizeLimit limit(4);
            VideoFile file(open_folder(root()), "满");
            write_in_slices(file, body(size));
            file.commit();
            ADD_FAILURE() << "no RunError with " << size << " bytes";
        } catch (const RunError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
            EXPECT_NE(message.find(expected), std::string::npos) << message;
            // A file system of small files (FAT32) asks for another folder.
            EXPECT_EQ(error.advice, Advice::choose_base_folder) << message;
        }
        EXPECT_FALSE(exists(path + ".part")) << size;
        EXPECT_EQ(read_file(path), earlier) << size;
    }
}

// Whatever stands under the temporary name (a link somebody put there, to a file the user may
// write) is replaced, never followed: the video is saved whole, and what the link led to stays
// as it was.
TEST_F(VideoFileTest, ALinkUnderTheTemporaryNameIsReplacedNotFollowed)
{
    std::filesystem::create_directory(utf8_path(in_root("别处")));
    write_file(in_root("别处/重要.txt"), "keep me");
    struct Case {
        const char* name;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"a file elsewhere", in_root("别处/重要.txt")},
        {"a name elsewhere that does not exist", in_root("别处/新.txt")},
        {"a folder elsewhere", in_root("别处")},
        {"a device that takes no byte", "/dev/full"},
        {"itself", in_root("链.mp4.part")},
    };
    const std::string bytes = body(mib + 7, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_symlink(utf8_path(c.target), utf8_path(in_root("链.mp4.part")));
        const std::string path = save(root(), "链", bytes);
        EXPECT_TRUE(read_file(path) == bytes);
        EXPECT_EQ(entries(), (std::set<std::string>{"链.mp4", "别处"}));
        EXPECT_EQ(entries_of("别处"), std::set<std::string>{"重要.txt"});
        EXPECT_EQ(read_file(in_root("别处/重要.txt")), "keep me");

        // Given up, the link is gone all the same, and nothing outside was written.
        std::filesystem::create_symlink(utf8_path(c.target), utf8_path(in_root("链.mp4.part")));
        {
            VideoFile again(open_folder(root()), "链");
            write_in_slices(again, body(5000, 6));
        }
        EXPECT_EQ(entries(), (std::set<std::string>{"链.mp4", "别处"}));
        EXPECT_EQ(read_file(in_root("别处/重要.txt")), "keep me");
        EXPECT_TRUE(read_file(path) == bytes);
    }
}

// The clean-up at exit: every temporary file goes at once, while its writer still holds it open;
// the writer may go on writing but cannot commit. Finished files and others stay.
TEST_F(VideoFileTest, RemovingThePartFilesLeavesEveryOtherFile)
{
    save(root(), "旧", "earlier video");
    const RunFolder user = create_folder(in_root("用户"));
    std::optional<VideoFile> files[3];
    files[0].emplace(open_folder(root()), "一");
    files[1].emplace(user, "二");
    files[2].emplace(user, "三");
    for (auto& file : files)
        write_in_slices(*file, body(2 * mib));
    EXPECT_EQ(entries_of("用户"), (std::set<std::string>{"二.mp4.part", "三.mp4.part"}));

    remove_part_files();

    EXPECT_EQ(entries(), (std::set<std::string>{"旧.mp4", "用户"}));
    EXPECT_TRUE(entries_of("用户").empty());
    files[0]->write(body(3000));
    EXPECT_THROW(files[0]->commit(), RunError);
    files[1].reset();  // given up: nothing left to remove
    EXPECT_THROW(files[2]->commit(), RunError);
    EXPECT_EQ(entries(), (std::set<std::string>{"旧.mp4", "用户"}));
    EXPECT_TRUE(entries_of("用户").empty());
    EXPECT_EQ(read_file(in_root("旧.mp4")), "earlier video");

    // Later videos are written as ever.
    save(in_root("用户"), "四", "4");
    EXPECT_EQ(entries_of("用户"), std::set<std::string>{"四.mp4"});
}

TEST_F(VideoFileTest, RemovingThePartFilesWhileThreadsWriteLeavesNone)
{
    constexpr int writers = 3;
    std::latch created(writers + 1);
    std::atomic<bool> removed = false;
    std::atomic<int> commits_refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            VideoFile file(open_folder(root()), "视频" + std::to_string(i));
            created.count_down();
            const std::string piece = body(70000, static_cast<unsigned>(i));
            // Still writing when the files are removed, and a while after.
            for (int round = 0; !removed || round < 50; ++round)
                file.write(piece);
            try {
                file.commit();
            } catch (const RunError&) {
                ++commits_refused;
            }
        });
    }
    created.arrive_and_wait();
    remove_part_files();
    removed = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(commits_refused, writers);
    EXPECT_TRUE(entries().empty());
}

// A part left by a program that was killed is held by nobody: it is replaced at once.
TEST_F(VideoFileTest, APartNobodyHoldsIsReplacedAtOnce)
{
    write_file(in_root("同名.mp4.part"), "left by a killed program");
    const std::string bytes = body(mib + 3, 9);
    const std::string path = save(root(), "同名", bytes);
    EXPECT_TRUE(read_file(path) == bytes);
    EXPECT_EQ(entries(), std::set<std::string>{"同名.mp4"});
}

// The ".part" is held in use from its making until it has been renamed or removed, also between
// close() and put_in_place(), when only the descriptor for the flush is left.
TEST_F(VideoFileTest, APartIsHeldInUseUntilItIsRenamedOrRemoved)
{
    const std::string part = in_root("猫狗.mp4.part");
    for (const bool renamed : {true, false}) {
        SCOPED_TRACE(renamed ? "renamed" : "given up");
        {
            VideoFile file(open_folder(root()), "猫狗");
            EXPECT_TRUE(held_in_use(utf8_path(part)));
            write_in_slices(file, body(mib + 5));
            file.close();
            EXPECT_TRUE(held_in_use(utf8_path(part)));
            if (renamed) {
                file.put_in_place();
                EXPECT_FALSE(exists(part));
                EXPECT_FALSE(held_in_use(utf8_path(in_root("猫狗.mp4"))));
            }
        }
        EXPECT_EQ(entries(), renamed ? std::set<std::string>{"猫狗.mp4"} : std::set<std::string>{});
        std::filesystem::remove(utf8_path(in_root("猫狗.mp4")));
    }
}

// A VideoFile for a name whose ".part" another writer holds waits, and neither removes nor
// touches that file meanwhile (it looks at it, and looks again); once the other writer has let
// it go, whichever way, the VideoFile makes its own and the other's bytes never stand under the
// final name.
TEST_F(VideoFileTest, APartAnotherWriterHoldsIsWaitedForAndLeftAlone)
{
    const std::string part = in_root("同名.mp4.part");
    const std::string theirs = "the other writer's bytes";
    struct Case {
        const char* name;
        const char* put_as;  // where the other writer puts its file before letting go; nullptr: nowhere
        bool removed;  // it removes its file (gives up) before letting go
    };
    const std::vector<Case> cases = {
        {"it puts its file in place", "他的.mp4", false},
        {"it gives up", nullptr, true},
        {"it ends, killed, and leaves its file", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A writer of another process, as it were, holding its ".part" in use.
        write_file(part, theirs);
        HeldFile other(utf8_path(part));
        FolderWatch watch(utf8_path(root()));
        std::atomic<bool> made = false;
        const std::string bytes = body(mib + 9, 11);
        std::string failure;
        std::thread writer([&] {
            try {
                VideoFile file(open_folder(root()), "同名");
                made = true;
                write_in_slices(file, bytes);
                file.commit();
            } catch (const RunError& error) {
                failure = error.what();
            }
        });

        // Looked at when the VideoFile was being made, and again while it waits.
        EXPECT_EQ(watch.next("同名.mp4.part", 4), looked_at_twice);
        EXPECT_FALSE(made);
        EXPECT_TRUE(read_file(part) == theirs);
        EXPECT_EQ(entries(), std::set<std::string>{"同名.mp4.part"});

        if (c.put_as != nullptr)
            std::filesystem::rename(utf8_path(part), utf8_path(in_root(c.put_as)));
        if (c.removed)
            std::filesystem::remove(utf8_path(part));
        other.release();
        writer.join();

        EXPECT_EQ(failure, "");
        EXPECT_TRUE(made);
        EXPECT_TRUE(read_file(in_root("同名.mp4")) == bytes);
        std::set<std::string> expected{"同名.mp4"};
        if (c.put_as != nullptr) {
            expected.insert(c.put_as);
            EXPECT_EQ(read_file(in_root(c.put_as)), theirs);
        }
        EXPECT_EQ(entries(), expected);
        for (const std::string& name : expected)
            std::filesystem::remove(utf8_path(in_root(name)));
    }
}

// Should another file have taken the ".part" name all the same (a program that knows nothing of
// the lock), the rename refuses it: the video fails, the final name keeps its earlier file, and
// the other file stays as it was.
TEST_F(VideoFileTest, ARenameRefusesAPartThatWasReplaced)
{
    const std::string path = save(root(), "猫狗", "earlier video");
    const std::string part = path + ".part";
    for (const bool flushed_apart : {false, true}) {
        SCOPED_TRACE(flushed_apart ? "renamed, then the folder flushed" : "put in place");
        {
            VideoFile file(open_folder(root()), "猫狗");
            write_in_slices(file, body(mib + 1));
            file.close();
            write_file(in_root("别的"), "another program's file");
            std::filesystem::rename(utf8_path(in_root("别的")), utf8_path(part));
            try {
                if (flushed_apart)
                    file.rename_in_place();
                else
                    file.put_in_place();
                ADD_FAILURE() << "no RunError";
            } catch (const RunError& error) {
                EXPECT_EQ(std::string(error.what()),
                          "无法把 \"" + part + "\" 改名为 \"" + path + "\"：临时文件已被其他程序替换");
            }
            EXPECT_EQ(read_file(part), "another program's file");
        }
        EXPECT_EQ(entries(), (std::set<std::string>{"猫狗.mp4", "猫狗.mp4.part"}));
        EXPECT_EQ(read_file(path), "earlier video");
        EXPECT_EQ(read_file(part), "another program's file");
        std::filesystem::remove(utf8_path(part));
    }
}

// A rename said to be done is looked at again: should the file written not stand under the final
// name afterwards (lost by the file system, or another program's file put there at once), the
// video fails rather than be reported saved, and whatever stands there stays.
TEST_F(VideoFileTest, ARenameIsCheckedBeforeTheVideoCountsAsSaved)
{
    struct Case {
        const char* name;
        AfterRename after;
        bool theirs_stays;
    };
    const Case cases[] = {
        {"the file is gone", [](const std::string& path) { std::filesystem::remove(utf8_path(path)); }, false},
        {"another file took the name",
         [](const std::string& path) {
             const std::filesystem::path other = utf8_path(path + ".other");
             write_file(other, "another program's file");
             std::filesystem::rename(other, utf8_path(path));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = in_root("猫狗.mp4");
        set_after_rename_for_tests(c.after);
        try {
            save(root(), "猫狗", body(mib + 1));
            ADD_FAILURE() << "no RunError";
        } catch (const RunError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "无法把 \"" + path + ".part\" 改名为 \"" + path + "\"：改名后该名字下不是写入的文件");
        }
        set_after_rename_for_tests(nullptr);
        if (c.theirs_stays) {
            EXPECT_EQ(read_file(path), "another program's file");
        }
        std::filesystem::remove(utf8_path(path));
        EXPECT_EQ(entries(), std::set<std::string>{});
    }
}

}  // namespace
