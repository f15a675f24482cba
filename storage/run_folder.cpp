/*
 * Turns folder names into open folders held by a descriptor, and failures into RunError texts that
 * name the folder. Names are checked before the system sees them, and create_folder ends in
 * open_folder, so a folder just made and one found are held alike. Each RunFolder owns its
 * descriptor and closes it when destroyed; another hold needs duplicate. base_folder_fault opens
 * nothing: it looks at the base folder after a failure to say whether the cause lies there.
 */
#include "storage/run_folder.h"

#include "service/run_error.h"
#include "storage/file_names.h"
#include "storage/system_files.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace {

[[noreturn]] void fail(std::string_view doing, const std::string& dirname, const std::string& reason, int error = 0)
{
    RunError failure(std::string(doing) + " \"" + shown_name(dirname) + "\"：" + reason);
    failure.system_error = error;
    throw failure;
}

// errno's value for error, where it has one.
int errno_of(const std::error_code& error)
{
    // An error code may carry the platform's own number; only its generic condition compares with
    // errno's values. A code without one gives 0, meaning no errno known.
    const std::error_condition condition = error.default_error_condition();
    return condition.category() == std::generic_category() ? condition.value() : 0;
}

// The path of dirname; a name the file system would read otherwise than meant throws RunError.
std::filesystem::path checked_path(std::string_view doing, const std::string& dirname)
{
    // The system call would end the name at the NUL and use a shorter path.
    if (dirname.find('\0') != std::string::npos)
        fail(doing, dirname, "名字中含有空字符");
    // The conversion's own exception is turned into a RunError, so callers have one type to catch.
    try {
        return utf8_path(dirname);
    } catch (const std::exception& error) {  // on Windows: text that is not UTF-8
        fail(doing, dirname, error.what());
    }
}

constexpr std::string_view opening = "无法打开文件夹";
constexpr std::string_view creating = "无法创建文件夹";

}  // namespace

RunFolder::RunFolder(std::string path, int descriptor) : m_path(std::move(path)), m_descriptor(descriptor) {}

RunFolder::~RunFolder()
{
    close_folder_descriptor(m_descriptor);
}

// The source is left with -1, so the descriptor has one owner and is not closed twice.
RunFolder::RunFolder(RunFolder&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

RunFolder& RunFolder::operator=(RunFolder&& other) noexcept
{
    if (this != &other) {
        // Moving into old empties this object first, and old closes its descriptor at the end of
        // the block. Without the self-check, a folder assigned to itself would be closed.
        RunFolder old(std::move(*this));  // closes the folder held until now
        m_path = std::move(other.m_path);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

RunFolder RunFolder::duplicate() const
{
    const std::optional<int> copy = duplicate_folder_descriptor(m_descriptor);
    if (!copy) {
        // Kept at once, as the calls that build the message may change errno.
        const int error = errno;
        fail(opening, m_path, errno_text(error), error);
    }
    return RunFolder(m_path, *copy);
}

void RunFolder::sync() const
{
    if (!sync_folder_descriptor(m_descriptor))
        throw RunError("无法写入文件夹 \"" + shown_name(m_path) + "\"：" + errno_text(errno));
}

RunFolder open_folder(const std::string& dirname)
{
    const std::filesystem::path path = checked_path(opening, dirname);
    std::string why;
    errno = 0;  // Windows's check sets none
    const std::optional<int> descriptor = open_folder_descriptor(path, why);
    if (!descriptor)
        fail(opening, dirname, why, errno);
    return RunFolder(dirname, *descriptor);
}

RunFolder open_subfolder(const RunFolder& parent, const std::string& name)
{
    const std::string path = parent.path() + "/" + name;
    // Lets through one plain entry name only: "..", "a/b" or an empty name could lead to a folder
    // other than a child of parent. The backslash is refused on every system, not just where it
    // separates.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        fail(opening, path, "不是一个文件夹的名字");
    checked_path(opening, path);
    const FolderEntry entry = folder_entry(parent, name, path);
    // Checked on the entry itself before opening, which gives a link its own message instead of a
    // general failure to open.
    if (is_link_entry(entry))
        fail(opening, path, "是一个链接，不是文件夹");
    std::string why;
    const std::optional<int> descriptor = open_subfolder_descriptor(entry, why);
    if (!descriptor)
        fail(opening, path, why);
    return RunFolder(path, *descriptor);
}

RunFolder create_folder(const std::string& dirname)
{
    namespace fs = std::filesystem;
    const fs::path path = system_path(checked_path(creating, dirname));

    std::error_code error;
    // status follows links, so a link to an existing folder counts as that folder and is opened.
    const fs::file_status found = fs::status(path, error);
    if (fs::exists(found)) {
        if (!fs::is_directory(found))
            fail(creating, dirname, "该路径已存在，但不是文件夹");
        return open_folder(dirname);
    }

    // Only this last level: a missing base folder is a failure, not something to make here.
    fs::create_directory(path, error);
    // A run on another tab may have made the same folder a moment ago: that counts as success.
    std::error_code ignored;
    // The state on disk decides, not what create_directory returned. Its result goes to a separate
    // code, so the creation's error is still there for the message below.
    if (fs::is_directory(path, ignored))
        return open_folder(dirname);
    fail(creating, dirname, error ? error_code_words(error) : "该路径已存在，但不是文件夹", errno_of(error));
}

std::optional<RunError> base_folder_fault(const std::string& folder_name, int error)
{
    namespace fs = std::filesystem;
    // Such a name was refused for itself, which tells nothing about the base folder; the same goes
    // for one that cannot be converted below.
    if (folder_name.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path path;
    try {
        path = utf8_path(folder_name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string shown = "保存文件夹 \"" + shown_name(folder_name) + "\"";
    std::error_code ignored;
    // What stands at the path is judged before the error value, as a missing folder or a file in
    // the way explains the failure by itself. If the status cannot be determined (type none), the
    // checks below all pass and error decides.
    const fs::file_status found = fs::status(path, ignored);
    if (found.type() == fs::file_type::not_found)
        return advised(RunError(shown + " 不存在"), Advice::create_base_folder);
    if (fs::is_regular_file(found))
        return advised(RunError(shown + " 不是文件夹，而是一个文件"), Advice::choose_base_folder);
    if (fs::exists(found) && !fs::is_directory(found))
        return advised(RunError(shown + " 不是文件夹"), Advice::choose_base_folder);
    const Advice advice = file_advice(error);
    // The folder exists and error calls for no advice, so the caller's own failure stands.
    if (advice == Advice::none)
        return std::nullopt;
    RunError fault = advised(RunError(shown + " 不能写入：" + errno_text(error)), advice);
    fault.system_error = error;
    // A full disk would fail the later videos too, so it alone is marked as concerning the whole
    // run.
    fault.whole_run = advice == Advice::free_disk;
    return fault;
}
