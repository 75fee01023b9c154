#include <cstdio>
#include <string>
#include <vector>

#include "run.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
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

    // Bytes in and out as they are: the same output on every platform, and
    // no end-of-line translation in what is read from a pipe.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // The output is UTF-8; a console shows it as such while the tool runs.
    const UINT console_page = GetConsoleOutputCP();
    const bool console = console_page != 0 && SetConsoleOutputCP(CP_UTF8);
    const int status = edp::cli::run(argc, pointers.data(), stdin, stdout, stderr);
    if (console) SetConsoleOutputCP(console_page);
    return status;
}
#else
int main(int argc, char** argv) { return edp::cli::run(argc, argv, stdin, stdout, stderr); }
#endif
