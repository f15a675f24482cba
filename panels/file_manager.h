#pragma once

// Has QDesktopServices::openUrl open a local file or folder without a word on the terminal: on
// POSIX systems through xdg-open, detached, its output going nowhere (without a file manager it
// tries every opener it knows and says so, line after line, on the window's stderr). On Windows
// nothing changes: the shell opens it, and writes to no console. Called once, after the
// QApplication is made; a handler set later (a test's) takes its place.
void open_files_quietly();
