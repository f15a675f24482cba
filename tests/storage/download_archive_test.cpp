#include "storage/download_archive.h"

#include "service/run_error.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/memory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

class Archive : public StorageTest {
protected:
    std::string path() const { return in_root("记录.txt"); }

    // The file's lines; every one must end with "\n".
    std::vector<std::string> lines() const
    {
        const std::string text = read_file(path());
        EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
        std::vector<std::string> result;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            result.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return result;
    }

    // Records "<prefix>0" … "<prefix><n-1>" all at once from several threads, each with an
    // archive object of its own (two runs sharing a file) or all with one (workers of one run).
    void record_at_once(int threads, int n, bool shared_object)
    {
        DownloadArchive shared(path());
        std::latch start(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                std::unique_ptr<DownloadArchive> own;
                if (!shared_object)
                    own = std::make_unique<DownloadArchive>(path());
                DownloadArchive& archive = shared_object ? shared : *own;
                start.arrive_and_wait();
                for (int i = 0; i < n; ++i)
                    archive.record(std::to_string(t) + "0000" + std::to_string(i));
            });
        }
        for (std::thread& worker : workers)
            worker.join();
    }

    // Every line whole and each of the expected ids there exactly once.
    void expect_ids(int writers, int n)
    {
        std::multiset<std::string> expected;
        for (int t = 0; t < writers; ++t)
            for (int i = 0; i < n; ++i)
                expected.insert("douyin " + std::to_string(t) + "0000" + std::to_string(i));
        const std::vector<std::string> got = lines();
        EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), expected);
    }
};

TEST_F(Archive, RecordsAreSeenByThisAndByALaterArchive)
{
    EXPECT_FALSE(exists(path()));
    {
        DownloadArchive archive(path());
        EXPECT_FALSE(archive.contains("7101"));
        EXPECT_EQ(read_file(path()), "");  // made empty when opened

        archive.record("7101");
        archive.record("7102");
        archive.record("7101");  // known: not written again
        EXPECT_TRUE(archive.contains("7101"));
        EXPECT_TRUE(archive.contains("7102"));
        EXPECT_FALSE(archive.contains("710"));
        EXPECT_EQ(lines(), (std::vector<std::string>{"douyin 7101", "douyin 7102"}));
    }
    DownloadArchive later(path());
    EXPECT_TRUE(later.contains("7101"));
    EXPECT_TRUE(later.contains("7102"));
    EXPECT_FALSE(later.contains("7103"));
}

TEST_F(Archive, ReadsOnlyItsOwnWholeLines)
{
    const std::string long_line = "douyin " + std::string(DownloadArchive::max_line_bytes, '9');
    write_file(path(), "douyin 1\n"
                       "\n"
                       "douyin 2\r\n"
                       "youtube 3\n"
                       "  douyin 4\n"
                       "douyin  5\n"
                       "douyin\t6\n"
                       "Douyin 7\n"
                       "douyin 8 extra\n"
                       "douyin \n"
                       "douyin 9\r\r\n" +
                           long_line +
                           "\n"
                           "# douyin 10\n"
                           "douyin abc-XYZ_1\n"
                           "\xff\xfe garbage \x01\n"
                           "douyin 11");  // no line end: maybe cut short
    DownloadArchive archive(path());
    struct Case {
        std::string id;
        bool known;
    };
    const Case cases[] = {
        {"1", true},    {"2", true},
        {"3", false},   {"4", false},
        {"5", false},   {" 5", false},
        {"6", false},   {"7", false},
        {"8", false},   {"8 extra", false},
        {"", false},    {"9", false},
        {"9\r", false}, {std::string(DownloadArchive::max_line_bytes, '9'), false},
        {"10", false},  {"abc-XYZ_1", true},
        {"11", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(archive.contains(c.id), c.known) << c.id;

    // The cut last line keeps its bytes, and the new record starts on a line of its own.
    archive.record("12");
    const std::vector<std::string> got = lines();
    ASSERT_GE(got.size(), 2u);
    EXPECT_TRUE(got[got.size() - 2].starts_with("douyin 11")) << got[got.size() - 2];
    EXPECT_EQ(got.back(), "douyin 12");
    EXPECT_TRUE(DownloadArchive(path()).contains("12"));
}

// A writer that crashed mid-line left "douyin 70000" of "douyin 7000012345": the next record must
// not end that line so that it reads as the id 70000, for this reader or for one that strips
// blanks from each line, also when the cut fell inside a CRLF ending or after the blank.
TEST_F(Archive, ACutLastLineIsNoRecordAfterTheNextAppend)
{
    for (const std::string cut : {"douyin 70000", "douyin 70000\r", "douyin ", "douyin 1\ndouyin 70000"}) {
        write_file(path(), cut);
        {
            DownloadArchive archive(path());
            EXPECT_FALSE(archive.contains("70000")) << cut;
            archive.record("7000012345");
        }
        DownloadArchive again(path());
        EXPECT_FALSE(again.contains("70000")) << cut;
        EXPECT_TRUE(again.contains("7000012345")) << cut;
        EXPECT_EQ(again.contains("1"), cut.starts_with("douyin 1\n")) << cut;
        const std::vector<std::string> got = lines();
        ASSERT_GE(got.size(), 2u) << cut;
        const std::string& ended = got[got.size() - 2];
        EXPECT_TRUE(ended.starts_with(cut.substr(cut.rfind("douyin")))) << cut;  // its bytes kept
        std::string stripped = ended;
        while (!stripped.empty() && std::isspace(static_cast<unsigned char>(stripped.back())))
            stripped.pop_back();
        EXPECT_NE(stripped, "douyin 70000") << cut;
        EXPECT_EQ(got.back(), "douyin 7000012345") << cut;
    }
}

TEST_F(Archive, RefusesIdsThatWouldNotReadBackAsThemselves)
{
    const std::string refused[] = {
        "",
        "7101 7102",
        "7101\n",
        "7101\ndouyin 666",
        "7101\r",
        "\t7101",
        "a\0b"s,
        "x\x7f",
        std::string(DownloadArchive::max_id_bytes + 1, '1'),
    };
    DownloadArchive archive(path());
    for (const std::string& id : refused) {
        EXPECT_FALSE(DownloadArchive::recordable(id)) << id;
        archive.record(id);
        EXPECT_FALSE(archive.contains(id)) << id;
    }
    EXPECT_EQ(read_file(path()), "");

    const std::string accepted[] = {"7101", std::string(DownloadArchive::max_id_bytes, '1'), "视频-1"};
    for (const std::string& id : accepted) {
        EXPECT_TRUE(DownloadArchive::recordable(id)) << id;
        archive.record(id);
    }
    DownloadArchive later(path());
    for (const std::string& id : accepted)
        EXPECT_TRUE(later.contains(id)) << id;
}

// Only a regular file, or a missing one (then made), is an archive: anything else is refused when
// it is opened, at once, with the path and what stands there. A FIFO must not block (it would,
// opened for reading, until a writer came). A file in a missing folder fails there too, not at
// the first record.
TEST_F(Archive, EveryKindOfFileButARegularOneIsRefusedWhenOpened)
{
    struct Kind {
        const char* name;
        std::function<std::string()> make;  // returns the path
        const char* says;  // nullptr: used as an archive
    };
    const std::string file = path();
    const Kind kinds[] = {
        {"missing", [&] { return file; }, nullptr},
        {"regular",
         [&] {
             write_file(file, "douyin 1\n");
             return file;
         },
         nullptr},
        {"link to a regular file",
         [&] {
             write_file(in_root("真的.txt"), "douyin 1\n");
             std::filesystem::create_symlink(utf8_path("真的.txt"), utf8_path(file));
             return file;
         },
         nullptr},
        {"folder",
         [&] {
             std::filesystem::create_directory(utf8_path(file));
             return file;
         },
         "文件夹"},
        {"FIFO",
         [&] {
             EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
             return file;
         },
         "命名管道"},
        {"character device", [] { return std::string("/dev/null"); }, "设备"},
        {"socket",
         [&] {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             file.copy(address.sun_path, sizeof address.sun_path - 1);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
             return file;
         },
         "套接字"},
        {"in a missing folder", [&] { return in_root("缺少/记录.txt"); }, "没有这个文件或文件夹（ENOENT）"},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::filesystem::remove_all(utf8_path(file));
        std::filesystem::remove(utf8_path(in_root("真的.txt")));
        const std::string at = kind.make();
        if (kind.says == nullptr) {
            DownloadArchive archive(at);
            archive.record("2");
            EXPECT_EQ(DownloadArchive(at).contains("1"), kind.name != std::string("missing"));
            EXPECT_TRUE(DownloadArchive(at).contains("2"));
            continue;
        }
        try {
            DownloadArchive archive(at);
            ADD_FAILURE() << "no RunError";
        } catch (const RunError& error) {
            EXPECT_NE(std::string(error.what()).find("\"" + at + "\""), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(kind.says), std::string::npos) << error.what();
        }
    }
    EXPECT_TRUE(entries().empty());  // the missing folder was not made
}

// An archive shared with other tools may be large: it is read a piece at a time, holding one
// line, so its ids, pieces past any length and lines across the pieces' edges are all read as in
// a small one, and memory does not grow with the file.
TEST_F(Archive, ALargeFileIsReadLineByLineWithoutBeingHeld)
{
    {
        std::ofstream out(utf8_path(path()), std::ios::binary);
        out << "douyin 1\n";
        const std::string other = "youtube " + std::string(90, 'x') + "\n";
        for (int i = 0; i < 700000; ++i)  // 70 MB of other sites' lines
            out << other;
        out << "douyin " << std::string(3 * DownloadArchive::max_line_bytes, '9') << "\n";  // too long
        out << "douyin 2\r\ndouyin 3";  // the last line cut
    }
    const PeakMemory memory;

    DownloadArchive archive(path());

    EXPECT_TRUE(archive.contains("1"));
    EXPECT_TRUE(archive.contains("2"));
    EXPECT_FALSE(archive.contains("3"));
    EXPECT_FALSE(archive.contains(std::string(3 * DownloadArchive::max_line_bytes, '9')));
    if (PeakMemory::meaningful()) {
        EXPECT_LT(memory.growth_kib(), 8 * 1024) << "from " << memory.start_kib() << " KiB to " << memory.peak_kib();
    }
    archive.record("4");
    EXPECT_TRUE(read_file(path()).ends_with("douyin 3\x7f\ndouyin 4\n"));
}

TEST_F(Archive, AFilePastAGibibyteIsRefused)
{
    write_file(path(), "");
    std::filesystem::resize_file(utf8_path(path()), DownloadArchive::max_file_bytes + 1);  // sparse: no disk used
    try {
        DownloadArchive archive(path());
        ADD_FAILURE() << "no RunError";
    } catch (const RunError& error) {
        EXPECT_NE(std::string(error.what()).find("文件大于 1 GiB"), std::string::npos) << error.what();
    }
}

// Ids of digits are held as numbers, others beside them: each id is found as itself only.
TEST_F(Archive, EachIdIsFoundAsItselfWhateverItsForm)
{
    write_file(path(), "douyin 7\ndouyin 07\ndouyin 0\ndouyin 18446744073709551615\ndouyin 18446744073709551616\n"
                       "douyin 7300000000000000001\ndouyin 视频-1\nyoutube 8\n");
    std::vector<std::pair<std::string, bool>> ids = {
        {"7", true},
        {"07", true},
        {"007", false},
        {"0", true},
        {"00", false},
        {"18446744073709551615", true},  // the largest that fits in 64 bits
        {"18446744073709551616", true},  // one past it
        {"18446744073709551617", false},
        {"7300000000000000001", true},
        {"7300000000000000002", false},
        {"视频-1", true},
        {"8", false},  // another site's
        {"-7", false},
    };
    for (const int pass : {1, 2}) {  // as read, then with each recorded again and read back
        DownloadArchive archive(path());
        for (const auto& [id, held] : ids) {
            EXPECT_EQ(archive.contains(id), held) << id << " pass " << pass;
            if (pass == 1 && !held && id != "8" && id != "-7") {
                archive.record(id);
                EXPECT_TRUE(archive.contains(id)) << id;
            }
        }
        for (auto& [id, held] : ids)
            held = held || (id != "8" && id != "-7");
    }
}

// record() never takes the file past the size a reader takes: the line that would is not
// written, the id counts for this object alone, and the next reader takes the file.
TEST_F(Archive, RecordingStopsBeforeTheFileWouldBeRefused)
{
    write_file(path(), "douyin 1\n");
    {
        DownloadArchive archive(path(), 36);
        archive.record("2");
        archive.record("3");
        archive.record("4");  // 36 bytes now
        EXPECT_FALSE(archive.full());
        EXPECT_FALSE(archive.tell_full_once());
        archive.record("5");
        EXPECT_TRUE(archive.contains("5"));
        EXPECT_TRUE(archive.full());
        EXPECT_TRUE(archive.tell_full_once());
        EXPECT_FALSE(archive.tell_full_once());  // said once
        archive.record("6");
    }
    EXPECT_EQ(read_file(path()), "douyin 1\ndouyin 2\ndouyin 3\ndouyin 4\n");
    DownloadArchive again(path(), 36);
    EXPECT_TRUE(again.contains("4"));
    EXPECT_FALSE(again.contains("5"));
    EXPECT_TRUE(again.full());
}

TEST_F(Archive, WritersAtOnceLoseNoLineAndCutNone)
{
    struct Case {
        const char* name;
        int threads;
        bool shared_object;
    };
    const Case cases[] = {
        {"workers of one run", 4, true},
        {"two runs sharing the file", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(utf8_path(path()));
        record_at_once(c.threads, 500, c.shared_object);
        expect_ids(c.threads, 500);
    }
}

TEST_F(Archive, TwoProcessesAtOnceLoseNoLineAndCutNone)
{
    constexpr int n = 500;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Waits for the parent's go, then writes as writer 1.
        char go = 0;
        ::close(ready[1]);
        const bool started = ::read(ready[0], &go, 1) == 1;
        int status = started ? 0 : 3;
        try {
            DownloadArchive archive(path());
            for (int i = 0; i < n; ++i)
                archive.record("10000" + std::to_string(i));
        } catch (...) {
            status = 4;
        }
        ::_exit(status);
    }
    ::close(ready[0]);
    DownloadArchive archive(path());
    ASSERT_EQ(::write(ready[1], "g", 1), 1);
    ::close(ready[1]);
    for (int i = 0; i < n; ++i)
        archive.record("00000" + std::to_string(i));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_ids(2, n);
}

}  // namespace
