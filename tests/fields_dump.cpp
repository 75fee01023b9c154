// Prints the keys of every field of a file, one line per field, for the
// comparison with an independent decoder (tests/fields_oracle.py):
//   edprobe_fields_dump FILE KEY...
//   edprobe_fields_dump --sections FILE
// Each line holds the named keys' values in the order asked, separated by
// one space, with "MISSING" for an absent key. A message whose walk stops
// gives a line "PROBLEM <offset> <reason>" and status 1. Besides the fixed
// keys, KEY may be one of the step's (stepRange, startStep, endStep,
// stepUnits, stepType), gridType, packingType, or any key of the field's
// sections (a repeated key's last value; a real with 9 digits).
// With --sections, every key of every field's sections: "FIELD N", then
// for each section "SECTION S STATUS" and a line "NAME = VALUE..." per key,
// a repeated key's or a list's values in order.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "fields/step.h"
#include "fields/template_keys.h"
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

std::string datum_text(const edp::key_entry& e, const edp::key_datum& d) {
    if (d.missing) return "MISSING";
    char text[48];
    if (e.kind == edp::key_kind::real)
        std::snprintf(text, sizeof text, "%.9g", d.real);
    else if (e.kind == edp::key_kind::identifier)
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(d.raw),
                      static_cast<unsigned long long>(d.raw_tail));
    else
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(d.integer));
    return text;
}

// The value of a key that is no fixed or step key, or "MISSING".
std::string other_value(const edp::field& f, std::int32_t edition, const char* name) {
    if (std::strcmp(name, "gridType") == 0 || std::strcmp(name, "packingType") == 0) {
        const char* word = name[0] == 'g' ? edp::grid_type(f, edition) : edp::packing_type(f, edition);
        return word != nullptr ? word : "MISSING";
    }
    const edp::key_set* in = nullptr;
    const edp::key_entry* e = edp::find_key(f, name, &in);
    if (e == nullptr || e->count == 0 || e->form == edp::key_form::list) return "MISSING";
    return datum_text(*e, in->data[e->first + e->count - 1]);
}

int dump_sections(const char* path) {
    edp::message_scan scan(edp::source::open(path));
    edp::source headers = edp::source::open(path);
    edp::message m;
    edp::message_fields got;
    int status = 0, number = 0;
    while (scan.next(m)) {
        if (!edp::read_fields(headers, m, got)) {
            std::printf("PROBLEM %lld %s\n", static_cast<long long>(got.stopped_at), got.problem);
            status = 1;
        }
        for (const edp::field& f : got.fields) {
            std::printf("FIELD %d\n", ++number);
            for (const edp::key_set* s : {f.grid.get(), f.product.get(), f.data.get()}) {
                if (s == nullptr) continue;
                std::printf("SECTION %u %d\n", s->section, static_cast<int>(s->status));
                for (const edp::key_entry& e : s->keys) {
                    std::printf("%s =", e.name);
                    for (std::uint32_t i = 0; i < e.count; ++i)
                        std::printf(" %s", datum_text(e, s->data[e.first + i]).c_str());
                    std::printf("\n");
                }
            }
        }
    }
    return scan.error() != 0 ? 2 : status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--sections") == 0) return dump_sections(argv[2]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: edprobe_fields_dump FILE KEY...\n");
        return 2;
    }
    const int count = argc - 2;
    std::vector<edp::field_key> keys(static_cast<std::size_t>(count));
    // -1 for a fixed key, -2 for any other, else the step key's index.
    std::vector<int> step_key(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        step_key[i] = -1;
        for (int s = 0; s < step_key_count; ++s)
            if (std::strcmp(argv[2 + i], step_key_names[s]) == 0) step_key[i] = s;
        edp::key_description described;
        if (step_key[i] < 0 && !edp::field_key_named(argv[2 + i], keys[i])) {
            if (!edp::describe_key(argv[2 + i], described)) {
                std::fprintf(stderr, "edprobe_fields_dump: no key named %s\n", argv[2 + i]);
                return 2;
            }
            step_key[i] = -2;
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
                if (step_key[i] == -2)
                    std::printf("%s%s", i ? " " : "", other_value(f, m.edition, argv[2 + i]).c_str());
                else if (step_key[i] >= 0)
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
