/* Not shipped. A DLL shaped like edprobe.dll (one export, edprobe at ordinal
 * 1) but stdcall: the callee pops its 8 bytes of arguments with "ret 8". The
 * PE check must refuse it, which shows that its calling-convention test can
 * fail. */
#include <stdint.h>

int32_t __stdcall edprobe(const char* path, int32_t* edition) {
    (void)path;
    *edition = 0;
    return 0;
}
