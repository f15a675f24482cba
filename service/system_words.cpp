#include "service/system_words.h"

#include <curl/curl.h>

#include <cerrno>

namespace {

struct Words {
    int code;
    std::string_view name;
    std::string_view words;
};

// The errno values a run can meet on a file, a folder or a socket. Some systems lack a name or
// two (EDQUOT on Windows): those rows are left out there.
constexpr Words errno_table[] = {
    {ENOENT, "ENOENT", "没有这个文件或文件夹"},
    {ENOTDIR, "ENOTDIR", "路径中有一段不是文件夹"},
    {EISDIR, "EISDIR", "这是一个文件夹"},
    {EACCES, "EACCES", "没有权限"},
    {EPERM, "EPERM", "系统不允许这样做"},
    {EROFS, "EROFS", "磁盘是只读的"},
    {ENOSPC, "ENOSPC", "磁盘已满"},
#ifdef EDQUOT
    {EDQUOT, "EDQUOT", "磁盘配额已用完"},
#endif
    {EFBIG, "EFBIG", "文件太大，磁盘的文件系统放不下"},
    {EEXIST, "EEXIST", "已有同名的文件或文件夹"},
    {ENOTEMPTY, "ENOTEMPTY", "文件夹不是空的"},
    {ENAMETOOLONG, "ENAMETOOLONG", "名字太长"},
    {EINVAL, "EINVAL", "名字或参数无效"},
    {EILSEQ, "EILSEQ", "名字中有系统不接受的字符"},
    {EIO, "EIO", "磁盘读写出错"},
    {EMFILE, "EMFILE", "打开的文件太多"},
    {ENFILE, "ENFILE", "系统打开的文件太多"},
    {ENOMEM, "ENOMEM", "内存不足"},
    {EBUSY, "EBUSY", "文件或设备正被使用"},
#ifdef ETXTBSY
    {ETXTBSY, "ETXTBSY", "文件正被使用"},
#endif
#ifdef ELOOP
    {ELOOP, "ELOOP", "链接层层相连，太多了"},
#endif
    {EXDEV, "EXDEV", "不能跨磁盘改名"},
    {EWOULDBLOCK, "EWOULDBLOCK", "文件正被其他程序使用"},
    {EINTR, "EINTR", "操作被打断"},
    {EBADF, "EBADF", "文件已关闭"},
    {ECONNREFUSED, "ECONNREFUSED", "连接被拒绝"},
    {ECONNRESET, "ECONNRESET", "连接被对方重置"},
    {ETIMEDOUT, "ETIMEDOUT", "连接超时"},
    {ENETUNREACH, "ENETUNREACH", "网络不可用"},
    {EHOSTUNREACH, "EHOSTUNREACH", "无法到达对方主机"},
};

// The Windows errors of files and folders, by their numbers (winerror.h).
constexpr Words windows_table[] = {
    {2, "", "找不到文件"},
    {3, "", "找不到路径"},
    {5, "", "拒绝访问"},
    {19, "", "磁盘有写保护"},
    {32, "", "文件正被另一个程序使用"},
    {33, "", "文件的一部分被另一个程序锁定"},
    {39, "", "磁盘已满"},
    {80, "", "文件已存在"},
    {112, "", "磁盘空间不足"},
    {123, "", "文件名、文件夹名或卷标语法不正确"},
    {145, "", "文件夹不是空的"},
    {183, "", "已有同名的文件或文件夹"},
    {206, "", "文件名或路径太长"},
    {267, "", "名字无效，这不是文件夹"},
    {1392, "", "文件或文件夹已损坏，无法读取"},
};

template <std::size_t N>
const Words* find(const Words (&table)[N], int code)
{
    for (const Words& row : table)
        if (row.code == code)
            return &row;
    return nullptr;
}

bool says(std::string_view message, std::string_view part)
{
    return message.find(part) != std::string_view::npos;
}

// Why libcurl could not connect, from the system's reason at the end of its message.
std::string_view connect_words(std::string_view message, long os_error)
{
    switch (os_error) {
    case ECONNREFUSED:
        return "连接被拒绝";
    case ENETUNREACH:
        return "网络不可用";
    case EHOSTUNREACH:
        return "无法到达对方主机";
    case ETIMEDOUT:
        return "连接超时";
    default:
        break;
    }
    if (says(message, "Connection refused"))
        return "连接被拒绝";
    if (says(message, "Network is unreachable"))
        return "网络不可用";
    if (says(message, "No route to host"))
        return "无法到达对方主机";
    if (says(message, "timed out") || says(message, "Timeout"))
        return "连接超时";
    return "无法建立连接";
}

// Which fault of the server's certificate libcurl (OpenSSL) found.
std::string_view certificate_words(std::string_view message)
{
    if (says(message, "expired"))
        return "证书已过期";
    if (says(message, "not yet valid"))
        return "证书尚未生效";
    if (says(message, "self-signed") || says(message, "self signed") || says(message, "unable to get local issuer") ||
        says(message, "unknown ca") || says(message, "unable to get issuer"))
        return "证书不是受信任的机构签发的";
    if (says(message, "revoked"))
        return "证书已被吊销";
    if (says(message, "subject name") || says(message, "does not match") || says(message, "hostname mismatch"))
        return "证书与服务器的名字不符";
    return "证书无效";
}

std::string_view transfer_words(CURLcode code, std::string_view message, long os_error)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "不支持的协议或回复";
    case CURLE_URL_MALFORMAT:
        return "地址格式不对";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "找不到代理的地址（域名无法解析）";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "域名无法解析";
    case CURLE_COULDNT_CONNECT:
        return connect_words(message, os_error);
    case CURLE_WEIRD_SERVER_REPLY:
        return "回复的格式不对";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return "HTTP/2 协议出错";
    case CURLE_PARTIAL_FILE:
        return "数据没有传完";
    case CURLE_WRITE_ERROR:
        return "收到的数据无法存下";
    case CURLE_OUT_OF_MEMORY:
        return "内存不足";
    case CURLE_OPERATION_TIMEDOUT:
        return says(message, "onnect") ? "连接超时" : "等待回复超时";
    case CURLE_ABORTED_BY_CALLBACK:
        return "已中断";
    case CURLE_TOO_MANY_REDIRECTS:
        return "跳转次数超过上限";
    case CURLE_GOT_NOTHING:
        return "服务器没有回复任何数据";
    case CURLE_SEND_ERROR:
        return says(message, "reset") ? "连接被对方重置" : "发送数据失败";
    case CURLE_RECV_ERROR:
        return says(message, "reset") ? "连接被对方重置" : "接收数据失败";
    case CURLE_SSL_CONNECT_ERROR:
        return "安全连接（TLS）握手失败";
    case CURLE_PEER_FAILED_VERIFICATION:
        return certificate_words(message);
    case CURLE_SSL_CACERT_BADFILE:
        return "无法读取受信任机构的证书文件";
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return "安全连接的设置有问题";
    case CURLE_BAD_CONTENT_ENCODING:
        return "无法解开服务器发来的压缩数据";
    case CURLE_FILESIZE_EXCEEDED:
        return "数据超过大小上限";
    case CURLE_PROXY:
        return "代理握手失败";
    default:
        return "网络出错";
    }
}

}  // namespace

std::string errno_words(int error)
{
    if (error == 0)
        return "未知错误";
    if (const Words* row = find(errno_table, error))
        return std::string(row->words) + "（" + std::string(row->name) + "）";
    return "系统错误（errno " + std::to_string(error) + "）";
}

Advice file_advice(int error)
{
    switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return Advice::free_disk;
    case EACCES:
    case EPERM:
    case EROFS:
    case EFBIG:  // a file system of small files only (FAT32: 4 GiB)
        return Advice::choose_base_folder;
    default:
        return Advice::none;
    }
}

std::string error_code_words(const std::error_code& error)
{
    if (!error)
        return "未知错误";
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() == std::generic_category() && find(errno_table, condition.value()) != nullptr)
        return errno_words(condition.value());
    // Unmapped onto errno: on Windows, a code of its own.
    if (condition.category() != std::generic_category() && error.category() == std::system_category() &&
        error.value() > 0 && find(windows_table, error.value()) != nullptr)
        return windows_error_words(static_cast<unsigned long>(error.value()));
    return "系统错误（" + std::string(error.category().name()) + " " + std::to_string(error.value()) + "）";
}

std::string windows_error_words(unsigned long error)
{
    const std::string code = "Windows 错误 " + std::to_string(error);
    if (error <= 0x7fffffffUL)
        if (const Words* row = find(windows_table, static_cast<int>(error)))
            return std::string(row->words) + "（" + code + "）";
    return "系统错误（" + code + "）";
}

std::string curl_words(int code, std::string_view libcurl_message, long os_error)
{
    return std::string(transfer_words(static_cast<CURLcode>(code), libcurl_message, os_error)) + "，curl " +
           std::to_string(code);
}
