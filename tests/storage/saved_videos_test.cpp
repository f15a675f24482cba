// Which file holds which video: the folder's index, the names given out, and putting whole
// videos in place without ever replacing another video's file.

#include "storage/saved_videos.h"

#include <chrono>
#include <functional>
#include <thread>

#include "service/run_error.h"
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
// are put in place and recorded.
TEST_F(SavedVideos, AVideoThatCannotBePutInPlaceFailsAlone)
{
    const auto videos = std::make_shared<FolderVideos>(open_folder(root()));
    DownloadArchive archive(in_root("archive.txt"));
    std::vector<WholeVideo> whole;
    for (const std::string id : {"1", "2", "3"})
        whole.push_back(this->whole(videos, videos->claim("v" + id, id), id, "bytes " + id));
    std::filesystem::remove(utf8_path(in_root("v2.mp4.part")));

    const PlacedVideos placed = put_in_place(whole, &archive);

    EXPECT_FALSE(placed.failure);
    EXPECT_FALSE(placed.videos[0].failure);
    EXPECT_TRUE(placed.videos[1].failure);
    EXPECT_FALSE(placed.videos[2].failure);
    EXPECT_EQ(read_file(in_root("v1.mp4")), "bytes 1");
    EXPECT_EQ(read_file(in_root("v3.mp4")), "bytes 3");
    EXPECT_FALSE(exists(in_root("v2.mp4")));
    EXPECT_TRUE(archive.contains("1"));
    EXPECT_FALSE(archive.contains("2"));
    EXPECT_TRUE(archive.contains("3"));
}

}  // namespace
