#include "app/system_style.h"

bool system_prefers_dark()
{
    // The desktop's platform theme gives Qt its colours, dark ones included.
    return false;
}
