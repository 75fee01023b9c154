// Prints the keys of every field of a file, one line per field, for the
// comparison with an independent decoder (tests/fields_oracle.sh):
//   edprobe_fields_dump FILE KEY...
// Each line holds the named keys' values in the order asked, separated by
// one space, with "MISSING" for an absent key. A message whose walk stops
// gives a line "PROBLEM <offset> <reason>" and status 1. Besides the field
// keys, KEY may be one of the step's: stepRange, startStep, endStep,
// stepUnits, stepType.
#include <cstdio>
#include <cstring>
#include <string>

#include "fields/fields.h"
#include "fields/step.h"
#include "scan/message_scan.h"

namespace {

using edp::step_key_names;
constexpr int step_key_count = static_cast<int>(edp::step_key_count);

// The value of step key `which` (an index into step_key_names), or "MISSING".
std::string step_value(const edp::field_step& step, int which) {
    if (!step.known) return "MISSING";
    switch (which) {
        case 0: return edp::step_range(step);
        case 1: return std::to_string(step.start);
        case 2: return std::to_string(step.end);
        case 3: return std::to_string(static_cast<int>(step.unit));
        default: return step.type != nullptr ? step.type : "MISSING";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: edprobe_fields_dump FILE KEY...\n");
        return 2;
    }
    edp::field_key keys[edp::field_key_count + step_key_count];
    int step_key[edp::field_key_count + step_key_count];  // -1 for a field key
    const int count = argc - 2;
    if (count > static_cast<int>(edp::field_key_count) + step_key_count) return 2;
    for (int i = 0; i < count; ++i) {
        step_key[i] = -1;
        for (int s = 0; s < step_key_count; ++s)
            if (std::strcmp(argv[2 + i], step_key_names[s]) == 0) step_key[i] = s;
        if (step_key[i] < 0 && !edp::field_key_named(argv[2 + i], keys[i])) {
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
            const edp::field_step step = edp::step_of(f, m.edition);
            for (int i = 0; i < count; ++i) {
                if (step_key[i] >= 0)
                    std::printf("%s%s", i ? " " : "", step_value(step, step_key[i]).c_str());
                else if (f.has(keys[i]))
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
