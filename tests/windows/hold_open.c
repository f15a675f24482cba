/* hold_open PATH SECONDS [read]: keeps the file at PATH open for SECONDS, as an antivirus or an
   indexer looking at it would (reading, sharing reading, writing and deleting), or with "read" as
   a player showing it (reading, sharing reading only), and says "held" on stdout once it is.
   Built and run under Wine by wine_cli_test.sh. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    const DWORD share = argc == 4 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    printf("held\n");
    fflush(stdout);
    Sleep((DWORD)_wtoi(argv[2]) * 1000);
    CloseHandle(file);
    return 0;
}
