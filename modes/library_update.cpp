/*
 * Brings the account folders of the base folder up to date, one after another. The folders are
 * listed, narrowed to the names asked for, and reduced to one folder for each account; each of
 * these then goes through the user or collection run with its own copy of the settings. One guard
 * surrounds the whole and another each account, so a failing account is counted and the next still
 * gets its turn. The counts gather in one UpdateSummary, which gives the last line and the
 * outcome.
 */
#include "modes/library_update.h"

#include <map>
#include <set>
#include <utility>

#include "modes/account_runs.h"
#include "modes/modes.h"
#include "modes/time_points.h"
#include "service/run_error.h"
#include "storage/file_names.h"
#include "storage/run_folder.h"

namespace {

std::string quoted(const std::string& name)
{
    return "「" + name + "」";
}

// Why a listed folder is not updated, or "" when it is.
std::string skip_reason(const LibraryFolder& folder)
{
    // Tested before the record, so a link is skipped whatever record it leads to.
    if (folder.link)
        return "这是一个链接，不会跟随它去别处";
    switch (folder.read.state) {
    case RecordRead::State::missing:
        return "没有账号记录（旧版 vidkeep 保存的文件夹：用它的分享链接再下载一次即可加入）";
    case RecordRead::State::damaged:
        return "账号记录已损坏（" + folder.read.problem + "）";
    case RecordRead::State::read:
        break;
    }
    // A folder that was copied or renamed still holds the record of the old name and is left
    // alone.
    if (folded_name(folder.read.record.folder) != folded_name(folder.name))
        return "账号记录写的是文件夹" + quoted(folder.read.record.folder) + "，不是这一个";
    return {};
}

using AccountKey = std::pair<LibraryRecord::Kind, std::string>;

// The folder the account's own run makes for the record's names.
std::string own_folder_name(const LibraryRecord& record)
{
    if (record.kind == LibraryRecord::Kind::user)
        return run_folder_name(clean_name(record.name));
    // Has to build the name just as save_episodes does for a new collection, or the choice between
    // two folders of one account goes wrong.
    return run_folder_name(clean_name(record.name) + "-" + clean_name(record.title));
}

}  // namespace

MonthRange update_months(const std::optional<LibraryRecord::WholeRun>& last, YearMonth current)
{
    MonthRange range;
    range.to_now = true;
    YearMonth first = default_first_month;
    if (last) {
        // Starts a month early, so the month before the last run is asked for again. A run that
        // ended in 2024-05 gives 2024-04; if it only asked up to 2024-01, the lines below move the
        // start back to 2024-02, so no month is left out.
        first = previous_month(last->ended_month);
        if (last->to && next_month(*last->to) < first)
            first = next_month(*last->to);
    }
    // Keeps the range from being empty when the record is ahead of the clock: a run ended in
    // 2024-08 gives 2024-07, which a current month of 2024-05 brings down to 2024-05.
    range.from = std::min(first, current);
    return range;
}

std::string update_heading(int number, int of, const LibraryRecord& record, const std::string& path)
{
    const std::string what = record.kind == LibraryRecord::Kind::user
                                 ? "用户" + quoted(record.name)
                                 : "合集" + quoted(record.name + "-" + record.title);
    return "=== 更新 " + std::to_string(number) + "/" + std::to_string(of) + "：" + what + "，保存在 " + path + " ===";
}

std::string update_summary_line(const UpdateSummary& summary)
{
    std::string line = summary.stopped ? "更新已停止：" : "更新结束：";
    line += "更新了" + std::to_string(summary.accounts) + "个账号，新下载" + std::to_string(summary.new_videos) +
            "个视频，失败" + std::to_string(summary.failed) + "个";
    if (summary.skipped > 0)
        line += "，跳过" + std::to_string(summary.skipped) + "个文件夹";
    return line;
}

UpdateSummary update_library(const Settings& settings, RunSink& sink, const std::vector<std::string>& names)
{
    // Done once, here: the account runs leave a stop request standing, which is how the loop below
    // learns of it.
    sink.clear_stop_request();
    UpdateSummary summary;
    // Catches what fails outside an account's run, such as a base folder that cannot be opened.
    const RunOutcome listed = guarded_run(sink, [&] {
        const RunFolder base = open_folder(settings.folder_name);
        LibraryListing listing = list_library(base, false);
        if (listing.left_out > 0)
            sink.print_log("基础文件夹里的文件夹太多，只更新前 " + std::to_string(max_library_folders) + " 个");
        std::vector<LibraryFolder> folders;
        if (names.empty()) {
            folders = std::move(listing.folders);
        } else {
            std::set<std::string> asked;
            for (const std::string& name : names) {
                if (!asked.insert(folded_name(name)).second)
                    continue;  // named twice: updated once
                const auto found = std::find_if(listing.folders.begin(), listing.folders.end(),
                                                [&](const LibraryFolder& f) { return f.name == name; });
                // A name without a folder is a failure of its own; the other names are still
                // updated.
                if (found == listing.folders.end()) {
                    sink.print_log(std::string(failure_prefix) + "基础文件夹里没有账号文件夹" + quoted(name));
                    ++summary.failed;
                    continue;
                }
                folders.push_back(std::move(*found));
            }
        }

        // One folder for each account: the one its own run makes for the names its record
        // gives, else the first.
        std::map<AccountKey, std::string> holder;
        for (const LibraryFolder& folder : folders) {
            if (!skip_reason(folder).empty())
                continue;
            const AccountKey key{folder.read.record.kind, folder.read.record.id};
            // Here first is true when this folder is the account's first. With "old" and then
            // "anna" recording one user named anna, "old" is entered first and "anna" takes its
            // place.
            const auto [held, first] = holder.try_emplace(key, folder.name);
            if (!first && own_folder_name(folder.read.record) == folder.name)
                held->second = folder.name;
        }

        // Counted ahead because each heading shows the total. The test must match the loop's
        // below, or the headings would not end at n/n.
        int to_update = 0;
        for (const LibraryFolder& folder : folders)
            if (skip_reason(folder).empty() && holder[{folder.read.record.kind, folder.read.record.id}] == folder.name)
                ++to_update;

        int number = 0;
        for (const LibraryFolder& folder : folders) {
            if (sink.stop_requested()) {
                summary.stopped = true;  // the last line says so
                break;
            }
            std::string why = skip_reason(folder);
            const LibraryRecord& record = folder.read.record;
            if (why.empty()) {
                const std::string& first = holder[{record.kind, record.id}];
                if (first != folder.name)
                    why = "与文件夹" + quoted(first) + "记录的是同一个账号";
            }
            if (!why.empty()) {
                sink.print_log("跳过文件夹" + quoted(folder.name) + "：" + why);
                ++summary.skipped;
                continue;
            }
            ++number;
            ++summary.accounts;
            RunOutcome outcome = RunOutcome::failed;
            long saved = 0;
            // The heading first, then the run's own lines; a folder gone since the listing is
            // that account's failure.
            const std::string path = base.path() + "/" + folder.name;
            sink.print_log(update_heading(number, to_update, record, path));
            // A guard of its own, so that a folder that cannot be opened or a month that cannot be
            // told fails this account only.
            outcome = guarded_run(sink, [&] {
                const RunFolder opened = open_subfolder(base, folder.name);
                // A copy, so the months worked out for one user do not carry over to the next.
                Settings account = settings;
                // The months overlap those of earlier runs, and a collection is listed from its
                // first page, so saved videos turn up again.
                account.options.skip_saved = true;
                const AccountTarget target{record.id, &opened};
                if (record.kind == LibraryRecord::Kind::collection)
                    return collection_update(account, sink, target, saved);
                // Months given by --from and --to win over those worked out from the record.
                if (!account.options.months.is_set())
                    account.options.months = update_months(record.last_whole, current_month(settings));
                return user_videos_update(account, sink, target, saved);
            });
            // Added before the outcome is looked at: videos saved by an account that then failed
            // count too.
            summary.new_videos += saved;
            if (outcome == RunOutcome::failed)
                ++summary.failed;
            // The test at the top of the loop would miss a stop during the last account.
            if (sink.stop_requested())
                summary.stopped = true;
        }
        // Says only that the loop came to its end; failed accounts are in summary.failed.
        return RunOutcome::succeeded;
    });
    if (listed == RunOutcome::failed)
        ++summary.failed;
    // Outside the guard, so the last line and ended come even when the base folder could not be
    // opened.
    sink.print_log(update_summary_line(summary));
    sink.ended(summary.outcome());
    return summary;
}
