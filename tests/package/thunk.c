/* edprobe declared as a host without the header might declare it: no
 * dllimport, so the call goes to _edprobe, the import library's thunk. */
#include <stdint.h>

int32_t __cdecl edprobe(const char* path, int32_t* edition);

int32_t call_through_thunk(const char* path, int32_t* edition) { return edprobe(path, edition); }
