#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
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

    explicit FolderVideos(const RunFolder& folder, IndexLimits limits = {});

    // The name, without ".mp4", of the file for the video of aweme_id that wants name (already
    // fitted): the index's name for that video if it has one; else name, or name(2), name(3) …,
    // the first that no other video has in the index or in a run of this process and, in a
    // folder with an index, that no file the index does not vouch for stands under. In a folder
    // without one, a file under the name is kept unless the video turns out to hold the same
    // bytes (see put_in_place). The same video asking again gets the same name, whatever name it
    // wants now (a list giving it another description); videos without an id are never the same
    // video, and an id the index cannot hold (FolderIndex::holds_id: a blank inside, 300 digits)
    // is no id. Names are compared by folded_name.
    std::string claim(const std::string& name, const std::string& aweme_id);

    // Whether a copy of the video of aweme_id saved before stands under name (without ".mp4"): the
    // index gives it the name and a file is there, still as recorded or not. Such a copy is
    // replaced only by a whole video.
    bool holds_copy_of(const std::string& name, const std::string& aweme_id);

    // The name, without ".mp4", of the file that holds the video of aweme_id as vidkeep wrote it
    // (in any run, in any process): the index's name for it, only while the file under it is
    // still the one recorded (the same size and modification time); nothing for a video the
    // index does not know, or whose file is gone, edited or replaced since.
    std::optional<std::string> saved_name(const std::string& aweme_id);
    // Whether the folder holds the video of aweme_id as a run saved it (saved_name has one): what
    // skipping the videos a folder holds asks, and nothing else.
    bool holds_saved(const std::string& aweme_id) { return saved_name(aweme_id).has_value(); }

    const RunFolder& folder() const { return m_folder; }

    // aweme_id, or "" for an id the index and the archive cannot hold.
    static std::string usable_id(const std::string& aweme_id);

private:
    friend struct Placing;

    // Who put a video under a name in this process: its id, and its file while being placed;
    // whether that was decided under the folder's lock, or only settled before it (settle_name,
    // on what the index said then, to be decided again under the lock).
    struct Placer {
        std::string id;
        const void* file = nullptr;
        bool locked = false;
    };

    RunFolder m_folder;
    std::mutex m_mutex;
    FolderIndex m_index;
    std::unordered_map<std::string, std::string> m_given;  // folded name → the id it was given to
    std::unordered_map<std::string, std::string> m_wanted;  // folded name given → the name wanted
    std::unordered_map<std::string, std::string> m_given_to;  // id → the name given to it last
    std::unordered_map<std::string, Placer> m_placed;  // folded name → who was put (or found) there
    // Whether the folder had an index when its runs began: then it vouches for every file they
    // meet, and one it does not vouch for is somebody else's.
    const bool m_indexed;

    // Whether a claim may give name to the video of aweme_id, with m_mutex held. Not when a run
    // of this process gave it to another video (one given to this very video is free at once),
    // nor when the index says another video is under it. Free when the index gives it to this
    // video (its bytes tell, once whole, whether the file there is its own), else when no file
    // stands under it or unknown_files_free.
    bool free_to_claim(const std::string& name, const std::string& aweme_id, bool unknown_files_free) const;
    // Whether another video than aweme_id's (whose file is file) was put under name in this process;
    // with settled_too, also one only settled there before the folder's lock, its file not yet
    // in place.
    bool placed_by_other(const std::string& name, const std::string& aweme_id, const void* file,
                         bool settled_too = true) const;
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
    bool moved = false;  // not under the name claimed: a file vidkeep could not vouch for stood there
    bool adopted = false;  // a file under name held its very bytes (or was recorded for it by
        // another process meanwhile), and is the video's file now
    std::exception_ptr failure;  // the video could not be put in place (its file is gone)
    bool given_up = false;  // not put in place: the run ends at a video before it (its file is gone)
    std::vector<std::string> notices;  // lines about the folder's index, told before this video's
};

struct PlacedVideos {
    std::vector<PlacedVideo> videos;  // one for each WholeVideo
    std::exception_ptr failure;  // a failure every later video would meet too, or none
};

// Puts whole videos in place, in order, each decided under the folder's lock (so that what another
// process recorded meanwhile counts): a video the index has found a file for since its claim
// (another process saved it) takes that file; one whose bytes stand already under a name of its
// caption's numbering (saved before the index, or its own file unchanged) takes that file; else
// it goes under the name claimed for it, unless a file that is not its own stands there by now
// (then under the next free number); the index records which file holds which video, with the
// file's stamp, then each file is
// flushed to the device and renamed, each folder flushed once, and last the archive records the
// ids. A crash at any point loses no video and records none that is not on the disk. A video
// that cannot be put in place is that video's failure (PlacedVideo::failure); a failure every
// later video would meet (the index or the archive cannot be written, a folder cannot be
// flushed, a full disk) is PlacedVideos::failure, a RunError with whole_run: the videos are all
// the same put in place wherever they still can be, and none is recorded in the archive.
// stop_at_failure: the failure of one video ends the run, so the videos after it in a folder are
// not renamed (given_up) nor recorded in the archive.
PlacedVideos put_in_place(std::vector<WholeVideo>& videos, DownloadArchive* archive, bool stop_at_failure = false);

// Settles the name video is to be saved under, as put_in_place would, so that the run can tell
// at once where it goes: the one claimed, unless a file that is not its own stands there by now
// (then the next free number, or that file itself if it holds the same bytes). put_in_place
// looks again, and keeps to this name unless the folder has changed meanwhile.
PlacedVideo settle_name(WholeVideo& video);

// The line that says where a video went that did not get the name claimed for it.
std::string moved_line(const std::string& claimed, const std::string& name);
// The line for placed (moved) that was claimed as claimed: moved_line, or for a video that took a
// file holding it already, the line saying so.
std::string moved_line(const std::string& claimed, const PlacedVideo& placed);
