// Writes the seed corpora of fuzz/corpus/ into the folder given as argument:
// small GRIB-like streams for the locator (each behind the control byte of
// input.h), a few fields for the bit-field reader, and files and indexes
// for the check. Made from the fixture
// builders, so they hold exactly what the tests call a message.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "input.h"
#include "section_fixtures.h"

namespace {

using namespace edp::test;
using edp::fuzz::control_before_edge;

void save(const std::filesystem::path& path, const bytes& content) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "mkseeds: cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkseeds DIR\n");
        return 2;
    }
    const std::filesystem::path locator = std::filesystem::path(argv[1]) / "locatemsg";
    const std::filesystem::path bits = std::filesystem::path(argv[1]) / "unpackbits";
    std::filesystem::create_directories(locator);
    std::filesystem::create_directories(bits);
    const std::filesystem::path fields = std::filesystem::path(argv[1]) / "fields";
    std::filesystem::create_directories(fields);

    const bytes at_start = {0};
    save(locator / "grib1-smallest", at_start + grib1(12));
    save(locator / "grib2-smallest", at_start + grib2(20));
    save(locator / "grib2-behind-header", at_start + text("TTAA00 EGRR\r\r\n") + grib2(40));
    save(locator / "grib1-then-grib2", at_start + grib1(30) + grib2(24));
    save(locator / "truncated-then-valid", at_start + indicator1(500) + filler(20) + grib1(30));
    save(locator / "length-0-after-7777", at_start + text("7777") + indicator1(0) + filler(10));
    save(locator / "grib2-high-half-7777", at_start + indicator2(12, 2, 0x37373737) + filler(10));
    save(locator / "edition-3", at_start + indicator2(20, 3) + text("7777"));
    save(locator / "grib2-trailer-one-past-end", at_start + head(grib2(41), 40));
    // Crowds of failing candidates, long enough for the vector search's
    // coarse test, with "7777"s among them and a message whose trailer is
    // the second.
    bytes crowd;
    for (int i = 0; i < 150; ++i) crowd = std::move(crowd) + indicator1(24);
    save(locator / "crowd-then-grib2", at_start + crowd + grib2(40));
    bytes decoys = crowd;
    put(decoys, 400, trailer());
    put(decoys, 1000, trailer());
    put(decoys, 1004 - 300, indicator2(300));
    save(locator / "crowd-with-7777s", at_start + decoys);
    // Around the chunk edges: a "G" just before and inside the overlap.
    save(locator / "grib2-length-past-chunk",
         bytes{control_before_edge(1, 16)} + filler(4) + grib2(40));
    save(locator / "grib1-in-overlap", bytes{control_before_edge(1, 8)} + filler(3) + grib1(30));
    save(locator / "grib2-second-edge", bytes{control_before_edge(2, 16)} + filler(7) + grib2(24));

    // Listings: messages back to back, inside one another, with junk and
    // decoys between; the two readings of the length.
    save(locator / "list-back-to-back", at_start + grib1(30) + grib2(40) + grib1(12) + grib2(20));
    save(locator / "list-nested", at_start + indicator1(8 + 40 + 4) + grib2(40) + trailer() + grib1(30));
    save(locator / "list-junk-between",
         at_start + grib2(24) + text("7777GRIB") + indicator2(900) + grib1(30) + filler(9));
    save(locator / "grib1-large", at_start + grib1_large(300, true, true) + grib1(30));
    save(locator / "grib1-large-cut", at_start + head(grib1_large(300, true, false), 70));
    save(locator / "grib2-high-half", at_start + grib2(40, 1) + grib2(40));
    save(locator / "list-across-edge",
         bytes{control_before_edge(1, 32)} + grib1(20) + grib2(60) + grib1_large(400, false, true));

    // width byte (width = 1 + b % 32), two offset bytes, then data.
    save(bits / "magic", bytes{31, 0, 0} + text("GRIB"));
    save(bits / "grib1-length", bytes{23, 0, 32} + indicator1(0x123456));
    save(bits / "unaligned-32", bytes{31, 0, 4, 0x0F, 0xFF, 0xFF, 0xFF, 0xF0});
    save(bits / "one-bit", bytes{0, 0, 7, 0x01});

    // The field reader: control byte 0 reads edition 2, 1 edition 1.
    const bytes as2 = {0}, as1 = {1};
    auto ordinary = [](std::uint16_t product_template, std::size_t length) {
        return std::vector<bytes>{identification2(), grid2(100), product2(product_template, length),
                                  representation2(100), bitmap2(), data2(20)};
    };
    save(fields / "grib2-4.0", as2 + message2(ordinary(0, 34)));
    save(fields / "grib2-4.11", as2 + message2(ordinary(11, 61)));
    save(fields / "grib2-4.9", as2 + message2(ordinary(9, 71)));
    std::vector<bytes> repeated = ordinary(8, 58);
    for (const bytes& s : field_sections(1, 10)) repeated.push_back(s);
    repeated.push_back(grid2(50, 40));
    for (const bytes& s : field_sections(2, 10)) repeated.push_back(s);
    save(fields / "grib2-repeated", as2 + message2(repeated));
    std::vector<bytes> local = ordinary(1, 37);
    local.insert(local.begin() + 1, section2(2, 300));
    save(fields / "grib2-long-local", as2 + message2(local));
    save(fields / "grib1", as1 + message1(product1(), 30));
    save(fields / "grib1-short-pds", as1 + message1(head(product1(), 20), 30));

    // The check: files whole and broken, and an index before 0xFE.
    const std::filesystem::path check = std::filesystem::path(argv[1]) / "check";
    std::filesystem::create_directories(check);
    const bytes m2 = message2(ordinary(0, 34)), m1 = message1(product1(), 30);
    save(check / "sound", m2 + m1);
    save(check / "junk-and-cut", text("junk") + m2 + head(m1, 20));
    save(check / "bulletin", text("\x01\r\r\n123\r\r\nHRPA50 EGRR 150000\r\r\n") + m2 +
                                 text("\r\r\n\x03") + text("BUFR") + bytes{0, 0, 12, 4} + trailer());
    std::vector<bytes> missing = ordinary(0, 34);
    missing.erase(missing.begin() + 4);
    save(check / "no-section-6", message2(missing) + m1);
    const std::string at = std::to_string(m2.size());
    save(check / "noaa-index", text("1:0:d=2024031512:TMP:\n2.1:" + at + ":x:\n3:99:x\n") +
                                   bytes{0xFE} + m2 + m1);
    save(check / "ecmwf-index", text("{\"_offset\": 0, \"_length\": 1, \"a\": [{}]}\n") +
                                    bytes{0xFE} + m2 + m1);
    return 0;
}
