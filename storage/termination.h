#pragma once

// From now on SIGTERM and SIGHUP (a shutdown, a log-off, a terminal closed; on Windows: closing
// the console, logging off, shutting down) end the program at once, as they would anyway, but
// first remove the temporary files of the transfers under way. The window and the command line
// call it once, after libcurl's global set-up and before any run starts. On Windows it starts a
// thread with a hidden window that receives the session's end (a log-off or shutdown comes to a
// program with windows as a message, not as a console event).
void end_cleanly_on_termination();
