#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/settings.h"
#include "storage/run_folder.h"

// Where a folder of a user or collection run came from: the account it holds, so that the base
// folder's accounts can be brought up to date without their share messages. It lives in the folder
// itself, beside the index, as a small hidden file that any copy of the folder keeps:
//
//     <folder>/.vidkeep-library      (hidden on Windows as well)
//     vidkeep library 1               the first line: the file is ours
//     kind<TAB>user                   user or collection
//     id<TAB>MS4wLjABAAAA…            the sec_uid, or the collection's id
//     folder<TAB>张三                  the folder's own name when the record was written
//     name<TAB>张三                    the nickname; for a collection its author's
//     title<TAB>搞笑类合集              a collection's name
//     ended<TAB>1798761600            the last run that ended whole: when (seconds since the epoch),
//     ended_month<TAB>2027-01         in which local month,
//     from<TAB>2018-01                and which months it asked for (a user's)
//     to<TAB>2027-01
//
// Values are written with "\\", "\t", "\n" and "\r" escaped, so a name from the service never
// makes a line of its own. Unknown keys are read past. The whole file is replaced at once (written
// under another name, then renamed), so a reader sees the old record or the new one.
struct LibraryRecord {
    enum class Kind { user, collection };
    struct WholeRun {
        std::int64_t ended = 0;  // seconds since the epoch
        YearMonth ended_month;  // local
        std::optional<YearMonth> from;  // a user run's months
        std::optional<YearMonth> to;

        bool operator==(const WholeRun&) const = default;
    };

    Kind kind = Kind::user;
    std::string id;  // see library_id
    std::string folder;
    std::string name;  // nickname, or the collection's author
    std::string title;  // the collection's name; "" for a user
    std::optional<WholeRun> last_whole;

    bool operator==(const LibraryRecord&) const = default;
};

inline constexpr std::string_view library_file_name = ".vidkeep-library";
inline constexpr std::string_view library_header = "vidkeep library 1";
// A record is a few hundred bytes: a larger file is not ours, and is not read.
inline constexpr std::uint64_t max_library_bytes = 16 * 1024;

// An id a record may hold: 1 to 200 ASCII letters, digits, "_" and "-", the alphabet of the
// service's sec_uid and collection ids.
bool library_id(std::string_view id);

struct RecordRead {
    enum class State { missing, damaged, read };
    State state = State::missing;
    LibraryRecord record;  // for read
    std::string problem;  // for damaged: why, in a few words
};

// The record's text, and the record a text holds (damaged with its problem when it holds none).
std::string library_record_text(const LibraryRecord& record);
RecordRead parse_library_record(std::string_view text);

// The folder's record; never throws. A link, a folder or anything but a regular file under the
// name, and one larger than max_library_bytes, is damaged.
RecordRead read_library_record(const RunFolder& folder);

// Replaces the folder's record with record. False when it could not be written (a read-only
// folder, a full disk): the folder then keeps the record it had.
bool write_library_record(const RunFolder& folder, const LibraryRecord& record);

// A folder of the base folder as the library sees it.
struct LibraryFolder {
    std::string name;  // its own name in the base folder
    bool link = false;  // a link (a junction on Windows) to a folder: never followed
    RecordRead read;  // missing: a folder of an older vidkeep, with an index but no record
    std::uint64_t videos = 0;  // ".mp4" files in it, when counted
};

struct LibraryListing {
    std::vector<LibraryFolder> folders;  // by name
    std::size_t left_out = 0;  // folders past max_library_folders, not listed
};

// The most folders a listing holds; those past it are counted, not listed. With the names of
// each record cut to max_listed_name_bytes, a listing stays within some 60 MiB however hostile
// the base folder.
inline constexpr std::size_t max_library_folders = 20000;
inline constexpr std::size_t max_listed_name_bytes = 1024;

// The folders of base that are the library's: those with a record (a damaged one too), those
// with an index but no record, and links standing for folders. Others (folders vidkeep never
// saved into, files) are not listed. With count_videos, each folder's ".mp4" files are counted.
// Reads nothing but each folder's entries and its record; follows no link. The names and title
// of a record are cut to max_listed_name_bytes (a run writes them anew). Throws RunError when
// base cannot be listed.
LibraryListing list_library(const RunFolder& base, bool count_videos);
