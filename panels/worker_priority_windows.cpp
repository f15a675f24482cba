/*
 * Lowers the calling thread's priority one step through the Win32 API.
 */
#include "panels/worker_priority.h"

#include <windows.h>

void lower_worker_priority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}
