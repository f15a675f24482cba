/*
 * An empty body: no URL handler is registered with QDesktopServices here.
 */
#include "panels/file_manager.h"

void open_files_quietly() {}
