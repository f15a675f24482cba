/*
 * Opens the base folder or makes a run folder below it. Both go through in_base_folder, which
 * replaces a RunError with the base folder's own fault when base_folder_fault finds one for the
 * error's system_error.
 */
#include "modes/destination.h"

#include <functional>
#include <optional>

#include "service/run_error.h"
#include "service/settings.h"

namespace {

RunFolder in_base_folder(const Settings& settings, const std::function<RunFolder()>& make)
{
    try {
        return make();
    } catch (const RunError& error) {
        if (std::optional<RunError> fault = base_folder_fault(settings.folder_name, error.system_error))
            throw *fault;
        // Rethrows the original error unchanged.
        throw;
    }
}

}  // namespace

RunFolder open_destination(const Settings& settings)
{
    return in_base_folder(settings, [&] { return open_folder(settings.folder_name); });
}

RunFolder create_destination(const Settings& settings, const std::string& name)
{
    return in_base_folder(settings, [&] { return create_folder(settings.folder_name + "/" + name); });
}
