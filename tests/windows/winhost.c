/*
 * A Windows host as a user would write one: it loads edprobe.dll at run
 * time, finds edprobe by name and by ordinal 1, and probes files.
 *
 *   winhost FILE EDITION [FILE EDITION]...
 *
 * Prints one line per FILE and ends with status 0 when each FILE's edition is
 * the EDITION given, 3 when not or when the DLL cannot be used. (Status 1 is
 * left to edprobe, which ends the process with it on a file it cannot open.)
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* int32_t edprobe(const char* path, int32_t* edition), cdecl on 32-bit x86. */
typedef int32_t(__cdecl* edprobe_fn)(const char* path, int32_t* edition);

int main(int argc, char** argv) {
    HMODULE dll;
    edprobe_fn by_name, by_ordinal;
    int i, status = 0;

    if (argc < 3 || argc % 2 != 1) {
        fprintf(stderr, "usage: winhost FILE EDITION [FILE EDITION]...\n");
        return 3;
    }
    /* Found beside winhost.exe: the folder of the program is searched first. */
    dll = LoadLibraryA("edprobe.dll");
    if (dll == NULL) {
        fprintf(stderr, "winhost: cannot load edprobe.dll (error %lu)\n", GetLastError());
        return 3;
    }
    by_name = (edprobe_fn)(void (*)(void))GetProcAddress(dll, "edprobe");
    by_ordinal = (edprobe_fn)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(1));
    if (by_name == NULL || by_ordinal != by_name) {
        fprintf(stderr, "winhost: edprobe by name %p, by ordinal 1 %p\n",
                (void*)(uintptr_t)by_name, (void*)(uintptr_t)by_ordinal);
        return 3;
    }
    printf("edprobe found by name and by ordinal 1 at %p\n", (void*)(uintptr_t)by_name);
    fflush(stdout);

    for (i = 1; i + 1 < argc; i += 2) {
        const int32_t expected = (int32_t)atoi(argv[i + 1]);
        int32_t edition = -1;
        /* Calls through the ordinal's pointer, as hosts that import by
         * ordinal do; it is the same function as by name. */
        const int32_t returned = by_ordinal(argv[i], &edition);
        printf("%s: edition %d, returned %d\n", argv[i], (int)edition, (int)returned);
        fflush(stdout);
        if (returned != 0 || edition != expected) {
            fprintf(stderr, "winhost: %s: expected edition %d\n", argv[i], (int)expected);
            status = 3;
        }
    }
    FreeLibrary(dll);
    return status;
}
