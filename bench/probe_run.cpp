// The library's own reads as a whole process, for bench/bench_mapping.py: a
// host program that calls the exported edprobe() on each named file, through
// the shared library, and does nothing else. Its status is 0 when every file
// holds a message, 1 otherwise, as the tool's is.
//   edprobe_probe_run FILE...
#include <cstdint>
#include <cstdio>

#include "edprobe.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: edprobe_probe_run FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::int32_t edition = -1;
        edprobe(argv[i], &edition);
        if (edition == 0) status = 1;
    }
    return status;
}
