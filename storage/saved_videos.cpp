#include "storage/saved_videos.h"

#include <algorithm>
#include <map>
#include <utility>

#include "service/run_error.h"
#include "storage/download_archive.h"
#include "storage/file_names.h"
#include "storage/system_files.h"
#include "storage/video_file.h"

namespace {

constexpr std::string_view extension = ".mp4";

struct Folders {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<FolderVideos>> open;
};

}  // namespace

std::shared_ptr<FolderVideos> FolderVideos::open(const RunFolder& folder)
{
    // Never destroyed: runs may still be at work when the process ends.
    static Folders& folders = *new Folders;
    // One FolderVideos for each folder, however many paths lead to it.
    const std::string key = folder_identity(folder);
    std::lock_guard lock(folders.mutex);
    std::erase_if(folders.open, [](const auto& entry) { return entry.second.expired(); });
    if (auto known = folders.open[key].lock())
        return known;
    auto made = std::make_shared<FolderVideos>(folder);
    folders.open[key] = made;
    return made;
}

FolderVideos::FolderVideos(const RunFolder& folder, IndexLimits limits)
    : m_folder(folder.duplicate()),
      m_index(m_folder, limits),
      m_indexed(m_index.found())
{
}

std::string FolderVideos::usable_id(const std::string& aweme_id)
{
    return FolderIndex::holds_id(aweme_id) ? aweme_id : std::string();
}

bool FolderVideos::placed_by_other(const std::string& name, const std::string& aweme_id, const void* file,
                                   bool settled_too) const
{
    const auto placed = m_placed.find(folded_name(name));
    if (placed == m_placed.end())
        return false;
    if (!settled_too && placed->second.file != nullptr && !placed->second.locked)
        return false;
    const bool same_video =
        (file != nullptr && placed->second.file == file) || (!aweme_id.empty() && placed->second.id == aweme_id);
    return !same_video;
}

bool FolderVideos::free_to_claim(const std::string& name, const std::string& aweme_id, bool unknown_files_free) const
{
    if (const auto given = m_given.find(folded_name(name)); given != m_given.end())
        return !aweme_id.empty() && given->second == aweme_id;  // the same video asking again
    if (placed_by_other(name, aweme_id, nullptr))
        return false;
    const std::string file_name = name + std::string(extension);
    const bool standing = entry_exists(m_folder, file_name);
    // Only a file can be a video's: anything else under the name (a folder, a link, a FIFO) is
    // kept, whatever the index says.
    if (standing && !regular_file_at(m_folder, file_name))
        return false;
    const std::string owner = m_index.owner_of(name);
    if (!owner.empty())
        return owner == aweme_id;  // its own name: its bytes tell, once whole, whether the file is its own
    return unknown_files_free || !standing;
}

std::string FolderVideos::claim(const std::string& name, const std::string& wanted_id)
{
    const std::string aweme_id = usable_id(wanted_id);
    std::lock_guard lock(m_mutex);
    if (const auto before = aweme_id.empty() ? m_given_to.end() : m_given_to.find(aweme_id);
        before != m_given_to.end()) {
        const auto holder = m_given.find(folded_name(before->second));
        if (holder != m_given.end() && holder->second == aweme_id)
            return before->second;  // listed again, maybe under another name: the file is the one
    }
    m_index.refresh();
    std::string given = name;
    if (const auto known = aweme_id.empty() ? std::nullopt : m_index.name_of(aweme_id); known) {
        const auto taken = m_given.find(folded_name(*known));
        if (taken == m_given.end() || taken->second == aweme_id)
            given = *known;
    }
    // Where no index vouches for the folder's files, a file under the name may be this very video
    // saved before: that is found out once its bytes are here.
    const bool unknown_files_free = !m_indexed || aweme_id.empty();
    for (long number = 2; !free_to_claim(given, aweme_id, unknown_files_free); ++number)
        given = numbered_video_name(name, number);
    const std::string folded = folded_name(given);
    m_given.insert_or_assign(folded, aweme_id);
    m_wanted.try_emplace(folded, name);
    if (!aweme_id.empty())
        m_given_to.insert_or_assign(aweme_id, given);
    return given;
}

bool FolderVideos::holds_copy_of(const std::string& name, const std::string& wanted_id)
{
    const std::string aweme_id = usable_id(wanted_id);
    if (aweme_id.empty())
        return false;
    std::lock_guard lock(m_mutex);
    m_index.refresh();
    return m_index.owner_of(name) == aweme_id && entry_exists(m_folder, name + std::string(extension));
}

std::optional<std::string> FolderVideos::saved_name(const std::string& aweme_id)
{
    if (usable_id(aweme_id).empty())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    m_index.refresh();
    return m_index.saved_name(aweme_id);
}

std::string moved_line(const std::string& claimed, const std::string& name)
{
    return "已有同名的其他文件，视频[" + claimed + "]保存为：" + name + std::string(extension);
}

std::string moved_line(const std::string& claimed, const PlacedVideo& placed)
{
    if (placed.adopted)
        return "视频[" + claimed + "]已保存在 " + placed.name + std::string(extension) + " 中，不另存一份";
    return moved_line(claimed, placed.name);
}

// The steps of put_in_place that need FolderVideos' own members.
struct Placing {
    // The name video is to be saved under, with m_mutex held, and the folder's lock when locked
    // (it is put in place). Under the lock, a video of this process only settled before it does
    // not keep a file another process recorded or saved meanwhile from the video it holds: that
    // one recorded first, and the video settled is decided again, under another name.
    static PlacedVideo decide(FolderVideos& videos, VideoFile& file, const std::string& aweme_id, bool locked)
    {
        FolderIndex& index = videos.m_index;
        index.refresh();  // what other processes recorded meanwhile
        const std::string current = file.file_name().substr(0, file.file_name().size() - extension.size());
        const auto wanted = videos.m_wanted.find(folded_name(current));
        const std::string base = wanted != videos.m_wanted.end() ? wanted->second : current;
        std::erase_if(videos.m_placed, [&](const auto& placed) { return placed.second.file == &file; });

        PlacedVideo placed;
        const auto settle = [&](const std::string& name, bool adopted) {
            placed.name = name;
            placed.adopted = adopted;
            placed.moved = name != current;
            const std::string folded = folded_name(name);
            videos.m_placed.insert_or_assign(folded, FolderVideos::Placer{aweme_id, &file, locked});
            videos.m_given.insert_or_assign(folded, aweme_id);
            videos.m_wanted.try_emplace(folded, base);
            if (!aweme_id.empty())
                videos.m_given_to.insert_or_assign(aweme_id, name);
            // Adopted too: put in place later, it is decided again under the name it has now.
            if (placed.moved)
                file.rename_as(name);
            return placed;
        };
        const auto holds_it = [&](const std::string& name) {
            const std::optional<FileStamp> stamp =
                FolderIndex::stamp_of_file(videos.m_folder, name + std::string(extension));
            return stamp && stamp->size == file.size() &&
                   same_bytes(videos.m_folder, file.part_name(), name + std::string(extension));
        };

        // The file the index gives this video, standing as it was written: this process or
        // another saved it (another since the claim: the one that recorded first keeps it).
        if (const auto own = aweme_id.empty() ? std::nullopt : index.name_of(aweme_id);
            own && index.vouches(aweme_id, *own) && !videos.placed_by_other(*own, aweme_id, &file, !locked)) {
            if (*own != current)
                return settle(*own, true);
            return settle(current, holds_it(current));  // replaced by the new copy unless it is the same
        }
        // Its bytes under a name of its caption's numbering that no other video has: saved before
        // the index, or by a vidkeep before stamps, or its record lost.
        const auto adoptable = [&](const std::string& name) {
            const std::string owner = index.owner_of(name);
            return (owner.empty() || owner == aweme_id) && !videos.placed_by_other(name, aweme_id, &file, !locked) &&
                   holds_it(name);
        };
        if (adoptable(current))
            return settle(current, true);
        for (long number = 1; number < 100000; ++number) {
            const std::string name = number == 1 ? base : numbered_video_name(base, number);
            if (name == current)
                continue;
            if (!entry_exists(videos.m_folder, name + std::string(extension)))
                break;
            if (adoptable(name))
                return settle(name, true);
        }
        // Else the name claimed, or the first free number: no file stands there that is not the
        // video's own as written, no other video has it in the index or was put there.
        const auto free = [&](const std::string& name) {
            if (videos.placed_by_other(name, aweme_id, &file))
                return false;
            const std::string file_name = name + std::string(extension);
            if (entry_exists(videos.m_folder, file_name) && !regular_file_at(videos.m_folder, file_name))
                return false;  // only a file can be a video's: a folder, a link, a FIFO is kept
            const std::string owner = index.owner_of(name);
            if (!owner.empty() && owner != aweme_id)
                return false;
            if (!owner.empty() && index.vouches(aweme_id, name))
                return true;
            return !entry_exists(videos.m_folder, name + std::string(extension));
        };
        std::string name = current;
        for (long number = 2; !free(name); ++number)
            name = numbered_video_name(base, number);
        return settle(name, false);
    }

    static void record(FolderVideos& videos, const std::vector<IndexRecord>& records) { videos.m_index.add(records); }

    static std::vector<std::string> notices(FolderVideos& videos) { return videos.m_index.take_notices(); }

    // The video of file is in place under name, or given up: who put it there is its id alone from
    // now on, as another file may come to have the address of this one.
    static void placed(FolderVideos& videos, const std::string& name, const VideoFile* file)
    {
        const auto placer = videos.m_placed.find(folded_name(name));
        if (placer != videos.m_placed.end() && placer->second.file == file)
            placer->second.file = nullptr;
    }

    static std::mutex& mutex(FolderVideos& videos) { return videos.m_mutex; }

    static const RunFolder& folder(FolderVideos& videos) { return videos.m_folder; }

    // The folder's lock across processes, with m_mutex held.
    class IndexLock {
    public:
        explicit IndexLock(FolderVideos& videos) : m_index(videos.m_index) { m_index.lock(); }
        ~IndexLock() { m_index.unlock(); }
        IndexLock(const IndexLock&) = delete;
        IndexLock& operator=(const IndexLock&) = delete;

    private:
        FolderIndex& m_index;
    };
};

PlacedVideo settle_name(WholeVideo& video)
{
    std::lock_guard lock(Placing::mutex(*video.videos));
    PlacedVideo placed = Placing::decide(*video.videos, *video.file, FolderVideos::usable_id(video.aweme_id), false);
    video.adopted = placed.adopted;
    return placed;
}

PlacedVideos put_in_place(std::vector<WholeVideo>& videos, DownloadArchive* archive, bool stop_at_failure)
{
    PlacedVideos result;
    std::vector<PlacedVideo>& placed = result.videos;
    placed.resize(videos.size());
    // A failure that every later video would meet ends the run, but only after the whole videos
    // here are kept wherever that is still possible.
    const auto note = [&result] {
        if (!result.failure)
            result.failure = std::current_exception();
    };

    // Folder by folder, in the order first met, under the folder's lock, which other processes
    // saving there take too: the names are decided and recorded in the index (one write and
    // flush for the folder) before any file takes its name, so that a name on the disk is never
    // one the index does not vouch for; then the files take their names.
    std::vector<FolderVideos*> folders;
    for (const WholeVideo& video : videos)
        if (std::find(folders.begin(), folders.end(), video.videos.get()) == folders.end())
            folders.push_back(video.videos.get());
    std::vector<const RunFolder*> renamed_in;
    for (FolderVideos* folder : folders) {
        std::lock_guard lock(Placing::mutex(*folder));
        const Placing::IndexLock index_lock(*folder);
        std::vector<IndexRecord> records;
        std::size_t first = videos.size();
        for (std::size_t i = 0; i < videos.size(); ++i) {
            if (videos[i].videos.get() != folder)
                continue;
            first = std::min(first, i);
            // Decided again under the lock, adopted or not: what another process did since counts.
            const std::string aweme_id = FolderVideos::usable_id(videos[i].aweme_id);
            placed[i] = Placing::decide(*folder, *videos[i].file, aweme_id, true);
            if (aweme_id.empty())
                continue;
            const std::string file =
                placed[i].adopted ? placed[i].name + std::string(extension) : videos[i].file->part_name();
            records.push_back({aweme_id, placed[i].name, FolderIndex::stamp_of_file(Placing::folder(*folder), file)});
        }
        try {
            Placing::record(*folder, records);
        } catch (...) {
            note();
        }
        if (first < videos.size())
            placed[first].notices = Placing::notices(*folder);
        bool stopped = false;
        for (std::size_t i = 0; i < videos.size(); ++i) {
            if (videos[i].videos.get() != folder)
                continue;
            Placing::placed(*folder, placed[i].name, videos[i].file.get());
            if (stopped) {
                // Its record names no file of it: not vouched for, the name kept from others.
                placed[i].given_up = true;
                videos[i].file.reset();
                continue;
            }
            if (placed[i].adopted) {
                videos[i].file.reset();  // the same bytes stand under the name already
                continue;
            }
            try {
                videos[i].file->rename_in_place();
            } catch (const RunError& error) {
                placed[i].failure = std::current_exception();
                if (error.whole_run)
                    note();
                stopped = stop_at_failure;
                continue;
            }
            const RunFolder& renamed = videos[i].file->folder();
            if (std::none_of(renamed_in.begin(), renamed_in.end(),
                             [&](const RunFolder* other) { return other->path() == renamed.path(); }))
                renamed_in.push_back(&renamed);
        }
    }
    for (const RunFolder* folder : renamed_in) {
        try {
            folder->sync();
        } catch (RunError& error) {
            error.whole_run = true;
            note();
        }
    }
    if (archive == nullptr || result.failure)
        return result;  // a video is recorded only once its file and name are on the disk
    for (std::size_t i = 0; i < videos.size(); ++i) {
        if (placed[i].failure || placed[i].given_up || FolderVideos::usable_id(videos[i].aweme_id).empty())
            continue;
        try {
            archive->record(videos[i].aweme_id);
        } catch (RunError& error) {
            error.whole_run = true;  // no later video could be recorded either
            note();
            break;
        }
    }
    return result;
}
