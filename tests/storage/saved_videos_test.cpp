// Which file holds which video: the folder's index, the names given out, and putting whole
// videos in place without ever replacing another video's file.

#include "storage/saved_videos.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "service/run_error.h"
#include "storage/committer.h"
#include "storage/download_archive.h"
#include "storage/folder_index.h"
#include "storage/video_file.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/memory.h"
#include "tests/support/text.h"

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

namespace fs = std::filesystem;

class SavedVideos : public StorageTest {
protected:
    // records with each "@x" put as the stamp of the file x.mp4 of folder: "<size><TAB><time>".
    static std::string with_stamps(const fs::path& folder, std::string records)
    {
        for (std::size_t at = records.find('@'); at != std::string::npos; at = records.find('@', at)) {
            const std::size_t end = records.find('\n', at);
            const std::string name = records.substr(at + 1, end - at - 1);
            const std::optional<FileStamp> stamp =
                FolderIndex::stamp_of_file(open_folder(path_utf8(folder)), name + ".mp4");
            EXPECT_TRUE(stamp) << name;
            const std::string text = stamp ? std::to_string(stamp->size) + "\t" + std::to_string(stamp->modified) : "";
            records.replace(at, end - at, text);
            at += text.size();
        }
        return records;
    }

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

// Putting whole videos in place where files stand already. Each case: the folder before (files,
// the index's records, "@x" standing for the stamp of file x as it stands then, and what is done
// to the files after the index was written), the videos (claimed name, id, bytes), and the files
// and index after. A file the index does not vouch for as written is kept, the video numbered,
// unless the video's bytes are that file's.
TEST_F(SavedVideos, PutInPlaceReplacesOnlyTheVideosOwnFileAsWritten)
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
        std::function<void(const fs::path&)> since;  // done to the folder after the index was written
        std::vector<Video> videos;
    };
    const auto later = [](const fs::path& file) {  // its time moved on, as any change moves it
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(3));
    };
    const std::vector<Case> cases = {
        {"its own file as written", {{"x", "old"}}, "1\tx\t@x\n", {}, {{"x", "1", "new", "x"}}},
        {"its own file holding the same bytes: kept as it is",
         {{"x", "same"}},
         "1\tx\t@x\n",
         {},
         {{"x", "1", "same", "x", true}}},
        {"its own file edited since",
         {{"x", "old"}},
         "1\tx\t@x\n",
         [](const fs::path& f) { write_file(f / "x.mp4", "edited by the user"); },
         {{"x", "1", "new", "x(2)"}}},
        {"its own file edited since, to the same size",
         {{"x", "old"}},
         "1\tx\t@x\n",
         [&](const fs::path& f) {
             write_file(f / "x.mp4", "odl");
             later(f / "x.mp4");
         },
         {{"x", "1", "new", "x(2)"}}},
        {"moved away, the user's clip put under its name",
         {{"x", "old"}},
         "1\tx\t@x\n",
         [](const fs::path& f) {
             fs::rename(f / "x.mp4", f / "elsewhere.mp4");
             write_file(f / "x.mp4", "the user's clip");
         },
         {{"x", "1", "new", "x(2)"}}},
        {"another video's file moved over it",
         {{"x", "old x"}, {"y", "older y"}},
         "1\tx\t@x\n2\ty\t@y\n",
         [](const fs::path& f) { fs::rename(f / "y.mp4", f / "x.mp4"); },
         {{"x", "1", "new x", "x(2)"}, {"y", "2", "new y", "y"}}},
        {"an index copied from another folder",
         {{"x", "theirs"}},
         "1\tx\t6\t1700000000000000000\n",
         {},
         {{"x", "1", "mine", "x(2)"}}},
        {"a record before stamps, other bytes: kept, the video numbered",
         {{"x", "theirs"}},
         "1\tx\n",
         {},
         {{"x", "1", "mine", "x(2)"}}},
        {"a record before stamps, the same bytes: adopted",
         {{"x", "same"}},
         "1\tx\n",
         {},
         {{"x", "1", "same", "x", true}}},
        {"no index, the same bytes: adopted", {{"x", "same"}}, "-", {}, {{"x", "1", "same", "x", true}}},
        {"no index, other bytes: kept, the video numbered",
         {{"x", "theirs"}, {"x(2)", "also theirs"}},
         "-",
         {},
         {{"x", "1", "mine", "x(3)"}}},
        {"a file appeared since the claim", {}, "", {}, {{"x", "1", "mine", "x(2)"}}},
        {"a folder appeared since the claim", {}, "", {}, {{"x", "1", "mine", "x(2)"}}},
        {"without an id: never replaces", {{"x", "old"}}, "-", {}, {{"x", "", "new", "x(2)"}}},
    };
    for (const Case& c : cases) {
        const fs::path f = utf8_path(in_root("f"));
        fs::remove_all(f);
        fs::create_directory(f);
        for (const auto& [name, bytes] : c.files)
            write_file(in_root("f/" + name + ".mp4"), bytes);
        if (c.index != "-")
            write_file(in_root("f/") + std::string(FolderIndex::file_name),
                       std::string(FolderIndex::header) + "\n" + with_stamps(f, c.index));
        if (c.since)
            c.since(f);
        std::map<std::string, std::string> expected;
        for (const auto& [name, bytes] : files_below(f))
            expected[name.substr(0, name.size() - 4)] = bytes;
        const auto videos = std::make_shared<FolderVideos>(open_folder(in_root("f")));
        std::vector<WholeVideo> whole;
        for (const Video& video : c.videos)
            whole.push_back(this->whole(videos, videos->claim(video.name, video.id), video.id, video.bytes));
        if (c.what.starts_with("a file appeared"))
            write_file(in_root("f/x.mp4"), expected["x"] = "theirs");
        if (c.what.starts_with("a folder appeared"))
            fs::create_directory(f / "x.mp4");

        const PlacedVideos placed = put_in_place(whole, nullptr);

        EXPECT_FALSE(placed.failure) << c.what;
        ASSERT_EQ(placed.videos.size(), c.videos.size()) << c.what;
        for (std::size_t i = 0; i < c.videos.size(); ++i) {
            EXPECT_EQ(placed.videos[i].name, c.videos[i].saved_as) << c.what;
            EXPECT_EQ(placed.videos[i].adopted, c.videos[i].adopted) << c.what;
            EXPECT_EQ(placed.videos[i].moved, c.videos[i].saved_as != c.videos[i].name) << c.what;
            EXPECT_FALSE(placed.videos[i].failure) << c.what;
            expected[c.videos[i].saved_as] = c.videos[i].bytes;
        }
        std::map<std::string, std::string> found;
        for (const auto& [name, bytes] : files_below(f))
            found[name.substr(0, name.size() - 4)] = bytes;
        EXPECT_EQ(found, expected) << c.what;
        const FolderIndex index(open_folder(in_root("f")));
        for (const Video& video : c.videos)
            if (!video.id.empty()) {
                EXPECT_EQ(index.saved_name(video.id), video.saved_as) << c.what;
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

// Two processes on one folder: this one has settled one of its videos under a name before it
// read that the other recorded another video there, a video this one saves too. The first to
// record keeps the name: this copy takes its file, and the video only settled there moves on to
// the next number.
TEST_F(SavedVideos, ANameOnlySettledYieldsToAnotherProcesssRecord)
{
    const auto second = std::make_shared<FolderVideos>(open_folder(root()));
    std::vector<WholeVideo> settled;
    settled.push_back(whole(second, second->claim("同名", "2"), "2", "new post"));
    EXPECT_EQ(settle_name(settled[0]).name, "同名");
    // The other process saves the video of "1" under the name, and records it.
    write_file(in_root("同名.mp4"), "older post");
    write_file(index_path(), with_stamps(utf8_path(root()), std::string(FolderIndex::header) + "\n1\t同名\t@同名\n"));

    std::vector<WholeVideo> again;
    again.push_back(whole(second, second->claim("同名", "1"), "1", "older post"));
    const PlacedVideo adopted = put_in_place(again, nullptr).videos[0];
    const PlacedVideo moved = put_in_place(settled, nullptr).videos[0];

    EXPECT_EQ(adopted.name, "同名");
    EXPECT_TRUE(adopted.adopted);
    EXPECT_EQ(moved.name, "同名(2)");
    EXPECT_EQ(files_below(utf8_path(root())),
              (std::map<std::string, std::string>{{"同名.mp4", "older post"}, {"同名(2).mp4", "new post"}}));
    EXPECT_EQ(vouched({"1", "2"}), (Names{{"1", "同名"}, {"2", "同名(2)"}}));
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

namespace {

namespace fs = std::filesystem;

// Runs into one folder as the runs of the program make them: each with a FolderVideos of its own
// (the folder's index read afresh), claiming names and putting whole videos in place.
class FolderRuns : public StorageTest {
protected:
    struct Saved {
        std::string name;
        std::vector<std::string> notices;
    };

    // One run saving the video of id, described as name, of bytes into folder f; where it went.
    Saved run_once(const std::string& id, const std::string& name, const std::string& bytes, IndexLimits limits = {},
                   DownloadArchive* archive = nullptr)
    {
        const auto videos = std::make_shared<FolderVideos>(open_folder(in_root("f")), limits);
        if (archive != nullptr && archive->contains(id))
            return {"skipped", {}};
        auto file = std::make_unique<VideoFile>(videos->folder(), videos->claim(name, id));
        file->write(bytes);
        file->close();
        std::vector<WholeVideo> whole;
        whole.push_back({std::move(file), videos, id});
        const PlacedVideos placed = put_in_place(whole, archive);
        EXPECT_FALSE(placed.failure);
        EXPECT_FALSE(placed.videos[0].failure);
        return {placed.videos[0].name, placed.videos[0].notices};
    }

    fs::path folder() const { return utf8_path(in_root("f")); }
    std::string index_path() const { return in_root("f/") + std::string(FolderIndex::file_name); }
    std::map<std::string, std::string> files() const { return files_below(folder()); }

    void SetUp() override { fs::create_directory(folder()); }
};

// A record line of the index for id and name, with a stamp of no file.
std::string record(const std::string& id, const std::string& name)
{
    return id + "\t" + name + "\t5\t1700000000000000000\n";
}

std::size_t lines_in(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// An index at and past its limits: of records of other videos whose files are gone (rewritten
// under the lock, to what still stands), or of videos whose files all stand (then it takes no
// more records, the run is told once, and the video is found again by its bytes). Three more
// runs of one video leave one file.
TEST_F(FolderRuns, AnIndexAtOrPastItsLimitsSavesNothingTwice)
{
    struct Case {
        std::string what;
        IndexLimits limits;
        int others;  // records of other videos in the index
        std::size_t name_bytes;  // of their names
        bool files_stand;  // their files stand as recorded
        bool told;  // the runs hear that the index is full
    };
    const Case cases[] = {
        {"at its count, files gone", {std::uint64_t{64} << 20, 50}, 50, 8, false, false},
        {"past its count, files gone", {std::uint64_t{64} << 20, 50}, 51, 8, false, false},
        {"past its size, files gone", {64 << 10, 100000}, 400, 200, false, false},
        {"at its count, files there", {std::uint64_t{64} << 20, 5}, 5, 8, true, true},
        {"past its size, files there", {8 << 10, 100000}, 40, 200, true, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder());
        fs::create_directory(folder());
        std::string text = std::string(FolderIndex::header) + "\n";
        for (int i = 0; i < c.others; ++i) {
            const std::string name = std::string(c.name_bytes - 3, 'n') + std::to_string(100 + i);
            std::string line = record(std::to_string(7000 + i), name);
            if (c.files_stand) {
                write_file(in_root("f/" + name + ".mp4"), "other");
                const std::optional<FileStamp> stamp =
                    FolderIndex::stamp_of_file(open_folder(in_root("f")), name + ".mp4");
                line = std::to_string(7000 + i) + "\t" + name + "\t" + std::to_string(stamp->size) + "\t" +
                       std::to_string(stamp->modified) + "\n";
            }
            text += line;
        }
        write_file(index_path(), text);
        const std::string bytes = clip(3000, 'v');

        std::vector<std::string> names;
        std::size_t told = 0;
        for (int run = 0; run < 3; ++run) {
            const Saved saved = run_once("1", "猫", bytes, c.limits);
            names.push_back(saved.name);
            EXPECT_LE(saved.notices.size(), 1u) << c.what;
            told += saved.notices.size();
        }

        std::size_t copies = 0;
        for (const auto& [name, held] : files())
            copies += held == bytes;
        EXPECT_EQ(copies, 1u) << c.what << " " << ::testing::PrintToString(names);
        EXPECT_EQ(names, (std::vector<std::string>(3, "猫"))) << c.what;
        EXPECT_EQ(told > 0, c.told) << c.what;
        const std::string after = read_file(index_path());
        EXPECT_LE(after.size(), c.limits.file_bytes) << c.what;
        if (!c.files_stand) {
            EXPECT_EQ(lines_in(after), 2u) << c.what;  // rewritten: the header and the one video
        }
    }
}

// The index of the largest count held, of ids and names as the service gives them, all of files
// gone: read and rewritten within the stated bound of memory (37 MiB measured), and a video saved
// there three more times is one file.
TEST_F(FolderRuns, AnIndexOfTheLargestCountIsHeldWithinItsBound)
{
    {
        std::string text = std::string(FolderIndex::header) + "\n";
        for (std::size_t i = 0; i <= FolderIndex::max_held; ++i)
            text +=
                record(std::to_string(7300000000000000000 + i), "一个普通的视频描述，二十来个字" + std::to_string(i));
        write_file(index_path(), text);
    }
    const PeakMemory memory;

    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(run_once("1", "猫", "bytes").name, "猫");

    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"猫.mp4", "bytes"}}));
    EXPECT_EQ(lines_in(read_file(index_path())), 2u);
    if (PeakMemory::meaningful()) {
        EXPECT_LT(memory.growth_kib(), std::int64_t{48} * 1024)
            << "from " << memory.start_kib() << " KiB to " << memory.peak_kib();
    }
}

// Ids the index and the archive cannot hold are no ids: the video is found again by its bytes,
// with and without an archive; three runs leave one file.
TEST_F(FolderRuns, AnIdThatCannotBeHeldIsNoId)
{
    const std::string ids[] = {"74 001", std::string(300, '7'), "74\t001", "74\n001", "74\x7f", "74\r", ""};
    for (const bool with_archive : {false, true}) {
        for (const std::string& id : ids) {
            fs::remove_all(folder());
            fs::create_directory(folder());
            fs::remove(utf8_path(in_root("archive.txt")));
            std::optional<DownloadArchive> archive;
            if (with_archive)
                archive.emplace(in_root("archive.txt"));
            for (int run = 0; run < 3; ++run)
                EXPECT_EQ(run_once(id, "blank", "the same bytes", {}, archive ? &*archive : nullptr).name, "blank")
                    << ::testing::PrintToString(id) << with_archive;
            EXPECT_EQ(files(), (std::map<std::string, std::string>{{"blank.mp4", "the same bytes"}}))
                << ::testing::PrintToString(id) << with_archive;
        }
    }
}

// Before each record the index at the name is looked at again: removed, it is made anew from what
// this knows (its files as written); replaced by a copy of ours lacking records, it gets them
// back; each with one line. The videos' files are vouched for by a fresh reader afterwards.
TEST_F(FolderRuns, AnIndexRemovedOrReplacedIsMadeAnew)
{
    const auto replace = [](const std::string& index, const std::string& text) {
        const fs::path path = utf8_path(index);
        write_file(path.string() + ".copy", text);
        fs::rename(path.string() + ".copy", path);
    };
    struct Case {
        std::string what;
        std::function<void(const std::string& index)> done;
        std::string notice;  // a part of the line
    };
    const Case cases[] = {
        {"removed", [](const std::string& index) { fs::remove(utf8_path(index)); }, "不见了"},
        {"replaced by an empty one",
         [&](const std::string& index) { replace(index, std::string(FolderIndex::header) + "\n"); }, "被换掉了"},
        {"replaced by an older copy",
         [&](const std::string& index) {
             const std::string text = read_file(utf8_path(index));
             replace(index, text.substr(0, text.find('\n', text.find('\n') + 1) + 1));
         },
         "被换掉了"},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder());
        fs::create_directory(folder());
        const auto videos = std::make_shared<FolderVideos>(open_folder(in_root("f")));
        std::vector<std::string> notices;
        const auto save = [&](const std::string& id, const std::string& name) {
            std::vector<WholeVideo> whole;
            auto file = std::make_unique<VideoFile>(videos->folder(), videos->claim(name, id));
            file->write("bytes of " + name);
            file->close();
            whole.push_back({std::move(file), videos, id});
            const PlacedVideos placed = put_in_place(whole, nullptr);
            EXPECT_FALSE(placed.failure) << c.what;
            notices.insert(notices.end(), placed.videos[0].notices.begin(), placed.videos[0].notices.end());
        };
        save("1", "一");
        save("2", "二");
        c.done(index_path());
        save("3", "三");
        save("4", "四");

        ASSERT_EQ(notices.size(), 1u) << c.what << ::testing::PrintToString(notices);
        EXPECT_NE(notices[0].find(c.notice), std::string::npos) << notices[0];
        const FolderIndex index(open_folder(in_root("f")));
        const std::pair<const char*, const char*> saved[] = {{"1", "一"}, {"2", "二"}, {"3", "三"}, {"4", "四"}};
        for (const auto& [id, name] : saved)
            EXPECT_EQ(index.saved_name(id), std::optional<std::string>(name)) << c.what << " " << id;
    }
}

// Temporary files of writers that died while making the index are removed once the folder's lock
// is taken; those of writers still at work, and of this process, stay.
TEST_F(FolderRuns, TemporaryFilesOfDeadWritersAreRemoved)
{
    const std::string dead = ".vidkeep-index.4194305.1.new";  // past any Linux pid
    const std::string running_old = ".vidkeep-index.1.7.new";  // pid 1 runs, but the file is hours old
    const std::string running = ".vidkeep-index.1.8.new";
    const std::string own = ".vidkeep-index." + std::to_string(current_process_id()) + ".900.new";
    const std::string other = ".vidkeep-index.notes";
    for (const std::string& name : {dead, running_old, running, own, other})
        write_file(in_root("f/" + name), "vidkeep index 1\n");
    fs::last_write_time(folder() / running_old, fs::file_time_type::clock::now() - std::chrono::hours(3));

    run_once("1", "一", "bytes");

    const std::set<std::string> left = entries_of("f");
    EXPECT_FALSE(left.count(dead));
    EXPECT_FALSE(left.count(running_old));
    EXPECT_TRUE(left.count(running));
    EXPECT_TRUE(left.count(own));
    EXPECT_TRUE(left.count(other));
}

// What a run that skips saved videos asks: the name of the video's file only while it is the one
// vidkeep wrote.
TEST_F(FolderRuns, SavedNameIsGivenOnlyForTheFileAsWritten)
{
    run_once("1", "一", "bytes one");
    run_once("2", "二", "bytes two");
    run_once("3", "三", "bytes three");
    write_file(in_root("f/二.mp4"), "edited");
    fs::remove(utf8_path(in_root("f/三.mp4")));
    const auto videos = std::make_shared<FolderVideos>(open_folder(in_root("f")));

    EXPECT_EQ(videos->saved_name("1"), std::optional<std::string>("一"));
    EXPECT_EQ(videos->saved_name("2"), std::nullopt);
    EXPECT_EQ(videos->saved_name("3"), std::nullopt);
    EXPECT_EQ(videos->saved_name("4"), std::nullopt);
    EXPECT_EQ(videos->saved_name("1 "), std::nullopt);
}

// Stamps as file systems and copies keep them.
TEST(FileStamps, MatchTheFileAsWrittenOrItsCoarserCopy)
{
    constexpr std::int64_t t = 1767225600123456789;
    struct Case {
        FileStamp recorded, found;
        bool same;
    };
    const Case cases[] = {
        {{5, t}, {5, t}, true},
        {{5, t}, {6, t}, false},
        {{5, t}, {5, t + 1}, false},
        {{5, t}, {5, 1767225602000000000}, true},  // copied to FAT: rounded up to 2 s
        {{5, t}, {5, 1767225600120000000}, true},  // exFAT's hundredths
        {{5, t}, {5, 1767225604000000000}, false},  // past FAT's step
        {{5, 1767225602000000000}, {5, t}, false},  // a fine time is no rounded copy
    };
    for (const Case& c : cases)
        EXPECT_EQ(same_stamp(c.recorded, c.found), c.same) << c.recorded.modified << " " << c.found.modified;
}

}  // namespace
