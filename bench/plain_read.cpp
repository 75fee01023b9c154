// The baseline of the tool's whole-process benchmark (bench/bench_tool.py):
// a process that reads each named file to its end with read(2) in pieces of
// PIECE bytes and does nothing else.
//   edprobe_plain_read PIECE FILE...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: edprobe_plain_read PIECE FILE...\n");
        return 2;
    }
    const long piece = std::atol(argv[1]);
    if (piece <= 0) return 2;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(piece));
    unsigned long long total = 0;
    for (int i = 2; i < argc; ++i) {
        const int fd = ::open(argv[i], O_RDONLY);
        if (fd < 0) return 2;
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0) return 2;
            if (got == 0) break;
            total += static_cast<unsigned long long>(got);
        }
        ::close(fd);
    }
    return total == 0 ? 1 : 0;
}
