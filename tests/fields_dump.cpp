// Prints the keys of every field of a file, one line per field, for the
// comparison with an independent decoder (tests/fields_oracle.sh):
//   edprobe_fields_dump FILE KEY...
// Each line holds the named keys' values in the order asked, separated by
// one space, with "MISSING" for an absent key. A message whose walk stops
// gives a line "PROBLEM <offset> <reason>" and status 1.
#include <cstdio>

#include "fields/fields.h"
#include "scan/message_scan.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: edprobe_fields_dump FILE KEY...\n");
        return 2;
    }
    edp::field_key keys[edp::field_key_count];
    const int count = argc - 2;
    if (count > static_cast<int>(edp::field_key_count)) return 2;
    for (int i = 0; i < count; ++i) {
        if (!edp::field_key_named(argv[2 + i], keys[i])) {
            std::fprintf(stderr, "edprobe_fields_dump: no key named %s\n", argv[2 + i]);
            return 2;
        }
    }
    edp::message_scan scan(edp::source::open(argv[1]));
    edp::source headers = edp::source::open(argv[1]);
    edp::message m;
    edp::message_fields got;
    int status = 0;
    while (scan.next(m)) {
        if (!edp::read_fields(headers, m, got)) {
            std::printf("PROBLEM %lld %s\n", static_cast<long long>(got.stopped_at), got.problem);
            status = 1;
        }
        for (const edp::field& f : got.fields) {
            for (int i = 0; i < count; ++i) {
                if (f.has(keys[i]))
                    std::printf("%s%lld", i ? " " : "", static_cast<long long>(f.get(keys[i])));
                else
                    std::printf("%sMISSING", i ? " " : "");
            }
            std::printf("\n");
        }
    }
    if (scan.error() != 0) {
        std::fprintf(stderr, "edprobe_fields_dump: %s: error %d\n", argv[1], scan.error());
        return 2;
    }
    return status;
}
