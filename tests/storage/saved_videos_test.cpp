// Which file holds which video: the folder's index, the names given out, and putting whole
// videos in place without ever replacing another video's file.

#include "storage/saved_videos.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <thread>

#include "service/run_error.h"
#include "storage/committer.h"
#include "storage/download_archive.h"
#include "storage/folder_index.h"
#include "storage/video_file.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/memory.h"

namespace {

using Names = std::map<std::string, std::string>;  // id → name

TEST(FoldedName, ComparesNamesAsNtfsDoes)
{
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"Cat", "cAT", true},     {"Été", "été", true},       {"ÿ", "Ÿ", true},
        {"Ōsaka", "ōsaka", true}, {"Łódź", "łÓDŹ", true},     {"ΣΟΦΊΑ", "σοφία", true},
        {"ς", "Σ", true},         {"Москва", "москва", true}, {"Ёж", "ёж", true},
        {"Ґ", "ґ", true},         {"Արամ", "արամ", true},     {"ＡＢ", "ａｂ", true},
        {"Ⅻ", "ⅻ", true},         {"Ⓐ", "ⓐ", true},           {"同名", "同名", true},
        {"ß", "SS", false},  // NTFS maps one character to one
        {"𐐀", "𐐨", false},  // beyond the Basic Multilingual Plane, NTFS folds nothing
        {"a", "b", false},        {"\xC3", "\xE3", false},  // broken UTF-8 stays as it is
        {"İ", "i", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folded_name(c.a) == folded_name(c.b), c.same) << c.a << " " << c.b;
}

class SavedVideos : public StorageTest {
protected:
    std::string index_path() const { return in_root(FolderIndex::file_name); }
    std::string index_text() const { return exists(index_path()) ? read_file(index_path()) : "<none>"; }

    // What a fresh reader of the folder's index vouches for, of the ids asked.
    Names vouched(const std::vector<std::string>& ids) const
    {
        const FolderIndex index(open_folder(root()));
        Names names;
        for (const std::string& id : ids)
            if (const auto name = index.name_of(id))
                names[id] = *name;
        return names;
    }

    // A whole video of bytes written as name.mp4.part, for put_in_place.
    WholeVideo whole(const std::shared_ptr<FolderVideos>& videos, const std::string& name, const std::string& id,
                     const std::string& bytes) const
    {
        auto file = std::make_unique<VideoFile>(videos->folder(), name);
        file->write(bytes);
        file->close();
        return {std::move(file), videos, id};
    }
};

// The index as a file of some other program or a damaged one may hold it, and what it vouches
// for: the latest record of an id or name counts, anything else is read past.
TEST_F(SavedVideos, IndexReadsItsRecordsAndPastAnythingElse)
{
    struct Case {
        std::string text;
        Names names;
    };
    const std::string header = std::string(FolderIndex::header) + "\n";
    const Case cases[] = {
        {header + "1\t一\n2\t二\n", {{"1", "一"}, {"2", "二"}}},
        {header + "1\t一\r\n", {{"1", "一"}}},
        {header + "1\t一\n1\t新\n", {{"1", "新"}}},  // renamed: the latest counts
        {header + "1\t同名\n2\t同名\n", {{"2", "同名"}}},  // the name given to another since
        {header + "1\t同名\n2\t同名\n2\t别名\n", {{"2", "别名"}}},  // no longer 1's: it never takes it back
        {header + "x\n\t空\n3 \t坏\n4\ta/b\n5\t\x7f\n6\t\n7\tok\n", {{"7", "ok"}}},
        // names vidkeep never makes: a bidi control, a path step, one longer than a file name
        {header + "1\ta\u202eb\n2\t..\\x\n3\t" + std::string(300, 'x') + "\n", {}},
        {header + "1\t一\n2\t二", {{"1", "一"}}},  // a last line cut short is not trusted
        {header + std::string(5000, 'x') + "\n1\t一\n", {{"1", "一"}}},
        {"another program's\n1\t一\n", {}},
        {"", {}},
        {"\n" + header + "1\t一\n", {}},
    };
    for (const Case& c : cases) {
        write_file(index_path(), c.text);
        EXPECT_EQ(vouched({"1", "2", "3", "4", "5", "6", "7"}), c.names) << ::testing::PrintToString(c.text);
    }
}

// An index as large as is read, of millions of short records of other ids and names: what is held
// stays within the file's size (was: 790 MiB for its 64 MiB). The records read first are held,
// and a later record counts for the ids and names held; one of another id past them is read past,
// so that video is saved again under a name of its own, and no file is replaced.
TEST_F(SavedVideos, IndexOfMillionsOfRecordsIsHeldWithinItsSize)
{
    {
        std::string text = std::string(FolderIndex::header) + "\n1\t一\n2\t二\n";
        for (std::uint64_t id = 10000000; text.size() < FolderIndex::max_file_bytes - 100; ++id)
            text += std::to_string(id) + "\t" + std::to_string(id) + "\n";
        text += "1\t二\n3\t三\n";
        ASSERT_LE(text.size(), FolderIndex::max_file_bytes);
        write_file(index_path(), text);
    }
    const PeakMemory memory;

    const Names names = vouched({"1", "2", "3"});

    EXPECT_EQ(names, (Names{{"1", "二"}}));
    if (PeakMemory::meaningful()) {
        EXPECT_LT(memory.growth_kib(), std::int64_t{64} * 1024)
            << "from " << memory.start_kib() << " KiB to " << memory.peak_kib();
    }
}

// Records are added whole: a last line that a killed writer cut short is ended so that it never
// reads as a record, a foreign file is never written to, and a missing index is made.
TEST_F(SavedVideos, IndexAddsWholeRecordsOnlyToItsOwnFile)
{
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    const std::string header = std::string(FolderIndex::header) + "\n";
    const Case cases[] = {
        {std::nullopt, header + "9\t新\n"},
        {header, header + "9\t新\n"},
        {header + "1\t一", header + "1\t一\x7f\n9\t新\n"},
        {"another program's\n", "another program's\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(utf8_path(index_path()));
        if (c.before)
            write_file(index_path(), *c.before);
        FolderIndex index(open_folder(root()));
        index.add({{"9", "新"}, {"", "无号"}, {"bad id", "x"}});
        EXPECT_EQ(index_text(), c.after) << ::testing::PrintToString(c.before);
    }
}

// Two writers (two runs, as two processes would, each with its own open file) appending at once
// lose no record and cut none.
TEST_F(SavedVideos, IndexKeepsEveryRecordOfTwoWritersAtOnce)
{
    FolderIndex first(open_folder(root()));
    first.add({{"0", "起"}});
    FolderIndex second(open_folder(root()));
    const auto write = [](FolderIndex& index, const std::string& prefix) {
        for (int i = 0; i < 200; ++i)
            index.add({{prefix + std::to_string(i), prefix + "名" + std::to_string(i)}});
    };
    std::thread one([&] { write(first, "1"); });
    std::thread two([&] { write(second, "2"); });
    one.join();
    two.join();
    const FolderIndex reader(open_folder(root()));
    for (int i = 0; i < 200; ++i)
        for (const std::string prefix : {"1", "2"})
            EXPECT_EQ(reader.name_of(prefix + std::to_string(i)), prefix + "名" + std::to_string(i)) << prefix << i;
}

// Names asked for in list order, in a folder that holds files already. Each case: what the
// folder holds, then the claims (name wanted, id → name given).
TEST_F(SavedVideos, ClaimsNeverGiveAnotherVideosName)
{
    struct Claim {
        std::string name, id, given;
    };
    struct Case {
        std::string what;
        std::optional<std::string> index;  // the index's records, without the header
        std::vector<std::string> files;  // video names on disk
        std::vector<Claim> claims;
    };
    const std::vector<Case> cases = {
        {"a run of its own",
         std::nullopt,
         {},
         {{"同名", "1", "同名"},
          {"同名", "2", "同名(2)"},
          {"同名", "1", "同名"},  // the same video listed again keeps its name
          {"同名(2)", "3", "同名(2)(2)"},  // a description that reads like a numbered name
          {"同名", "4", "同名(3)"},
          {"Cat", "5", "Cat"},
          {"cat", "6", "cat(2)"},
          {"Été", "7", "Été"},
          {"été", "8", "été(2)"},
          {"无号", "", "无号"},
          {"无号", "", "无号(2)"}}},
        {"a new video listed first finds the name taken",
         "1\t同名\n2\t同名(2)\n",
         {"同名", "同名(2)"},
         {{"同名", "9", "同名(3)"}, {"同名", "1", "同名"}, {"同名", "2", "同名(2)"}}},
        {"a video finds its own file whatever it is called now",
         "1\t第1集-甲\n2\t第2集-乙\n",
         {"第1集-甲", "第2集-乙"},
         {{"第1集-乙", "2", "第2集-乙"}, {"第1集-新", "3", "第1集-新"}, {"第2集-甲", "1", "第1集-甲"}}},
        {"a video gone upstream keeps its name for when it comes back",
         "1\t小明的无名称视频1\n",
         {"小明的无名称视频1"},
         {{"小明的无名称视频1", "2", "小明的无名称视频1(2)"}}},
        {"files the index does not vouch for are skipped",
         "1\tx\n",
         {"x", "x(2)", "y"},
         {{"x", "2", "x(3)"}, {"y", "3", "y(2)"}, {"y", "", "y"}}},
        {"without an index, a file may be the video itself: its bytes tell later",
         std::nullopt,
         {"x", "x(2)"},
         {{"x", "1", "x"}, {"x", "2", "x(2)"}}},
        {"a foreign index vouches for nothing",
         "",  // stands for a file without the header
         {"x"},
         {{"x", "1", "x"}}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(utf8_path(in_root("f")));
        std::filesystem::create_directory(utf8_path(in_root("f")));
        if (c.index)
            write_file(in_root("f/") + std::string(FolderIndex::file_name),
                       c.index->empty() ? "foreign\n" : std::string(FolderIndex::header) + "\n" + *c.index);
        for (const std::string& file : c.files)
            write_file(in_root("f/" + file + ".mp4"), "old " + file);
        FolderVideos videos(open_folder(in_root("f")));
        for (const Claim& claim : c.claims)
            EXPECT_EQ(videos.claim(claim.name, claim.id), claim.given)
                << c.what << ": " << claim.name << " " << claim.id;
    }
}

// Putting whole videos in place where files stand already. Each case: the folder before (files
// and whether the index vouches for them), the videos (claimed name, id, bytes), and the files
// and index after.
TEST_F(SavedVideos, PutInPlaceReplacesOnlyTheVideosOwnFile)
{
    struct Video {
        std::string name, id, bytes;
        std::string saved_as;
        bool adopted = false;
    };
    struct Case {
        std::string what;
        std::map<std::string, std::string> files;  // name → bytes
        std::string index;  // records, without the header; "-" for no index
        std::vector<Video> videos;
    };
    const std::vector<Case> cases = {
        {"its own file", {{"x", "old"}}, "1\tx\n", {{"x", "1", "new", "x"}}},
        {"no index, the same bytes: adopted", {{"x", "same"}}, "-", {{"x", "1", "same", "x", true}}},
        {"no index, other bytes: kept, the video numbered",
         {{"x", "theirs"}, {"x(2)", "also theirs"}},
         "-",
         {{"x", "1", "mine", "x(3)"}}},
        {"a file appeared since the claim", {}, "", {{"x", "1", "mine", "x(2)"}}},
        {"a folder appeared since the claim", {}, "", {{"x", "1", "mine", "x(2)"}}},
        {"without an id: never replaces", {{"x", "old"}}, "-", {{"x", "", "new", "x(2)"}}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(utf8_path(in_root("f")));
        std::filesystem::create_directory(utf8_path(in_root("f")));
        if (c.index != "-")
            write_file(in_root("f/") + std::string(FolderIndex::file_name),
                       std::string(FolderIndex::header) + "\n" + c.index);
        for (const auto& [name, bytes] : c.files)
            write_file(in_root("f/" + name + ".mp4"), bytes);
        const auto videos = std::make_shared<FolderVideos>(open_folder(in_root("f")));
        std::vector<WholeVideo> whole;
        for (const Video& video : c.videos)
            whole.push_back(this->whole(videos, videos->claim(video.name, video.id), video.id, video.bytes));
        if (c.what.starts_with("a file appeared"))
            write_file(in_root("f/x.mp4"), "theirs");
        if (c.what.starts_with("a folder appeared"))
            std::filesystem::create_directory(utf8_path(in_root("f/x.mp4")));

        const PlacedVideos placed = put_in_place(whole, nullptr);

        EXPECT_FALSE(placed.failure) << c.what;
        ASSERT_EQ(placed.videos.size(), c.videos.size()) << c.what;
        std::map<std::string, std::string> expected = c.files;
        if (c.what.starts_with("a file appeared"))
            expected["x"] = "theirs";
        for (std::size_t i = 0; i < c.videos.size(); ++i) {
            EXPECT_EQ(placed.videos[i].name, c.videos[i].saved_as) << c.what;
            EXPECT_EQ(placed.videos[i].adopted, c.videos[i].adopted) << c.what;
            EXPECT_EQ(placed.videos[i].moved, c.videos[i].saved_as != c.videos[i].name) << c.what;
            EXPECT_FALSE(placed.videos[i].failure) << c.what;
            expected[c.videos[i].saved_as] = c.videos[i].bytes;
        }
        std::map<std::string, std::string> found;
        for (const auto& [name, bytes] : files_below(utf8_path(in_root("f"))))
            found[name.substr(0, name.size() - 4)] = bytes;
        EXPECT_EQ(found, expected) << c.what;
        const FolderIndex index(open_folder(in_root("f")));
        for (const Video& video : c.videos)
            if (!video.id.empty()) {
                EXPECT_EQ(index.name_of(video.id), video.saved_as) << c.what;
            }
    }
}

// A video whose file is gone before it could take its name fails alone: the others of the batch
// are put in place and recorded. Where its failure ends the run (stop at failure), the videos
// after it are given up: not renamed, not recorded, their temporary files gone.
TEST_F(SavedVideos, AVideoThatCannotBePutInPlaceFailsAlone)
{
    for (const bool stop_at_failure : {false, true}) {
        SCOPED_TRACE(stop_at_failure);
        for (const std::string& name : entries())
            std::filesystem::remove(utf8_path(in_root(name)));
        const auto videos = std::make_shared<FolderVideos>(open_folder(root()));
        DownloadArchive archive(in_root("archive.txt"));
        std::vector<WholeVideo> whole;
        for (const std::string id : {"1", "2", "3"})
            whole.push_back(this->whole(videos, videos->claim("v" + id, id), id, "bytes " + id));
        std::filesystem::remove(utf8_path(in_root("v2.mp4.part")));

        const PlacedVideos placed = put_in_place(whole, &archive, stop_at_failure);

        EXPECT_FALSE(placed.failure);
        EXPECT_FALSE(placed.videos[0].failure);
        EXPECT_TRUE(placed.videos[1].failure);
        EXPECT_FALSE(placed.videos[2].failure);
        EXPECT_EQ(placed.videos[2].given_up, stop_at_failure);
        EXPECT_EQ(read_file(in_root("v1.mp4")), "bytes 1");
        EXPECT_EQ(exists(in_root("v3.mp4")), !stop_at_failure);
        EXPECT_FALSE(exists(in_root("v2.mp4")));
        EXPECT_FALSE(exists(in_root("v3.mp4.part")));
        EXPECT_TRUE(archive.contains("1"));
        EXPECT_FALSE(archive.contains("2"));
        EXPECT_EQ(archive.contains("3"), !stop_at_failure);
    }
}

// --- The committer ---------------------------------------------------------------------------

// What a committer tells, one event a line: "placed 0", "given up 2", "failed 1".
class Told : public Committer::Report {
public:
    void log(std::uint64_t, const std::string&) override {}
    void placed(std::uint64_t number, const std::string&, const PlacedVideo& placed) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back((placed.given_up  ? "given up "
                            : placed.failure ? "failed "
                                             : "placed ") +
                           std::to_string(number));
        if (throw_once && m_events.size() == 1)
            throw std::bad_alloc();
    }
    void failed(std::uint64_t number, const std::exception_ptr&) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back("run failed " + std::to_string(number));
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    bool throw_once = false;  // the first report throws, as one without memory would

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class Committing : public SavedVideos {
protected:
    // Hands over video number as "v" + number, its id the number.
    void hand_over(Committer& committer, std::uint64_t number)
    {
        const std::string id = std::to_string(number);
        committer.hand_over(number, whole(videos, videos->claim("v" + id, id), id, "bytes " + id), "v" + id,
                            [](const std::string&) {});
    }
    void wait_idle(Committer& committer)
    {
        committer.wait_idle([] {});
    }

    std::shared_ptr<FolderVideos> videos = std::make_shared<FolderVideos>(open_folder(root()));
};

// Videos are put in place in list order, whatever order they come whole in: one waits for every
// video listed before it to come or be passed.
TEST_F(Committing, PutsVideosInPlaceInListOrder)
{
    Told told;
    Committer committer(nullptr, 16, true, told);
    hand_over(committer, 2);
    hand_over(committer, 0);
    ASSERT_TRUE(comes_true([&] { return told.events() == std::vector<std::string>{"placed 0"}; }));
    EXPECT_FALSE(exists(in_root("v2.mp4")));  // the video listed before it has not come
    committer.pass(1);
    wait_idle(committer);

    EXPECT_EQ(told.events(), (std::vector<std::string>{"placed 0", "placed 2"}));
    EXPECT_EQ(read_file(in_root("v2.mp4")), "bytes 2");
}

// The run ends at a video: those after it, waiting or handed over later, are given up and leave
// no file; the one before it is put in place.
TEST_F(Committing, GivesUpTheVideosAfterTheRunsEnd)
{
    Told told;
    Committer committer(nullptr, 16, true, told);
    hand_over(committer, 2);
    committer.give_up_after(1);
    hand_over(committer, 0);
    committer.pass(1);
    hand_over(committer, 3);
    wait_idle(committer);

    std::vector<std::string> events = told.events();
    std::sort(events.begin(), events.end());  // the given up ones may be told before the first
    EXPECT_EQ(events, (std::vector<std::string>{"given up 2", "given up 3", "placed 0"}));
    EXPECT_EQ(entries(), (std::set<std::string>{std::string(FolderIndex::file_name), "v0.mp4"}));
}

// Nothing escapes the committer's thread: an owner that cannot take in a video's outcome leaves
// the committer telling the next.
TEST_F(Committing, GoesOnPastAReportThatThrows)
{
    Told told;
    told.throw_once = true;
    Committer committer(nullptr, 16, true, told);
    hand_over(committer, 0);
    wait_idle(committer);
    hand_over(committer, 1);
    wait_idle(committer);

    EXPECT_EQ(told.events(), (std::vector<std::string>{"placed 0", "placed 1"}));
    EXPECT_EQ(read_file(in_root("v1.mp4")), "bytes 1");
}

}  // namespace
