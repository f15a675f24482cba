/*
 * Turns an exception from a run's body into one logged failure line and a failed outcome;
 * whole_run then passes the outcome, good or bad, to the sink.
 */
#include <exception>
#include <string>

#include "modes/modes.h"

RunOutcome guarded_run(RunSink& sink, const std::function<RunOutcome()>& body)
{
    std::string description;
    try {
        return body();
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
        // A thrown object that is not a std::exception carries no text to log.
        description = "未知错误";
    }
    sink.print_log(std::string(failure_prefix) + description);
    return RunOutcome::failed;
}

RunOutcome whole_run(RunSink& sink, const std::function<RunOutcome()>& body)
{
    const RunOutcome outcome = guarded_run(sink, body);
    sink.ended(outcome);
    return outcome;
}
