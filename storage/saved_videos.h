#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/folder_index.h"
#include "storage/run_folder.h"

class DownloadArchive;
class VideoFile;

// The videos of one folder: which file holds which video (the folder's index, FolderIndex),
// and the names the runs of this process have given out in it. A file under a final name is
// only ever replaced by the video the index says it holds; a file vidkeep cannot vouch for is
// kept, and the new video takes the next free numbered name.
//
// There is one FolderVideos per folder in the process, shared by every run writing into it, so
// that two runs at once never give one name to two videos. It may be used by several threads.
class FolderVideos {
public:
    // The one for folder, made (and its index read) on the first call.
    static std::shared_ptr<FolderVideos> open(const RunFolder& folder);

    explicit FolderVideos(const RunFolder& folder);

    // The name, without ".mp4", of the file for the video of aweme_id that wants name (already
    // fitted): the index's name for that video if it has one; else name, or name(2), name(3) …,
    // the first that no other video has in the index or in a run of this process and, in a
    // folder with an index, that no file the index does not vouch for stands under. In a folder
    // without one, a file under the name is kept unless the video turns out to hold the same
    // bytes (see put_in_place). The same video asking again gets the same name, whatever name it
    // wants now (a list giving it another description); videos without an id are never the same
    // video. Names are compared by folded_name.
    std::string claim(const std::string& name, const std::string& aweme_id);

    // Whether a copy of the video of aweme_id saved before stands under name (without ".mp4"): the
    // index gives it the name and a file is there. Such a copy is replaced only by a whole video.
    bool holds_copy_of(const std::string& name, const std::string& aweme_id);

    const RunFolder& folder() const { return m_folder; }

private:
    friend struct Placing;

    RunFolder m_folder;
    std::mutex m_mutex;
    FolderIndex m_index;
    std::unordered_map<std::string, std::string> m_given;  // folded name → the id it was given to
    std::unordered_map<std::string, std::string> m_wanted;  // folded name given → the name wanted
    std::unordered_map<std::string, std::string> m_given_to;  // id → the name given to it last
    // Whether the folder had an index when its runs began: then it vouches for every file they
    // meet, and one it does not vouch for is somebody else's.
    const bool m_indexed;

    // How free name is for the video of aweme_id, with m_mutex held: the one rule of a claim and
    // of putting a whole video in place (whole set). Not free when a run of this process gave it
    // to another video (one given to this very video is free at once for a claim, and looked at
    // again when it is put in place, where the name claimed for it is its own whoever it was
    // given to), nor when the index says another video is under it. Free when the index says
    // this video is, else when no file stands under it or unknown_files_free; a file there that
    // holds whole's very bytes is same_bytes.
    enum class Free { no, yes, same_bytes };
    struct Whole {
        const VideoFile& file;
        const std::string& claimed;  // the name it was claimed under
    };
    Free free_for(const std::string& name, const std::string& aweme_id, bool unknown_files_free,
                  const Whole* whole = nullptr);
};

// A whole video, its file closed, to be put in place.
struct WholeVideo {
    std::unique_ptr<VideoFile> file;  // named as claimed
    std::shared_ptr<FolderVideos> videos;  // of the file's folder
    std::string aweme_id;  // "" for none
    bool adopted = false;  // settle_name found its bytes under the name already
};

// What became of one WholeVideo.
struct PlacedVideo {
    std::string name;  // the name it is saved under, without ".mp4"
    bool moved = false;  // a file vidkeep could not vouch for stood under the name claimed
    bool adopted = false;  // that file held the same bytes, and is the video's file now
    std::exception_ptr failure;  // the video could not be put in place (its file is gone)
};

struct PlacedVideos {
    std::vector<PlacedVideo> videos;  // one for each WholeVideo
    std::exception_ptr failure;  // a failure every later video would meet too, or none
};

// Puts whole videos in place, in order: each under the name claimed for it, unless a file that
// is not its own stands there by now (then under the next free number, or in that file if it
// holds the same bytes); the index records which file holds which video, then each file is
// flushed to the device and renamed, each folder flushed once, and last the archive records the
// ids. A crash at any point loses no video and records none that is not on the disk. A video
// that cannot be put in place is that video's failure (PlacedVideo::failure); a failure every
// later video would meet (the index or the archive cannot be written, a folder cannot be
// flushed, a full disk) is PlacedVideos::failure, a RunError with whole_run: the videos are all
// the same put in place wherever they still can be, and none is recorded in the archive.
PlacedVideos put_in_place(std::vector<WholeVideo>& videos, DownloadArchive* archive);

// Settles the name video is to be saved under, as put_in_place would, so that the run can tell
// at once where it goes: the one claimed, unless a file that is not its own stands there by now
// (then the next free number, or that file itself if it holds the same bytes). put_in_place
// looks again, and keeps to this name unless the folder has changed meanwhile.
PlacedVideo settle_name(WholeVideo& video);

// The line that says where a video went that did not get the name claimed for it.
std::string moved_line(const std::string& claimed, const std::string& name);
