/*
 * Runs a body and turns an exception from it into failure lines on the sink and
 * RunOutcome::failed. whole_run also reports the outcome through ended.
 */
#include <string>

#include "modes/failure_advice.h"
#include "modes/modes.h"

RunOutcome guarded_run(RunSink& sink, const std::function<RunOutcome()>& body)
{
    FailureReport failure;
    try {
        return body();
    } catch (...) {
        // Has to be called inside the handler, as current_failure rethrows the exception being
        // handled.
        failure = current_failure();
    }
    for (const std::string& line : failure_lines(failure.description, sink.advice_text(failure.advice)))
        sink.print_log(line);
    return RunOutcome::failed;
}

RunOutcome whole_run(RunSink& sink, const std::function<RunOutcome()>& body)
{
    const RunOutcome outcome = guarded_run(sink, body);
    sink.ended(outcome);
    return outcome;
}
