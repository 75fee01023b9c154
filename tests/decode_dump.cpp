// Prints the values of every field of a file of whole messages, one per
// line as "FIELD INDEX VALUE" (%.17g, "nan" for a missing point), or the
// decoder's error for a field: for looking at one case by hand.
//   edprobe_decode_dump FILE [FROM COUNT]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "decode/decode.h"
#include "decode_sections.h"

// Reads the whole file into memory, then scans it for "GRIB" and steps from message to message by
// each one's stated length. Each field is sized with value_count, decoded with decode_values and
// printed, or its error is printed instead. Field numbers run on across messages, and one failed
// field makes the exit status 1 without stopping the rest.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: edprobe_decode_dump FILE [FROM COUNT]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) {
        std::fprintf(stderr, "edprobe_decode_dump: cannot read %s\n", argv[1]);
        return 1;
    }
    const auto from = static_cast<std::size_t>(argc == 4 ? std::strtoull(argv[2], nullptr, 10) : 0);
    // Without a range, the count is the largest std::size_t, which means no limit.
    const auto count = argc == 4 ? static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10)) : static_cast<std::size_t>(-1);
    int status = 0;
    std::size_t field = 0;
    // Sixteen octets must remain, since an edition 2 length occupies octets 8 to 15 of the
    // message.
    for (std::size_t at = 0; at + 16 <= file.size();) {
        if (file[at] != 'G' || file[at + 1] != 'R' || file[at + 2] != 'I' || file[at + 3] != 'B') {
            ++at;
            continue;
        }
        const std::size_t length = file[at + 7] == 1 ? static_cast<std::size_t>(edp::test::be_at(&file[at + 4], 3))
                                                     : static_cast<std::size_t>(edp::test::be_at(&file[at + 8], 8));
        // A length under 16, zero included, would stall or misplace the scan; subtracting at
        // avoids the overflow that at + length could meet.
        if (length < 16 || length > file.size() - at) break;
        const edp::test::message_fields m = edp::test::walk_message(&file[at], length);
        std::vector<edp::decode::grib2_field_sections> g2 = m.grib2;
        const std::size_t fields = m.edition == 1 ? 1 : g2.size();
        for (std::size_t k = 0; k < fields; ++k, ++field) {
            edp::decode::result r = m.edition == 1 ? edp::decode::value_count(m.grib1) : edp::decode::value_count(g2[k]);
            // Stays empty when the count failed, so r still carries that first error to the check
            // below.
            std::vector<double> v(r.ok() ? r.count : 0);
            if (r.ok())
                r = m.edition == 1 ? edp::decode::decode_values(m.grib1, v.data(), v.size())
                                   : edp::decode::decode_values(g2[k], v.data(), v.size());
            if (!r.ok()) {
                std::printf("%zu error %s: %s\n", field, edp::decode::status_name(r.status), r.text);
                status = 1;
                continue;
            }
            // Written as a difference because from + count can wrap: from 5 with the largest count
            // would give 4 and print nothing.
            for (std::size_t i = from; i < v.size() && i - from < count; ++i) std::printf("%zu %zu %.17g\n", field, i, v[i]);
        }
        at += length;
    }
    return status;
}
