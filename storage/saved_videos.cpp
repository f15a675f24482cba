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

FolderVideos::FolderVideos(const RunFolder& folder)
    : m_folder(folder.duplicate()),
      m_index(m_folder),
      m_indexed(m_index.found())
{
}

FolderVideos::Free FolderVideos::free_for(const std::string& name, const std::string& aweme_id, bool unknown_files_free,
                                          const Whole* whole)
{
    if (const auto given = m_given.find(folded_name(name));
        given != m_given.end() && (whole == nullptr || name != whole->claimed)) {
        if (aweme_id.empty() || given->second != aweme_id)
            return Free::no;
        if (whole == nullptr)
            return Free::yes;  // the same video asking again
    }
    const std::string owner = m_index.owner_of(name);
    if (!owner.empty())
        return owner == aweme_id ? Free::yes : Free::no;  // its own file, replaced once it is whole
    const std::string file_name = name + std::string(extension);
    if (unknown_files_free || !entry_exists(m_folder, file_name))
        return Free::yes;
    if (whole != nullptr && same_bytes(m_folder, whole->file.part_name(), file_name))
        return Free::same_bytes;
    return Free::no;
}

std::string FolderVideos::claim(const std::string& name, const std::string& aweme_id)
{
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
    for (long number = 2; free_for(given, aweme_id, unknown_files_free) == Free::no; ++number)
        given = numbered_video_name(name, number);
    const std::string folded = folded_name(given);
    m_given.insert_or_assign(folded, aweme_id);
    m_wanted.try_emplace(folded, name);
    if (!aweme_id.empty())
        m_given_to.insert_or_assign(aweme_id, given);
    return given;
}

bool FolderVideos::holds_copy_of(const std::string& name, const std::string& aweme_id)
{
    std::lock_guard lock(m_mutex);
    m_index.refresh();
    return !aweme_id.empty() && m_index.owner_of(name) == aweme_id &&
           entry_exists(m_folder, name + std::string(extension));
}

std::string moved_line(const std::string& claimed, const std::string& name)
{
    return "已有同名的其他文件，视频[" + claimed + "]保存为：" + name + std::string(extension);
}

// The steps of put_in_place that need FolderVideos' own members.
struct Placing {
    // The name video is to be saved under, with m_mutex held: the one claimed, unless a file that
    // is not its own stands there by now.
    static PlacedVideo decide(FolderVideos& videos, VideoFile& file, const std::string& aweme_id)
    {
        videos.m_index.refresh();  // what other processes recorded meanwhile
        PlacedVideo placed;
        const std::string claimed = file.file_name().substr(0, file.file_name().size() - extension.size());
        const std::string folded = folded_name(claimed);
        const auto wanted = videos.m_wanted.find(folded);
        const std::string base = wanted != videos.m_wanted.end() ? wanted->second : claimed;
        std::string name = claimed;
        const FolderVideos::Whole whole{file, claimed};
        for (long number = 2;; ++number) {
            const FolderVideos::Free free = videos.free_for(name, aweme_id, false, &whole);
            if (free == FolderVideos::Free::same_bytes)
                placed.adopted = true;
            if (free != FolderVideos::Free::no)
                break;
            name = numbered_video_name(base, number);
        }
        placed.name = name;
        placed.moved = name != claimed;
        if (placed.moved) {
            videos.m_given.insert_or_assign(folded_name(name), aweme_id);
            if (!aweme_id.empty())
                videos.m_given_to.insert_or_assign(aweme_id, name);
            file.rename_as(name);
        }
        return placed;
    }

    static void record(FolderVideos& videos, const std::vector<std::pair<std::string, std::string>>& records)
    {
        videos.m_index.add(records);
    }

    static std::mutex& mutex(FolderVideos& videos) { return videos.m_mutex; }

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
    PlacedVideo placed = Placing::decide(*video.videos, *video.file, video.aweme_id);
    video.adopted = placed.adopted;
    return placed;
}

PlacedVideos put_in_place(std::vector<WholeVideo>& videos, DownloadArchive* archive)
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
        std::vector<std::pair<std::string, std::string>> records;
        for (std::size_t i = 0; i < videos.size(); ++i) {
            if (videos[i].videos.get() != folder)
                continue;
            if (videos[i].adopted) {
                const std::string& file_name = videos[i].file->file_name();
                placed[i].name = file_name.substr(0, file_name.size() - extension.size());
                placed[i].adopted = true;
            } else {
                placed[i] = Placing::decide(*folder, *videos[i].file, videos[i].aweme_id);
            }
            if (!videos[i].aweme_id.empty())
                records.emplace_back(videos[i].aweme_id, placed[i].name);
        }
        try {
            Placing::record(*folder, records);
        } catch (...) {
            note();
        }
        for (std::size_t i = 0; i < videos.size(); ++i) {
            if (videos[i].videos.get() != folder)
                continue;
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
        if (placed[i].failure || videos[i].aweme_id.empty())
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
