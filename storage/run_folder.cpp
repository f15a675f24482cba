#include "storage/run_folder.h"

#include "service/run_error.h"
#include "storage/file_names.h"

#include <filesystem>
#include <system_error>

namespace {

[[noreturn]] void fail(const std::string& dirname, const std::string& reason)
{
    throw RunError("无法创建文件夹 \"" + shown_name(dirname) + "\"：" + reason);
}

}  // namespace

std::string create_folder(const std::string& dirname)
{
    namespace fs = std::filesystem;
    // The system call would end the name at the NUL and create a shorter path.
    if (dirname.find('\0') != std::string::npos)
        fail(dirname, "名字中含有空字符");

    fs::path path;
    try {
        path = utf8_path(dirname);
    } catch (const std::exception& error) {  // on Windows: text that is not UTF-8
        fail(dirname, error.what());
    }

    std::error_code error;
    const fs::file_status found = fs::status(path, error);
    if (fs::exists(found)) {
        if (!fs::is_directory(found))
            fail(dirname, "该路径已存在，但不是文件夹");
        return dirname;
    }

    // Only this last level: a missing base folder is a failure, not something to make here.
    fs::create_directory(path, error);
    // A run on another tab may have made the same folder a moment ago: that counts as success.
    std::error_code ignored;
    if (fs::is_directory(path, ignored))
        return dirname;
    fail(dirname, error ? error.message() : "该路径已存在，但不是文件夹");
}
