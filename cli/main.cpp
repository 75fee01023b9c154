// The program's entry: the command line as UTF-8 bytes, the standard
// streams made safe, then run().
#include <cstdio>
#include <string>
#include <vector>

#include "run.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "text.h"

// Windows hands programs their command line in UTF-16; through wmain every
// name Windows can hold reaches the tool, as UTF-8 (see text.h).
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::wstring arg(argv[i]);
        args.push_back(edp::cli::wtf8_from_utf16(std::u16string(arg.begin(), arg.end())));
    }
    std::vector<const char*> pointers;
    for (const std::string& arg : args) pointers.push_back(arg.c_str());

    // A program started without a standard stream has no descriptor for it.
    const bool stdin_closed = _fileno(stdin) < 0;
    // Bytes in and out as they are: lines end in \n on every platform, on
    // standard error as on standard output, and what is read from a pipe
    // is not translated.
    for (std::FILE* stream : {stdin, stdout, stderr})
        if (_fileno(stream) >= 0) _setmode(_fileno(stream), _O_BINARY);
    // The output is UTF-8; a console shows it as such while the tool runs.
    const UINT console_page = GetConsoleOutputCP();
    const bool console = console_page != 0 && SetConsoleOutputCP(CP_UTF8);
    const int status =
        edp::cli::run(argc, pointers.data(), stdin_closed ? nullptr : stdin, stdout, stderr);
    if (console) SetConsoleOutputCP(console_page);
    return status;
}
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

int main(int argc, char** argv) {
    // Descriptors 0, 1 and 2 closed at start would be handed to the next
    // files the tool opens, and a spool landing on 0 would be read as the
    // standard input. Each closed one is held by a descriptor that fails as
    // a closed one would, and standard input is remembered as closed. On 1
    // and 2 that is /dev/null opened for reading (a write fails with EBADF).
    // On 0 it is a socket connected to nothing: /dev/null there would make
    // `edprobe /dev/stdin` open /dev/null again by that name and answer 0,
    // where a socket cannot be opened by name (ENXIO), so that is an error.
    bool stdin_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 0) stdin_closed = true;
        const int held = fd == 0 ? ::socket(AF_UNIX, SOCK_DGRAM, 0) : ::open("/dev/null", O_RDONLY);
        if (held != fd) return edp::cli::status_trouble;  // nothing safe is left to do
    }
    return edp::cli::run(argc, argv, stdin_closed ? nullptr : stdin, stdout, stderr);
}
#endif
