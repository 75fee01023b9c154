// Prints every section 3, 4 and 5 of each message of a GRIB2 file as the
// layout reader reads it, one key a line, "FIRST-LAST NAME = VALUE" as the
// oracle (layouts_oracle.py) compares it with the decoder's dump:
//     SECTION_4 STATUS
//     47 typeOfStatisticalProcessing = 255
// Values: integers as they read, floats with 9 significant digits, MISSING
// where all bits are set on a key that can be missing.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fields/layout_reader.h"

namespace {

const char* status_name(edp::layout_status s) {
    switch (s) {
    case edp::layout_status::ok: return "ok";
    case edp::layout_status::too_short: return "too_short";
    case edp::layout_status::bad_length: return "bad_length";
    case edp::layout_status::unknown_section: return "unknown_section";
    case edp::layout_status::unknown_template: return "unknown_template";
    case edp::layout_status::truncated: return "truncated";
    }
    return "?";
}

std::uint64_t be(const std::vector<std::uint8_t>& d, std::size_t at, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | d[at + i];
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: layouts_dump FILE.grib2\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 2;
    }
    std::vector<std::uint8_t> d;
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) d.insert(d.end(), buf, buf + n);
    std::fclose(f);
    // Messages back to back from the start, as the decoder's tools write them.
    std::size_t at = 0;
    while (at + 16 <= d.size() && d[at] == 'G' && d[at + 7] == 2) {
        const std::uint64_t length = be(d, at + 8, 8);
        if (length < 16 || at + length > d.size()) return 1;
        std::size_t pos = at + 16;
        const std::size_t end = at + length - 4;
        while (pos + 5 <= end) {
            const std::uint64_t sl = be(d, pos, 4);
            const unsigned number = d[pos + 4];
            if (sl < 5 || pos + sl > end) return 1;
            if (number >= 3 && number <= 5) {
                edp::layout_reading r;
                edp::read_layout_section(d.data() + pos, sl, r);
                std::printf("SECTION_%u %s\n", number, status_name(r.status));
                for (const edp::layout_value& v : r.values) {
                    std::printf("%u-%u %s = ", v.octet,
                                v.octet + (v.item->width ? v.item->width : 1) - 1, v.item->name);
                    if (v.missing) std::printf("MISSING\n");
                    else if (v.item->kind == edp::layout_kind::ieee_float) std::printf("%.9g\n", v.real);
                    else std::printf("%lld\n", static_cast<long long>(v.integer));
                }
            }
            pos += sl;
        }
        at += length;
    }
    return 0;
}
