#include "storage/video_file.h"

#include "service/run_error.h"
#include "storage/file_names.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <cerrno>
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
    VideoFile file(folder, name);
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
    VideoFile file(root(), "猫狗");
    write_in_slices(file, body(2 * mib));
    EXPECT_EQ(entries(), std::set<std::string>{"猫狗.mp4.part"});
    file.commit();
    EXPECT_EQ(entries(), std::set<std::string>{"猫狗.mp4"});
}

TEST_F(VideoFileTest, WithoutCommitNothingStays)
{
    {
        VideoFile file(root(), "猫狗");
        write_in_slices(file, body(2 * mib));
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(VideoFileTest, FailedRedownloadKeepsTheEarlierFile)
{
    const std::string earlier = body(5000, 7);
    const std::string path = save(root(), "猫狗", earlier);
    {
        VideoFile again(root(), "猫狗");
        write_in_slices(again, body(2 * mib, 8));
    }
    EXPECT_TRUE(read_file(path) == earlier);
    EXPECT_EQ(entries(), std::set<std::string>{"猫狗.mp4"});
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
    VideoFile first(root(), "一");
    VideoFile second(root(), "二");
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
    };
    const std::vector<Case> cases = {
        {root(), "a\0b"s},  // the system would stop at the NUL and make "a"
        {in_root("x\0y"s), "视频"},
        {in_root("缺少"), "视频"},  // missing folder
        {in_root("文件"), "视频"},  // a file in place of the folder
        {root(), "文件夹"},  // a folder under the final name
        {root(), "片"},  // a folder under the temporary name
    };
    for (const auto& c : cases) {
        const std::string shown = shown_name(c.folder + "/" + c.name + ".mp4");
        try {
            VideoFile file(c.folder, c.name);
            ADD_FAILURE() << "no RunError for " << shown;
        } catch (const RunError& error) {
            EXPECT_NE(std::string(error.what()).find("\"" + shown + "\""), std::string::npos) << error.what();
        }
        EXPECT_EQ(entries(), before) << shown;
    }
    EXPECT_EQ(read_file(in_root("文件")), "a file");
}

TEST_F(VideoFileTest, FailedRenameRemovesTheTemporaryFile)
{
    VideoFile file(root(), "猫狗");
    file.write(body(5000));
    std::filesystem::create_directory(utf8_path(in_root("猫狗.mp4")));  // made while writing
    EXPECT_THROW(file.commit(), RunError);
    EXPECT_EQ(entries(), std::set<std::string>{"猫狗.mp4"});
    EXPECT_TRUE(std::filesystem::is_directory(utf8_path(in_root("猫狗.mp4"))));
}

TEST_F(VideoFileTest, FullDiskFailsAndKeepsTheEarlierFile)
{
    // /dev/full takes no byte: "No space left on device". The temporary name is made a link to
    // it, which the writer opens like any earlier .part it truncates.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const std::string earlier = "earlier video";
    const std::string path = save(root(), "满", earlier);
    const std::string expected = std::generic_category().message(ENOSPC);

    // Small enough to stay in the buffer until commit, and big enough to overflow it.
    for (const std::size_t size : {std::size_t{10}, 3 * mib}) {
        std::filesystem::create_symlink("/dev/full", utf8_path(path + ".part"));
        try {
            VideoFile file(root(), "满");
            write_in_slices(file, body(size));
            file.commit();
            ADD_FAILURE() << "no RunError with " << size << " bytes";
        } catch (const RunError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
            EXPECT_NE(message.find(expected), std::string::npos) << message;
        }
        EXPECT_FALSE(exists(path + ".part")) << size;
        EXPECT_EQ(read_file(path), earlier) << size;
    }
}

}  // namespace
