/*
 * A 32-bit Windows host built as a Microsoft toolchain builds one (clang
 * --target=i686-pc-windows-msvc, lld-link) and linked against the zip's
 * edprobe.lib, not loaded at run time. It needs no C runtime: it speaks to
 * kernel32 alone.
 *
 *   msvc_host FILE EDITION [FILE EDITION]...
 *
 * Probes each FILE twice, through the header's dllimport declaration
 * (__imp__edprobe) and through a plain cdecl declaration (the library's
 * _edprobe thunk), prints one line per FILE and ends with status 0 when
 * every answer is the EDITION given, 3 otherwise. Status 1 is left to
 * edprobe, which ends the process with it on a file it cannot open.
 */
#include <edprobe.h>

typedef void* HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int status);
#define STD_OUTPUT_HANDLE ((unsigned long)-11)

/* In thunk.c: edprobe called without dllimport. */
int32_t call_through_thunk(const char* path, int32_t* edition);

static void say(const char* text) {
    unsigned long size = 0, written;
    while (text[size] != '\0') ++size;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

static void say_digit(int32_t value) {
    char text[2];
    text[0] = value >= 0 && value <= 9 ? (char)('0' + value) : '?';
    text[1] = '\0';
    say(text);
}

/* Cuts the next argument out of the command line in place (no quoting:
 * the stage's paths hold no spaces). */
static char* next_arg(char** line) {
    char* start = *line;
    while (*start == ' ' || *start == '\t') ++start;
    if (*start == '\0') return 0;
    char* end = start;
    while (*end != '\0' && *end != ' ' && *end != '\t') ++end;
    if (*end != '\0') *end++ = '\0';
    *line = end;
    return start;
}

void __cdecl start(void) {
    char* line = GetCommandLineA();
    char* path;
    char* expected;
    unsigned int status = 0;
    next_arg(&line); /* the program */
    while ((path = next_arg(&line)) != 0 && (expected = next_arg(&line)) != 0) {
        int32_t direct = -1, thunk = -1;
        int32_t result = edprobe(path, &direct);
        int32_t result2 = call_through_thunk(path, &thunk);
        say("msvc_host: ");
        say(path);
        say(": edition ");
        say_digit(direct);
        say(", through the thunk ");
        say_digit(thunk);
        say(", returned ");
        say_digit(result | result2);
        say("\r\n");
        if (result != 0 || result2 != 0 || direct != thunk || direct != expected[0] - '0')
            status = 3;
    }
    ExitProcess(status);
}
