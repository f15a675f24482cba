#include "service/retry.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "service/http_client.h"
#include "service/run_error.h"
#include "service/text_rules.h"

bool transient_status(long status)
{
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

std::chrono::seconds retry_wait(int attempt, const ResponseHead* head)
{
    // A number above 60 is ignored, not capped: 120 after the first try leads to the usual 1
    // second.
    if (head != nullptr)
        if (const auto after = head->header("retry-after"))
            if (const auto seconds = parse_decimal(*after, 6); seconds && *seconds <= 60)
                return std::chrono::seconds(static_cast<long>(*seconds));
    // The clamp keeps the shift within 0 to 5, however large attempt grows. Attempt 5 waits 16
    // seconds; attempt 6 would give 32 and is cut to 30.
    const int shift = std::clamp(attempt, 1, 6) - 1;
    return std::chrono::seconds(std::min(30L, 1L << shift));
}

bool wait_for_retry(std::chrono::seconds wait, const std::function<bool()>& cancelled)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        if (cancelled && cancelled())
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), end - std::chrono::steady_clock::now()));
    }
    // Catches a cancellation during the last sleep, or with a wait of zero, when the loop never
    // ran.
    return !(cancelled && cancelled());
}

std::string retry_line(std::string_view fault, int attempt, int retries, std::chrono::seconds wait,
                       std::string_view then)
{
    return std::string(fault) + "，" + std::to_string(wait.count()) + "秒后" + std::string(then) + "（第" +
           std::to_string(attempt) + "次，共" + std::to_string(retries) + "次）";
}

std::string switch_line(std::string_view fault, std::string_view address, int attempt, int retries,
                        std::string_view then)
{
    return std::string(fault) + "，改用" + std::string(address) + std::string(then) + "（第" + std::to_string(attempt) +
           "次，共" + std::to_string(retries) + "次）";
}

bool with_retries(const RetryPlan& plan,
                  const std::function<bool(std::string* fault, const ResponseHead** head)>& attempt)
{
    for (int tried = 0;; ++tried) {
        std::string fault;
        const ResponseHead* head = nullptr;
        std::exception_ptr error;
        try {
            if (attempt(&fault, &head))
                return true;
        } catch (const RunError& e) {
            if (!e.transient || tried >= plan.retries)
                throw;
            error = std::current_exception();
            fault = e.what();
            head = nullptr;
        }
        if (tried >= plan.retries)
            return false;
        const std::string address = plan.next_address ? plan.next_address() : std::string();
        const std::chrono::seconds wait = address.empty() ? retry_wait(tried + 1, head) : std::chrono::seconds(0);
        if (plan.announce) {
            std::string then = plan.going_on ? plan.going_on() : std::string();
            if (then.empty())
                then = "重试";
            plan.announce(address.empty() ? retry_line(fault, tried + 1, plan.retries, wait, then)
                                          : switch_line(fault, address, tried + 1, plan.retries, then));
        }
        if (!wait_for_retry(wait, plan.cancelled)) {
            // A stop or a hard interrupt: the fault stands as it would without retries.
            if (error)
                std::rethrow_exception(error);
            return false;
        }
    }
}
