#pragma once

// Trying a request again after a transient fault, when the user asked for retries: a refused or
// reset connection, a stall, a body cut short (RunError::transient), or an answer of status 408,
// 429 or 5xx. Everything else is final at once.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

struct ResponseHead;

struct RetryPlan {
    int retries = 0;  // tries after the first; 0: none
    // Told each fault that is tried again, before the wait, with the log line that says so.
    std::function<void(const std::string& line)> announce;
    // True when a wait must end at once: a stop or a hard interrupt. The fault then stands.
    std::function<bool()> cancelled;
    // What the next try does, when it does not start over: "从 912.0MB 处继续" for a video that
    // goes on from where it was cut. Asked after the fault; "" (or none) for "重试".
    std::function<std::string()> going_on;
    // Where the next try goes, when it goes to another address of the video that has not been
    // tried yet: "第2个地址". It is then made at once, without a wait: that address's server has
    // not been asked to wait. "" (or none): the next try waits as usual.
    std::function<std::string()> next_address;
};

// 408, 429 and 5xx: the server may answer otherwise a moment later.
bool transient_status(long status);

// The wait before try number attempt + 1 (attempt counts from 1): 1, 2, 4 … seconds, at most 30;
// a Retry-After of whole seconds, at most 60, in head takes its place.
std::chrono::seconds retry_wait(int attempt, const ResponseHead* head);

// Waits, looking at cancelled every few milliseconds; false when it ended the wait.
bool wait_for_retry(std::chrono::seconds wait, const std::function<bool()>& cancelled);

// "<fault>，2秒后重试（第1次，共3次）", or with then in place of "重试"
std::string retry_line(std::string_view fault, int attempt, int retries, std::chrono::seconds wait,
                       std::string_view then = "重试");

// "<fault>，改用第2个地址重试（第1次，共3次）", or with then in place of "重试"
std::string switch_line(std::string_view fault, std::string_view address, int attempt, int retries,
                        std::string_view then = "重试");

// Runs attempt until it is done, its fault is final or the plan's tries are used up. attempt
// returns true when what it got is final, or false (with *fault and, where there is one, *head
// set) when it got a transient answer worth another try; a transient RunError it throws is
// tried again too. Returns true when attempt was done; false when the tries were used up or a
// wait was cancelled on a transient answer, which the caller then takes as final. A transient
// RunError of the last try, or of a try whose wait was cancelled, is thrown.
bool with_retries(const RetryPlan& plan,
                  const std::function<bool(std::string* fault, const ResponseHead** head)>& attempt);
