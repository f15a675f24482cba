#include "modes/modes.h"

#include <string>

// Not built yet: the run only reports that.
void collection_run(const Settings&, RunSink& sink, std::string_view)
{
    sink.print_log(std::string(failure_prefix) + "尚未实现");
}
