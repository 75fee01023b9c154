// The decoder of values held against the reference decoder, through its C
// API: every value of every field of the decoder's samples, of fields it
// writes from random data (fixed seeds) in each packing it offers, and of
// fields this test encodes itself where it writes none (spatial
// differencing of order 1 and 2, a bitmap reused by indicator 254). Each
// field is compared with what the reference decoder reads back from the
// message it wrote, since it rescales as it repacks.
//   edprobe_decode_oracle [--seeds DIR] [SAMPLES_DIR]
// With --seeds, also writes into DIR one input of the decoder's fuzzer
// for each packing met (fuzz/corpus/decode is made so).
// Prints, per packing, the fields and values compared and the largest
// difference in units in the last place. Every message it compares is also
// checked without decoding (check/check.h): a data problem there, on a
// message the reference decoder reads, fails. Fails when a simple packing
// differs at all, when any other differs by more than 1 ulp, when a field
// decodes in one and not the other, or when a packing gets no field.
// Exits 77 when the samples are absent.
#include <eccodes.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "check/check.h"
#include "complex_encoder.h"
#include "decode_input.h"
#include "decode/decode.h"
#include "decode_sections.h"
#include "fixtures.h"

namespace {

using edp::test::bytes;

struct tally {
    std::size_t fields = 0, values = 0, missing = 0;
    std::uint64_t max_ulps = 0;
    bool exact = false;  // must be bit-identical
};

std::map<std::string, tally> tallies;
int failures = 0;
std::map<std::string, std::size_t> not_decoded;
std::string seeds_dir;  // where --seeds writes one fuzzer input per packing
std::map<std::string, bool> seeded;

std::vector<unsigned char> copy_of(edp::decode::span s) { return {s.data, s.data + s.size}; }

// The fuzzer's input for a field, written once per packing label.
void write_seed(const edp::test::message_fields& m, std::size_t k, const std::string& label) {
    if (seeds_dir.empty() || seeded[label]) return;
    std::vector<std::vector<unsigned char>> sections;
    if (m.edition == 2) {
        const auto& f = m.grib2[k];
        sections = {copy_of(f.section3), copy_of(f.section5), copy_of(f.section6), copy_of(f.section7),
                    copy_of(f.bitmap_in_force)};
    } else {
        sections = {copy_of(m.grib1.pds), copy_of(m.grib1.gds), copy_of(m.grib1.bms), copy_of(m.grib1.bds)};
    }
    std::vector<unsigned char> input;
    std::size_t total = 0;
    for (const auto& s : sections) total += s.size();
    if (total > 8192 || !edp::fuzz::join_decode_input(m.edition == 1, sections, &input)) return;
    std::string name = label;
    for (char& c : name)
        if (c == ' ' || c == '(' || c == ')') c = '-';
    std::FILE* out = std::fopen((seeds_dir + "/" + name).c_str(), "wb");
    if (out == nullptr || std::fwrite(input.data(), 1, input.size(), out) != input.size() || std::fclose(out) != 0) {
        std::printf("FAIL cannot write the seed %s in %s\n", name.c_str(), seeds_dir.c_str());
        ++failures;
        return;
    }
    seeded[label] = true;
}

// Whether the label's template is one the decoder reads.
bool decoded_template(const std::string& label) {
    const unsigned t = static_cast<unsigned>(std::atoi(label.c_str() + 2));
    for (unsigned known : {0u, 2u, 3u, 4u, 40u, 41u, 42u, 50u, 51u, 61u})
        if (t == known) return true;
    return false;
}

std::int64_t ordered(double x) {
    std::int64_t i;
    std::memcpy(&i, &x, 8);
    return i < 0 ? INT64_MIN - i : i;
}

std::uint64_t ulps(double a, double b) {
    const std::int64_t x = ordered(a), y = ordered(b);
    return x > y ? static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(y)
                 : static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(x);
}

// The label of a field's packing, as the tally shows it.
std::string packing_of(const edp::test::message_fields& m, std::size_t field) {
    if (m.edition == 2) {
        const auto& s5 = m.grib2[field].section5;
        const unsigned t = static_cast<unsigned>(edp::test::be_at(s5.data + 9, 2));
        const unsigned width = t == 4 ? 0 : s5.data[19];
        std::string name = "5." + std::to_string(t);
        if (t == 4) name += s5.data[11] == 2 ? " (64 bits)" : " (32 bits)";
        if (t == 3) name += " order " + std::to_string(s5.size >= 49 ? s5.data[47] : 0);
        if (width == 0 && t != 4) name += " constant";
        return name;
    }
    const auto& bds = m.grib1.bds;
    const unsigned flags = bds.data[3];
    std::string name = (flags & 0x80) != 0 ? ((flags & 0x40) != 0 ? "ed1 spectral complex" : "ed1 spectral simple")
                                           : ((flags & 0x40) != 0 ? "ed1 second order" : "ed1 simple");
    if ((flags & 0xC0) == 0x40 && bds.size > 13) name += " order " + std::to_string(bds.data[13] & 3);
    if (bds.data[10] == 0) name += " constant";
    return name;
}

bool exact_packing(const std::string& label) {
    return label.rfind("5.0", 0) == 0 || label == "ed1 simple" || label.find("constant") != std::string::npos ||
           label.rfind("5.4", 0) == 0;
}

// The reference decoder's values and missing value for each field of the
// message.
struct reference_field {
    std::vector<double> values;
    double missing = 0;
    bool ok = false;
};

std::vector<reference_field> reference_values(const bytes& message) {
    std::vector<reference_field> out;
    void* data = const_cast<unsigned char*>(message.data());
    std::size_t left = message.size();
    int error = 0;
    while (codes_handle* h = codes_grib_handle_new_from_multi_message(nullptr, &data, &left, &error)) {
        reference_field f;
        std::size_t n = 0;
        if (codes_get_size(h, "values", &n) == 0) {
            f.values.resize(n);
            f.ok = codes_get_double_array(h, "values", f.values.data(), &n) == 0 &&
                   codes_get_double(h, "missingValue", &f.missing) == 0;
        }
        out.push_back(std::move(f));
        codes_handle_delete(h);
    }
    return out;
}

template <typename Sections>
edp::decode::result ours(const Sections& s, std::vector<double>* values) {
    edp::decode::result r = edp::decode::value_count(s);
    if (!r.ok()) return r;
    values->assign(r.count, 0.0);
    return edp::decode::decode_values(s, values->data(), values->size());
}

// Compares every field of `message`; `what` names the case in messages.
void compare(const bytes& message, const std::string& what) {
    std::vector<edp::check_problem> problems;
    edp::source from = edp::source::memory(message.data(), message.size());
    edp::check_file(from, edp::collect_into(problems));
    for (const edp::check_problem& p : problems) {
        std::printf("FAIL %s: the check says %s\n", what.c_str(), edp::problem_text(p).c_str());
        ++failures;
    }
    const edp::test::message_fields m = edp::test::walk_message(message.data(), message.size());
    const std::vector<reference_field> want = reference_values(message);
    const std::size_t fields = m.edition == 2 ? m.grib2.size() : m.edition == 1 ? 1 : 0;
    if (fields != want.size()) {
        std::printf("FAIL %s: %zu fields walked, the reference decoder reads %zu\n", what.c_str(), fields, want.size());
        ++failures;
        return;
    }
    for (std::size_t k = 0; k < fields; ++k) {
        const std::string label = packing_of(m, k);
        std::vector<double> got;
        const edp::decode::result r = m.edition == 2 ? ours(m.grib2[k], &got) : ours(m.grib1, &got);
        if (!want[k].ok) continue;  // nothing to compare with
        if (r.status == edp::decode::status::unsupported && label.rfind("5.", 0) == 0 &&
            !decoded_template(label)) {
            // A template the decoder does not read: its error, not numbers.
            not_decoded[label + ": " + r.text]++;
            continue;
        }
        if (!r.ok()) {
            std::printf("FAIL %s field %zu (%s): %s: %s\n", what.c_str(), k, label.c_str(),
                        edp::decode::status_name(r.status), r.text);
            ++failures;
            continue;
        }
        const std::vector<double>& ref = want[k].values;
        if (got.size() != ref.size()) {
            std::printf("FAIL %s field %zu (%s): %zu values, the reference %zu\n", what.c_str(), k, label.c_str(),
                        got.size(), ref.size());
            ++failures;
            continue;
        }
        write_seed(m, k, label);
        tally& t = tallies[label];
        t.exact = exact_packing(label);
        std::uint64_t worst = 0;
        std::size_t worst_at = 0, shown = 0;
        const bool trace = std::getenv("EDPROBE_ORACLE_TRACE") != nullptr;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (trace && shown < static_cast<std::size_t>(std::atoi(std::getenv("EDPROBE_ORACLE_TRACE"))) && !(got[i] == ref[i]) && !(std::isnan(got[i]) && ref[i] == want[k].missing)) {
                std::fprintf(stderr, "  %s value %zu: %.17g, the reference %.17g\n", what.c_str(), i, got[i], ref[i]);
                ++shown;
            }
            if (std::isnan(got[i])) {
                ++t.missing;
                if (ref[i] != want[k].missing) {
                    worst = UINT64_MAX;
                    worst_at = i;
                    break;
                }
                continue;
            }
            const std::uint64_t u = ulps(got[i], ref[i]);
            if (u > worst) {
                worst = u;
                worst_at = i;
            }
        }
        ++t.fields;
        t.values += got.size();
        t.max_ulps = std::max(t.max_ulps, worst);
        if (worst > (t.exact ? 0u : 1u)) {
            std::printf("FAIL %s field %zu (%s): value %zu is %.17g, the reference %.17g (%" PRIu64 " ulps)\n",
                        what.c_str(), k, label.c_str(), worst_at, got[worst_at], ref[worst_at], worst);
            ++failures;
        }
    }
}

bytes message_of(codes_handle* h) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (codes_get_message(h, &data, &size) != 0) return {};
    const auto* p = static_cast<const unsigned char*>(data);
    return bytes(p, p + size);
}

// A smooth field with noise, of amplitude `amplitude` about `offset`, with
// holes (the missing value) at a share `holes` of the points.
std::vector<double> field(std::size_t n, double offset, double amplitude, double holes, double missing,
                          std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = offset + amplitude * (std::sin(static_cast<double>(i) * 0.05) + 0.3 * u(gen));
        if (holes > 0 && u(gen) < holes) v[i] = missing;
    }
    return v;
}

struct written_case {
    const char* sample;
    const char* packing;
    long bits;         // 0: the decoder's choice
    long decimal;      // the decimal scale factor asked for; 99 for none
    double offset, amplitude, holes;
    long precision;    // for grid_ieee: 1 or 2; else 0
};

// A field written by the reference decoder from random data: its message,
// or empty where it refuses the case.
bytes write_case(const written_case& c, std::uint32_t seed) {
    codes_handle* h = codes_handle_new_from_samples(nullptr, c.sample);
    if (h == nullptr) return {};
    const double missing = 9999;
    long points = 0;
    bool ok = codes_get_long(h, "numberOfValues", &points) == 0;
    if (c.holes > 0) ok = ok && codes_set_double(h, "missingValue", missing) == 0 &&
                          codes_set_long(h, "bitmapPresent", 1) == 0;
    // As grib_set -r -s packingType=... does: the values packed first as
    // the sample packs them, then repacked.
    if (c.precision != 0) {
        std::size_t len = std::strlen(c.packing);
        ok = ok && codes_set_string(h, "packingType", c.packing, &len) == 0 &&
             codes_set_long(h, "precision", c.precision) == 0;
    }
    if (c.bits != 0) ok = ok && codes_set_long(h, "bitsPerValue", c.bits) == 0;
    if (c.decimal != 99) ok = ok && codes_set_long(h, "decimalScaleFactor", c.decimal) == 0;
    if (ok) {
        const std::vector<double> v =
            field(static_cast<std::size_t>(points), c.offset, c.amplitude, c.holes, missing, seed);
        ok = codes_set_double_array(h, "values", v.data(), v.size()) == 0;
    }
    if (ok && c.precision == 0) {
        std::size_t len = std::strlen(c.packing);
        ok = codes_set_string(h, "packingType", c.packing, &len) == 0;
    }
    bytes out = ok ? message_of(h) : bytes{};
    codes_handle_delete(h);
    return out;
}

// write_case in a child process: the decoder's writers stop the process
// on some widths (assertions in its PNG and JPEG 2000 writers), which then
// count as refused cases rather than end the test.
bytes write_case_apart(const written_case& c, std::uint32_t seed) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (child == 0) {
        close(fds[0]);
        const bytes message = write_case(c, seed);
        std::size_t at = 0;
        while (at < message.size()) {
            const ssize_t n = write(fds[1], message.data() + at, message.size() - at);
            if (n <= 0) _exit(1);
            at += static_cast<std::size_t>(n);
        }
        _exit(message.empty() ? 1 : 0);
    }
    close(fds[1]);
    bytes out;
    unsigned char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.insert(out.end(), buffer, buffer + n);
    close(fds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return out;
}

// Edition 2 fields of complex packing with spatial differencing of order
// 1 and 2, encoded here, in the frame of a message the decoder wrote.
void spatial_cases() {
    for (const char* base_sample : {"regular_ll_sfc_grib2", "reduced_gg_pl_32_grib2"}) {
        for (double holes : {0.0, 0.1}) {
            const written_case base{base_sample, "grid_complex_spatial_differencing", 16, 99, 280, 10, holes, 0};
            const bytes frame = write_case(base, 7);
            const edp::test::message_fields m = edp::test::walk_message(frame.data(), frame.size());
            if (m.grib2.size() != 1) {
                std::printf("FAIL no frame message from %s\n", base_sample);
                ++failures;
                continue;
            }
            const auto n = static_cast<std::size_t>(edp::test::be_at(m.grib2[0].section5.data + 5, 4));
            for (unsigned order : {1u, 2u}) {
                for (std::uint32_t seed = 1; seed <= 6; ++seed) {
                    // A random walk of steps up to 2^(seed * 3): small and
                    // wide groups, negative values and minima.
                    std::mt19937 gen(seed * 100 + order);
                    std::vector<std::int64_t> y(n);
                    std::int64_t at = static_cast<std::int64_t>(gen() % 1000) - 500;
                    const std::int64_t step = std::int64_t{1} << (3 * seed);
                    for (auto& v : y) {
                        at += static_cast<std::int64_t>(gen() % static_cast<std::uint32_t>(step)) - step / 2;
                        v = at;
                    }
                    // From 0 up, as encoders write them: the reference value
                    // is the field's minimum.
                    const std::int64_t lowest = *std::min_element(y.begin(), y.end());
                    for (auto& v : y) v -= lowest;
                    const int binary = static_cast<int>(seed) - 4, decimal = static_cast<int>(seed % 3) - 1;
                    const auto f = edp::test::encode_spatial(y, 271.5f, binary, decimal, order, 1 + seed % 4, seed);
                    compare(edp::test::splice_field(frame, f),
                            std::string(base_sample) + " order " + std::to_string(order) + " seed " +
                                std::to_string(seed));
                }
            }
        }
    }
}

// Edition 2 spectral fields of simple packing (5.50), which the decoder
// reads but does not write: encoded here in the frame of its sample.
void spectral_simple_cases() {
    codes_handle* h = codes_handle_new_from_samples(nullptr, "sh_sfc_grib2");
    if (h == nullptr) {
        std::printf("FAIL no sample sh_sfc_grib2\n");
        ++failures;
        return;
    }
    const bytes frame = message_of(h);
    codes_handle_delete(h);
    const edp::test::message_fields m = edp::test::walk_message(frame.data(), frame.size());
    if (m.grib2.size() != 1) {
        ++failures;
        return;
    }
    const auto n = static_cast<std::size_t>(edp::test::be_at(m.grib2[0].section5.data + 5, 4));
    for (unsigned width : {1u, 8u, 12u, 16u, 23u, 32u}) {
        std::mt19937 gen(width);
        edp::test::complex_field f;
        f.section5.assign(24, 0);
        edp::test::put_be(f.section5, 0, 24, 4);
        f.section5[4] = 5;
        edp::test::put_be(f.section5, 5, n, 4);
        edp::test::put_be(f.section5, 9, 50, 2);
        const float reference = -12.25f, first = 3.5f;
        std::uint32_t bits;
        std::memcpy(&bits, &reference, 4);
        edp::test::put_be(f.section5, 11, bits, 4);
        edp::test::put_be(f.section5, 15, edp::test::sign_magnitude_of(-static_cast<int>(width) / 2, 2), 2);
        edp::test::put_be(f.section5, 17, edp::test::sign_magnitude_of(width % 3, 2), 2);
        f.section5[19] = static_cast<unsigned char>(width);
        std::memcpy(&bits, &first, 4);
        edp::test::put_be(f.section5, 20, bits, 4);
        edp::test::bit_writer w;
        for (std::size_t i = 1; i < n; ++i) w.put(width == 32 ? gen() : gen() & ((1u << width) - 1), width);
        w.pad();
        f.section7.assign(5, 0);
        f.section7.insert(f.section7.end(), w.data().begin(), w.data().end());
        edp::test::put_be(f.section7, 0, f.section7.size(), 4);
        f.section7[4] = 7;
        compare(edp::test::splice_field(frame, f), "spectral simple of " + std::to_string(width) + " bits");
    }
}

// A codec's stream that holds one sample more or fewer than the field
// states: an error, never the values shifted or cut. A CCSDS stream pads
// its last reference sample interval with samples that cannot be told from
// values: there the stream is given a field a whole interval larger.
void wrong_count_cases() {
    for (const char* packing : {"grid_jpeg", "grid_png", "grid_ccsds"}) {
        const written_case c{"regular_ll_sfc_grib2", packing, 12, 99, 280, 10, 0, 0};
        bytes message = write_case_apart(c, 5);
        const edp::test::message_fields m = edp::test::walk_message(message.data(), message.size());
        if (m.grib2.size() != 1) {
            std::printf("FAIL no %s message for the wrong count\n", packing);
            ++failures;
            continue;
        }
        const std::size_t s3 = static_cast<std::size_t>(m.grib2[0].section3.data - message.data());
        const std::size_t s5 = static_cast<std::size_t>(m.grib2[0].section5.data - message.data());
        const std::uint64_t n = edp::test::be_at(message.data() + s5 + 5, 4);
        const bool ccsds = std::strcmp(packing, "grid_ccsds") == 0;
        const std::vector<std::uint64_t> wrong = ccsds ? std::vector<std::uint64_t>{n + 32 * 128}
                                                       : std::vector<std::uint64_t>{n - 1, n + 1};
        for (std::uint64_t stated : wrong) {
            edp::test::put_be(message, s3 + 6, stated, 4);
            edp::test::put_be(message, s5 + 5, stated, 4);
            std::vector<double> got;
            const edp::decode::result r = ours(edp::test::walk_message(message.data(), message.size()).grib2[0], &got);
            if (r.status != edp::decode::status::codec_failed) {
                std::printf("FAIL %s stream of %llu samples for %llu values: %s: %s\n", packing,
                            static_cast<unsigned long long>(n), static_cast<unsigned long long>(stated),
                            edp::decode::status_name(r.status), r.text);
                ++failures;
            }
        }
    }
}

// One message of two fields, the second's section 6 of indicator 254.
void reused_bitmap_case() {
    const written_case c{"regular_ll_sfc_grib2", "grid_simple", 12, 99, 5, 3, 0.2, 0};
    const bytes one = write_case(c, 11);
    // Sections 0-3, then 4-7 twice, the second with a section 6 of 254.
    bytes head(one.begin(), one.begin() + 16), fields;
    std::size_t at = 16;
    bytes repeat;
    while (at + 4 <= one.size() && std::memcmp(one.data() + at, "7777", 4) != 0) {
        const auto len = static_cast<std::size_t>(edp::test::be_at(one.data() + at, 4));
        const bytes s(one.begin() + static_cast<std::ptrdiff_t>(at), one.begin() + static_cast<std::ptrdiff_t>(at + len));
        const unsigned number = one[at + 4];
        if (number < 4) head.insert(head.end(), s.begin(), s.end());
        else fields.insert(fields.end(), s.begin(), s.end());
        if (number == 6) repeat.insert(repeat.end(), {0, 0, 0, 6, 6, 254});
        else if (number >= 4) repeat.insert(repeat.end(), s.begin(), s.end());
        at += len;
    }
    bytes message = head;
    message.insert(message.end(), fields.begin(), fields.end());
    message.insert(message.end(), repeat.begin(), repeat.end());
    message.insert(message.end(), {'7', '7', '7', '7'});
    edp::test::put_be(message, 8, message.size(), 8);
    compare(message, "bitmap reused by indicator 254");
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    if (argc > 2 && std::strcmp(argv[1], "--seeds") == 0) {
        seeds_dir = argv[2];
        arg = 3;
    }
    const std::filesystem::path samples = argc > arg ? argv[arg] : "/usr/share/eccodes/samples";
    std::error_code error;
    if (!std::filesystem::is_directory(samples, error)) {
        std::printf("SKIP: no samples of the reference decoder in %s\n", samples.string().c_str());
        return 77;
    }
    codes_grib_multi_support_on(nullptr);
    // The cases it refuses to write are counted, not shown one by one.
    codes_context_set_logging_proc(codes_context_get_default(), [](const codes_context*, int, const char*) {});

    // The samples as they are.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(samples, error)) {
        const std::string name = entry.path().filename().string();
        if (name.find("grib") != std::string::npos && name.size() > 5 && name.substr(name.size() - 5) == ".tmpl")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::FILE* f = std::fopen(file.string().c_str(), "rb");
        if (f == nullptr) continue;
        int e = 0;
        while (codes_handle* h = codes_handle_new_from_file(nullptr, f, PRODUCT_GRIB, &e)) {
            compare(message_of(h), file.filename().string());
            codes_handle_delete(h);
        }
        std::fclose(f);
    }

    // Each packing the reference decoder writes, over widths, scales and
    // holes.
    std::vector<written_case> cases;
    for (const char* sample : {"regular_ll_sfc_grib2", "reduced_gg_pl_32_grib2", "regular_ll_sfc_grib1",
                               "reduced_gg_pl_32_grib1"}) {
        const bool ed2 = std::strstr(sample, "grib2") != nullptr;
        for (long bits = 1; bits <= 32; ++bits) {
            cases.push_back({sample, "grid_simple", bits, 99, 280, 10, 0, 0});
            if (bits % 4 == 1) cases.push_back({sample, "grid_simple", bits, 99, -3e-4, 2e-5, 0.15, 0});
        }
        for (long decimal : {-2L, 0L, 2L, 5L}) {
            cases.push_back({sample, "grid_simple", 16, decimal, 1013.25, 40, 0, 0});
            cases.push_back({sample, "grid_simple", 0, decimal, 5e4, 2e3, 0, 0});
        }
        cases.push_back({sample, "grid_simple", 12, 99, 7, 0, 0, 0});  // constant
        if (!ed2) {
            for (long bits : {4L, 8L, 11L, 16L, 24L})
                for (double holes : {0.0, 0.2}) cases.push_back({sample, "grid_second_order", bits, 99, 280, 10, holes, 0});
            continue;
        }
        for (const char* packing : {"grid_complex", "grid_complex_spatial_differencing", "grid_jpeg", "grid_png",
                                    "grid_ccsds", "grid_simple_log_preprocessing"}) {
            for (long bits : {1L, 3L, 8L, 12L, 13L, 16L, 23L, 24L, 25L, 31L, 32L}) {
                // The decoder's JPEG 2000 writer stops the process past 30
                // bits, its PNG writer past 13.
                if (std::strcmp(packing, "grid_jpeg") == 0 && bits > 30) continue;
                if (std::strcmp(packing, "grid_png") == 0 && bits > 13) continue;
                cases.push_back({sample, packing, bits, 99, 280, 10, 0, 0});
                if (bits % 3 == 0) cases.push_back({sample, packing, bits, 99, -50, 1e3, 0.1, 0});
            }
            cases.push_back({sample, packing, std::strcmp(packing, "grid_png") == 0 ? 12 : 16, 2, 1013.25, 40, 0, 0});
            cases.push_back({sample, packing, 12, 99, 7, 0, 0, 0});
        }
        for (long precision : {1L, 2L}) {
            cases.push_back({sample, "grid_ieee", 0, 99, 280, 10, 0, precision});
            cases.push_back({sample, "grid_ieee", 0, 99, -1e-3, 1e-2, 0.1, precision});
        }
    }
    // A large edition 1 message (17 MB: 8.5 million points of 16 bits),
    // whose length octets count units of 120 octets and whose data
    // section's state what its last unit leaves unused.
    cases.push_back({"reduced_gg_pl_1280_grib1", "grid_simple", 16, 99, 280, 10, 0, 0});
    for (const char* sample : {"sh_sfc_grib1", "sh_sfc_grib2", "sh_ml_grib2"})
        for (const char* packing : {"spectral_simple", "spectral_complex"})
            if (std::strstr(sample, "grib1") != nullptr || std::strcmp(packing, "spectral_complex") == 0)
            for (long bits : {8L, 12L, 16L, 24L}) cases.push_back({sample, packing, bits, 99, 0, 300, 0, 0});

    std::size_t refused = 0;
    std::uint32_t seed = 1;
    for (const written_case& c : cases) {
        if (std::getenv("EDPROBE_ORACLE_TRACE") != nullptr) std::fprintf(stderr, "case %s %s %ld\n", c.sample, c.packing, c.bits);
        const bytes message = write_case_apart(c, seed++);
        if (message.empty()) {
            if (std::getenv("EDPROBE_ORACLE_TRACE") != nullptr)
                std::fprintf(stderr, "refused: %s %s %ld bits, D %ld, holes %g\n", c.sample, c.packing, c.bits,
                             c.decimal, c.holes);
            ++refused;
            continue;
        }
        compare(message, std::string(c.sample) + " " + c.packing + " " + std::to_string(c.bits) + " bits");
    }
    spatial_cases();
    spectral_simple_cases();
    reused_bitmap_case();
    wrong_count_cases();

    std::printf("%-28s %7s %10s %9s %s\n", "packing", "fields", "values", "missing", "largest difference");
    for (const auto& [label, t] : tallies)
        std::printf("%-28s %7zu %10zu %9zu %" PRIu64 " ulp%s\n", label.c_str(), t.fields, t.values, t.missing,
                    t.max_ulps, t.exact ? " (bit-identical required)" : "");
    for (const auto& [what, count] : not_decoded) std::printf("not decoded (%zu fields): %s\n", count, what.c_str());
    std::printf("%zu cases the reference decoder refused to write\n", refused);
    for (const char* needed : {"5.0", "5.2", "5.3 order 0", "5.3 order 1", "5.3 order 2", "5.4 (32 bits)",
                               "5.4 (64 bits)", "5.40", "5.41", "5.42", "5.50", "5.51", "5.61", "ed1 simple",
                               "ed1 second order order 2", "ed1 spectral simple", "ed1 spectral complex"}) {
        if (tallies.find(needed) == tallies.end()) {
            std::printf("FAIL no field of packing %s was compared\n", needed);
            ++failures;
        }
    }
    if (failures != 0) std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
