#include "storage/run_folder.h"

#include "service/run_error.h"
#include "storage/file_names.h"
#include "storage/video_file.h"
#include "tests/storage/storage_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

class CreateFolder : public StorageTest {
protected:
    // Folder names that make, or open, no folder; the file "文件" stands in the temporary folder.
    const std::vector<std::string> refused_folders = {
        "缺少/用户",  // parent missing: only the last level is made
        "缺少",  // nothing there to open
        "文件",  // a file in the way
        "文件/用户",  // a file as the parent
        "a\0b"s,  // the system would stop at the NUL and make "a"
    };

    // The refused name throws a RunError that names the folder, and nothing is made.
    template <typename Fn>
    void expect_refused(const std::string& name, Fn make_or_open)
    {
        const std::string dirname = in_root(name);
        try {
            make_or_open(dirname);
            ADD_FAILURE() << "no RunError for " << shown_name(dirname);
        } catch (const RunError& error) {
            EXPECT_NE(std::string(error.what()).find("\"" + shown_name(dirname) + "\""), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(entries(), std::set<std::string>{"文件"}) << shown_name(dirname);
        EXPECT_EQ(read_file(in_root("文件")), "a file");
    }
};

TEST_F(CreateFolder, MakesTheLastLevel)
{
    const std::string dirname = in_root("猫狗");
    EXPECT_EQ(create_folder(dirname).path(), dirname);
    EXPECT_TRUE(std::filesystem::is_directory(utf8_path(dirname)));
}

TEST_F(CreateFolder, ReusesAnExistingFolderAsItIs)
{
    const std::string dirname = in_root("作者-合集");
    create_folder(dirname);
    write_file(dirname + "/旧视频.mp4", "old bytes");

    EXPECT_EQ(create_folder(dirname).path(), dirname);
    EXPECT_EQ(read_file(dirname + "/旧视频.mp4"), "old bytes");
    EXPECT_EQ(entries(), std::set<std::string>{"作者-合集"});
}

TEST_F(CreateFolder, RefusesWhatItCannotMakeAndCreatesNothing)
{
    write_file(in_root("文件"), "a file");
    for (const auto& name : refused_folders) {
        if (name != "缺少")  // made: it is only the last level
            expect_refused(name, create_folder);
    }
}

TEST_F(CreateFolder, TwoThreadsMakingTheSameFolderBothSucceed)
{
    for (int round = 0; round < 20; ++round) {
        const std::string dirname = in_root("用户" + std::to_string(round));
        std::latch start(2);
        std::atomic<int> failures = 0;
        auto make = [&] {
            start.arrive_and_wait();
            try {
                create_folder(dirname);
            } catch (const RunError&) {
                ++failures;
            }
        };
        std::thread first(make);
        std::thread second(make);
        first.join();
        second.join();
        EXPECT_EQ(failures, 0) << dirname;
        EXPECT_TRUE(std::filesystem::is_directory(utf8_path(dirname)));
    }
}

TEST_F(CreateFolder, OpenFolderTakesOnlyAFolderThatIsThere)
{
    write_file(in_root("文件"), "a file");
    EXPECT_EQ(open_folder(root()).path(), root());
    for (const auto& name : refused_folders)
        expect_refused(name, open_folder);
}

// Another program, or somebody at a shell, renames the run's folder and puts a link to another
// folder under its name. The run goes on writing into the folder it opened, now under its new
// name, and never through the link; a folder removed altogether makes the next video fail.
TEST_F(CreateFolder, AFolderSwappedForALinkKeepsTakingTheRunsFiles)
{
    struct Case {
        const char* name;
        bool during_a_video;  // swapped while a video is written, or between two videos
        bool removed;  // the folder removed after the swap (only an empty one can be)
        bool committed;  // the video is complete, or given up
        std::set<std::string> moved;  // what the renamed folder then holds
    };
    const Case cases[] = {
        {"between two videos", false, false, true, {"一.mp4", "二.mp4"}},
        {"during a video", true, false, true, {"二.mp4"}},
        {"during a video given up", true, false, false, {}},
        {"between two videos, then removed", false, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder_path = in_root("用户");
        const RunFolder folder = create_folder(folder_path);
        if (!c.removed && !c.during_a_video) {
            VideoFile first(folder, "一");
            first.write("1");
            first.commit();
        }
        auto swap = [&] {
            std::filesystem::rename(utf8_path(folder_path), utf8_path(in_root("改名")));
            std::filesystem::create_directory(utf8_path(in_root("别处")));
            std::filesystem::create_directory_symlink(utf8_path(in_root("别处")), utf8_path(folder_path));
            if (c.removed)
                std::filesystem::remove(utf8_path(in_root("改名")));
        };
        try {
            std::optional<VideoFile> second;
            if (!c.during_a_video)
                swap();
            second.emplace(folder, "二");
            second->write("2");
            if (c.during_a_video)
                swap();
            if (c.committed)
                second->commit();
            EXPECT_FALSE(c.removed) << "no RunError for a removed folder";
        } catch (const RunError& error) {
            EXPECT_TRUE(c.removed) << error.what();
            EXPECT_NE(std::string(error.what()).find("\"" + folder_path + "/二.mp4\""), std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(entries_of("别处").empty());
        if (!c.removed) {
            EXPECT_EQ(entries_of("改名"), c.moved);
        }
        std::filesystem::remove_all(utf8_path(root()));
        std::filesystem::create_directory(utf8_path(root()));
    }
}

}  // namespace
