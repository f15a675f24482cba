/*
 * Keeps the account record in a folder in step with the run that saves there. The constructor
 * carries over the last whole run of the same account and writes only if something differs;
 * ended_whole then replaces that run with the one just finished. Neither writes when m_writable is
 * false. The folder is held by reference, so it must outlive the object.
 */
#include "modes/account_record.h"

#include <ctime>

#include "modes/time_points.h"

AccountRecord::AccountRecord(const RunFolder& folder, LibraryRecord::Kind kind, std::string id, std::string name,
                             std::string title)
    : m_folder(folder)
{
    m_record.kind = kind;
    m_record.id = std::move(id);
    m_record.folder = folder_own_name(folder);
    m_record.name = std::move(name);
    m_record.title = std::move(title);
    m_writable = library_id(m_record.id) && !m_record.folder.empty();
    if (!m_writable)
        return;
    const RecordRead before = read_library_record(folder);
    // Names are not compared: an account that was renamed keeps its last whole run, another
    // account's is dropped.
    if (before.state == RecordRead::State::read && before.record.kind == kind && before.record.id == m_record.id)
        m_record.last_whole = before.record.last_whole;
    if (before.state != RecordRead::State::read || before.record != m_record)
        write_library_record(folder, m_record);
}

void AccountRecord::ended_whole(const Settings& settings, std::optional<MonthSpan> months)
{
    if (!m_writable)
        return;
    LibraryRecord::WholeRun whole;
    whole.ended = settings.fixed_now ? *settings.fixed_now : static_cast<std::int64_t>(std::time(nullptr));
    try {
        whole.ended_month = current_month(settings);
    } catch (const std::exception&) {
        return;  // no local time to tell the month by: the record keeps the last run it knew
    }
    if (months) {
        whole.from = months->first;
        whole.to = months->last;
    }
    m_record.last_whole = whole;
    write_library_record(m_folder, m_record);
}

std::string folder_own_name(const RunFolder& folder)
{
    const std::string& path = folder.path();
    const std::size_t slash = path.find_last_of('/');
    // "/videos/anna" gives "anna"; a path ending in a slash gives "", which makes the record
    // unwritable.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
