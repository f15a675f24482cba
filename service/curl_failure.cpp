/*
 * Turns libcurl's failure codes into RunErrors in the user's words. throw_transfer_failure()
 * chooses the sentence, the advice and the transient mark by code; each of its branches ends in
 * fail(), which throws, so no case runs into the next. in_proxy_words() works on an error that its
 * callback throws and rewords it.
 */
#include "service/curl_failure.h"

#include "service/run_error.h"
#include "service/system_words.h"
#include "service/text_rules.h"

namespace {

[[noreturn]] void fail(const std::string& description, Advice advice, bool transient = false)
{
    RunError error(description, transient);
    error.advice = advice;
    throw error;
}

}  // namespace

void throw_transfer_failure(CURLcode code, const std::string& url, bool https, const std::string& detail,
                            bool head_whole, long os_error)
{
    const std::string host = host_of(url);
    const std::string why = "（" + curl_words(code, detail, os_error) + "）";
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Said of an https address, it is the answer that libcurl refused (a status of four
        // digits, no status line at all).
        if (https)
            fail("服务器 " + host + " 的回复不是有效的 HTTP" + why, Advice::try_later);
        fail("只支持 https 地址，不能访问 " + url + why, Advice::paste_share_message);
    case CURLE_WEIRD_SERVER_REPLY:
        fail("服务器 " + host + " 的回复不是有效的 HTTP" + why, Advice::try_later);
    case CURLE_OUT_OF_MEMORY:
        // While a head comes in, libcurl says this of a header line past its limit.
        if (!head_whole)
            fail("服务器 " + host + " 发来的回复头过长，不再读取", Advice::none);
        fail("内存不足", Advice::none);
    case CURLE_COULDNT_RESOLVE_HOST:
        fail("找不到服务器 " + host + why, Advice::check_network);
    case CURLE_COULDNT_CONNECT:
        // Marked transient, like the time-outs and cut connections below; an unknown host or a
        // refused certificate is not.
        fail("无法连接服务器 " + host + why, Advice::check_network, true);
    case CURLE_OPERATION_TIMEDOUT:
        fail("服务器 " + host + " 长时间没有响应" + why, Advice::try_later, true);
    case CURLE_TOO_MANY_REDIRECTS:
        fail("服务器 " + host + " 重定向次数过多" + why, Advice::none);
    case CURLE_PEER_FAILED_VERIFICATION:
        fail("服务器 " + host + " 的证书未通过验证，连接已拒绝" + why, Advice::check_clock);
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
        fail("与服务器 " + host + " 的安全连接失败" + why, Advice::check_clock);
    case CURLE_ABORTED_BY_CALLBACK:
        fail("下载已中断", Advice::none);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        fail("从服务器 " + host + " 接收数据时连接中断" + why, Advice::try_later, true);
    default:
        fail("访问服务器 " + host + " 失败" + why, Advice::none);
    }
}

void in_proxy_words(CURLcode code, const std::string& detail, long os_error, const std::function<void()>& fail_fn)
{
    try {
        // When fail_fn returns without throwing, so does this function, and perform() goes on to
        // its other explanations.
        fail_fn();
    } catch (RunError& error) {
        std::string description = error.what();
        const std::string words = curl_words(code, detail, os_error);
        // An empty detail would be found at every position, and the loop would never end.
        if (!detail.empty())
            for (std::size_t at = description.find(detail); at != std::string::npos;
                 at = description.find(detail, at + words.size())) {
                // The search resumes after the inserted words, since these may contain detail
                // themselves and would be replaced again and again.
                description.replace(at, detail.size(), words);
            }
        // The new text needs a new RunError, so the other fields are carried over one by one.
        RunError proxy_error(description, error.transient);
        proxy_error.whole_run = error.whole_run;
        // Advice already given by fail_fn is kept; only Advice::none is replaced.
        proxy_error.advice = error.advice == Advice::none ? Advice::check_proxy : error.advice;
        throw proxy_error;
    }
}
