#pragma once

// A worker downloads as fast as it can: three of them on a machine with two cores kept the UI
// thread waiting for a core for up to a third of a second. At a lower priority they give way to
// the window whenever it has something to do, and lose nothing while a core is free.
// Called by the worker thread itself, first thing. worker_priority_posix.cpp holds it for POSIX
// systems (Linux only: elsewhere the thread keeps its priority), worker_priority_windows.cpp for
// Windows.
void lower_worker_priority();
