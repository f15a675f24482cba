#include "service/curl_failure.h"

#include "service/run_error.h"
#include "service/text_rules.h"

void throw_transfer_failure(CURLcode code, const std::string& url, bool https, const std::string& detail,
                            bool head_whole)
{
    const std::string host = host_of(url);
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Said of an https address, it is the answer that libcurl refused (a status of four
        // digits, no status line at all).
        if (https)
            throw RunError("服务器 " + host + " 的回复不是有效的 HTTP（" + detail + "）");
        throw RunError("只支持 https 地址，不能访问 " + url + "（" + detail + "）");
    case CURLE_WEIRD_SERVER_REPLY:
        throw RunError("服务器 " + host + " 的回复不是有效的 HTTP（" + detail + "）");
    case CURLE_OUT_OF_MEMORY:
        // While a head comes in, libcurl says this of a header line past its limit.
        if (!head_whole)
            throw RunError("服务器 " + host + " 发来的回复头过长，不再读取");
        throw RunError("内存不足");
    case CURLE_COULDNT_RESOLVE_HOST:
        throw RunError("找不到服务器 " + host + "（" + detail + "）");
    case CURLE_COULDNT_CONNECT:
        throw RunError("无法连接服务器 " + host + "（" + detail + "）", true);
    case CURLE_OPERATION_TIMEDOUT:
        throw RunError("服务器 " + host + " 长时间没有响应（" + detail + "）", true);
    case CURLE_TOO_MANY_REDIRECTS:
        throw RunError("服务器 " + host + " 重定向次数过多（" + detail + "）");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
        throw RunError("与服务器 " + host + " 的安全连接失败（" + detail + "）");
    case CURLE_ABORTED_BY_CALLBACK:
        throw RunError("下载已中断");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        throw RunError("从服务器 " + host + " 接收数据时连接中断（" + detail + "）", true);
    default:
        throw RunError("访问服务器 " + host + " 失败（" + detail + "）");
    }
}
