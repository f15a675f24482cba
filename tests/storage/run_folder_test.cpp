#include "storage/run_folder.h"

#include "service/run_error.h"
#include "storage/file_names.h"
#include "tests/storage/storage_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

class CreateFolder : public StorageTest {};

TEST_F(CreateFolder, MakesTheLastLevel)
{
    const std::string dirname = in_root("猫狗");
    EXPECT_EQ(create_folder(dirname), dirname);
    EXPECT_TRUE(std::filesystem::is_directory(utf8_path(dirname)));
}

TEST_F(CreateFolder, ReusesAnExistingFolderAsItIs)
{
    const std::string dirname = in_root("作者-合集");
    create_folder(dirname);
    write_file(dirname + "/旧视频.mp4", "old bytes");

    EXPECT_EQ(create_folder(dirname), dirname);
    EXPECT_EQ(read_file(dirname + "/旧视频.mp4"), "old bytes");
    EXPECT_EQ(entries(), std::set<std::string>{"作者-合集"});
}

TEST_F(CreateFolder, RefusesWhatItCannotMakeAndCreatesNothing)
{
    write_file(in_root("文件"), "a file");
    const std::vector<std::string> refused = {
        "缺少/用户",  // parent missing: only the last level is made
        "文件",  // a file in the way
        "文件/用户",  // a file as the parent
        "a\0b"s,  // the system would stop at the NUL and make "a"
    };
    for (const auto& name : refused) {
        const std::string dirname = in_root(name);
        try {
            create_folder(dirname);
            ADD_FAILURE() << "no RunError for " << shown_name(dirname);
        } catch (const RunError& error) {
            EXPECT_NE(std::string(error.what()).find("\"" + shown_name(dirname) + "\""), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(entries(), std::set<std::string>{"文件"}) << shown_name(name);
        EXPECT_EQ(read_file(in_root("文件")), "a file");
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

}  // namespace
