#include "check/data_sections.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

#include "check/data_lengths.h"
#include "fields/template_keys.h"

namespace edp {

namespace {

using namespace lengths;

constexpr std::size_t bitmap_read = 64 * 1024;  // octets of a bitmap read at once

// The sum of the list `pl` of the field's grid (its points per row), and
// its rows; false where the grid holds none.
bool row_points(const field& f, std::uint64_t& sum, std::uint64_t& rows) noexcept {
    const key_set* in = nullptr;
    const key_entry* e = find_key(f, "pl", &in);
    if (e == nullptr || e->form != key_form::list || in == nullptr) return false;
    sum = 0;
    for (std::uint32_t i = 0; i < e->count; ++i) {
        const key_datum& d = in->data[e->first + i];
        if (d.missing || d.integer < 0) return false;
        sum += static_cast<std::uint64_t>(d.integer);
    }
    rows = e->count;
    return true;
}

// The grid of rows and columns a field's keys state: Ni x Nj, or Nx x Ny.
bool columns_rows(const field& f, std::uint64_t& columns, std::uint64_t& rows) noexcept {
    return (key(f, "Ni", columns) && key(f, "Nj", rows)) ||
           (key(f, "Nx", columns) && key(f, "Ny", rows));
}

// The grid templates of edition 2 whose points are their rows and columns
// (or, reduced, the sum of their points per row): latitude/longitude,
// Mercator, transverse Mercator, polar stereographic, Lambert conformal,
// Albers, their limited-area forms, Gaussian, space view, equatorial
// azimuthal equidistant, Lambert azimuthal equal area, curvilinear.
bool grid_of_rows(std::int64_t number) noexcept {
    switch (number) {
        case 0: case 1: case 2: case 3: case 10: case 12: case 13: case 20: case 23: case 30:
        case 31: case 33: case 40: case 41: case 42: case 43: case 90: case 110: case 140:
        case 204:
            return true;
        default:
            return false;
    }
}

// Edition 1's data representation types of the same kind.
bool grid_of_rows1(std::int64_t type) noexcept {
    switch (type) {
        case 0: case 1: case 3: case 4: case 5: case 10: case 14: case 20: case 24: case 30:
        case 34:
            return true;
        default:
            return false;
    }
}

// The reals of a spherical harmonics truncation (J, K, M; triangular when
// equal): for each m from 0 to M, n from m to min(J + m, K), a real and an
// imaginary part each. False for one too large to be real.
bool truncation_reals(std::uint64_t j, std::uint64_t k, std::uint64_t m,
                      std::uint64_t& reals) noexcept {
    if (j > 0xFFFF || k > 0xFFFF || m > 0xFFFF) return false;
    reals = 0;
    for (std::uint64_t i = 0; i <= m; ++i) {
        const std::uint64_t top = j + i < k ? j + i : k;
        if (top >= i) reals += 2 * (top - i + 1);
    }
    return true;
}

// The check of one message.
class data_check {
public:
    data_check(source& reads, const message& m, std::vector<unsigned char>& buffer,
               problem_sink sink)
        : reads_(reads), m_(m), buffer_(buffer), sink_(sink) {}

    bool run(const message_fields& walked) {
        for (const field& f : walked.fields) {
            if (m_.edition == 1 ? !edition1(f) : !edition2(f)) return false;
        }
        return true;
    }

    int error() const noexcept { return error_; }

private:
    static constexpr std::uint64_t not_counted = ~std::uint64_t{0};

    // A bitmap counted: its `ones` among its first `points` bits
    // (not_counted before it is).
    struct counted {
        std::int64_t offset = -1;  // of its section; -1 for none
        std::uint64_t octets = 0;  // of its bits
        std::uint64_t points = 0;
        std::uint64_t ones = 0;
    };

    bool tell(std::int64_t offset, const field& f, std::string detail) {
        check_problem p;
        p.kind = problem_kind::data;
        p.offset = offset;
        p.message = m_.start;
        p.field = f.number;
        p.detail = std::move(detail);
        return sink_.take == nullptr || sink_.take(sink_.context, p);
    }

    // The ones among the first `points` bits of the `octets` octets at
    // `at`; false when a read failed.
    bool count_ones(std::int64_t at, std::uint64_t octets, std::uint64_t points,
                    std::uint64_t& ones) {
        if (buffer_.size() < bitmap_read) buffer_.resize(bitmap_read);
        ones = 0;
        std::uint64_t bits_left = points;
        std::uint64_t done = 0;
        const std::uint64_t need = octets_of(points) < octets ? octets_of(points) : octets;
        while (done < need) {
            const std::size_t want =
                need - done < bitmap_read ? static_cast<std::size_t>(need - done) : bitmap_read;
            const source::read_result r =
                reads_.read_at(at + static_cast<std::int64_t>(done), buffer_.data(), want);
            if (r.error != 0 || r.count == 0) {
                error_ = r.error != 0 ? r.error : EIO;  // the message was there a moment ago
                return false;
            }
            ones += ones_in(buffer_.data(), r.count, bits_left);
            done += r.count;
        }
        return true;
    }

    // The ones of each octet of `n` words at `p`, added octet by octet.
    template <std::size_t n>
    static std::uint64_t octet_counts(const unsigned char* p) {
        std::uint64_t lanes = 0;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint64_t w;
            std::memcpy(&w, p + 8 * k, 8);
            w -= (w >> 1) & 0x5555555555555555u;
            w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
            lanes += (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        }
        return lanes;
    }

    // The ones among the first `bits_left` bits of `octets` octets at `p`,
    // `bits_left` less those counted: eight octets at a time.
    static std::uint64_t ones_in(const unsigned char* p, std::size_t octets,
                                 std::uint64_t& bits_left) {
        const std::size_t whole =
            bits_left / 8 < octets ? static_cast<std::size_t>(bits_left / 8) : octets;
        std::uint64_t ones = 0;
        std::size_t i = 0;
        // Each word's ones counted in its eight octets, added up octet by
        // octet over 31 words at most (8 x 31 fits an octet), then summed:
        // shifts, masks and additions alone, which the compiler vectorises
        // (the baseline x86-64 has no popcount instruction).
        constexpr std::size_t words = 31;
        while (i + 8 <= whole) {
            const std::size_t n = (whole - i) / 8 < words ? (whole - i) / 8 : words;
            std::uint64_t lanes = 0;
            if (n == words)
                lanes = octet_counts<words>(p + i);
            else
                for (std::size_t k = 0; k < n; ++k) lanes += octet_counts<1>(p + i + 8 * k);
            i += 8 * n;
            lanes = (lanes & 0x00FF00FF00FF00FFu) + ((lanes >> 8) & 0x00FF00FF00FF00FFu);
            lanes += lanes >> 16;
            lanes += lanes >> 32;
            ones += lanes & 0xFFFFu;
        }
        for (; i < whole; ++i) ones += static_cast<std::uint64_t>(__builtin_popcount(p[i]));
        bits_left -= std::uint64_t{whole} * 8;
        if (bits_left > 0 && bits_left < 8 && whole < octets) {
            // The last octet's bits past the points are left out.
            ones += static_cast<std::uint64_t>(
                __builtin_popcount(p[whole] & (0xFFu << (8 - bits_left)) & 0xFFu));
            bits_left = 0;
        }
        return ones;
    }

    // Section 3 of edition 2: numberOfDataPoints against the grid.
    bool grid2(const field& f, std::uint64_t points) {
        const field::span& s3 = f.sections[0];
        if (s3.length == 0 || s3.offset == last_grid_) return true;
        last_grid_ = s3.offset;
        if (!f.has(field_key::gridDefinitionTemplateNumber) ||
            !grid_of_rows(f.get(field_key::gridDefinitionTemplateNumber)))
            return true;
        std::uint64_t columns = 0, rows = 0, sum = 0;
        if (columns_rows(f, columns, rows)) {
            if (columns * rows == points) return true;
            return tell(s3.offset, f,
                        said("section 3 states %" PRIu64 " points where its grid of %" PRIu64
                             " by %" PRIu64 " holds %" PRIu64,
                             points, columns, rows, columns * rows));
        }
        if (!row_points(f, sum, rows) || points <= sum) return true;
        return tell(s3.offset, f,
                    said("section 3 states %" PRIu64 " points where its %" PRIu64
                         " rows hold %" PRIu64,
                         points, rows, sum));
    }

    bool edition2(const field& f) {
        std::uint64_t points = 0, values = 0;
        if (!key(f, "numberOfDataPoints", points)) return true;
        if (!grid2(f, points)) return false;
        const field::span& s6 = f.sections[3];
        // This field's bitmap is the one a later 254 refers to; its ones
        // are counted for the points of the field that asks.
        if (s6.length >= 6 && f.bitmap_indicator == 0)
            bitmap_ = {s6.offset, s6.length - 6, not_counted, 0};
        if (!key(f, "numberOfValues", values)) return true;
        if (s6.length < 6) return data2(f, values);
        if (f.bitmap_indicator == 0) {
            const std::uint64_t octets = bitmap_.octets;
            if (octets < octets_of(points))
                return tell(s6.offset, f,
                            said("the bitmap holds %" PRIu64 " bits where the grid's %" PRIu64
                                 " points need one each",
                                 octets * 8, points));
        } else if (f.bitmap_indicator == 254) {
            if (bitmap_.offset < 0)
                return tell(s6.offset, f,
                            "bitmap indicator 254 refers to an earlier bitmap, and none comes "
                            "before it in the message");
            if (bitmap_.octets < octets_of(points))
                return tell(s6.offset, f,
                            said("the bitmap it refers to holds %" PRIu64
                                 " bits where the grid's %" PRIu64 " points need one each",
                                 bitmap_.octets * 8, points));
        } else {
            if (f.bitmap_indicator == 255 && values != points &&
                !tell(s6.offset, f,
                      said("section 5 states %" PRIu64 " values where the grid's %" PRIu64
                           " points, without a bitmap, hold one each",
                           values, points)))
                return false;
            return data2(f, values);  // none, or a predefined one: nothing here to count
        }
        if (bitmap_.points != points) {
            bitmap_.points = points;
            if (!count_ones(bitmap_.offset + 6, bitmap_.octets, points, bitmap_.ones)) return false;
        }
        if (bitmap_.ones != values && !marked(f, s6.offset, bitmap_.ones, values)) return false;
        return data2(f, values);
    }

    bool marked(const field& f, std::int64_t at, std::uint64_t ones, std::uint64_t values) {
        return tell(at, f,
                    said("the bitmap marks %" PRIu64 " points where section 5 states %" PRIu64
                         " values",
                         ones, values));
    }

    // A data section whose values start `holds` octets before its end,
    // told when they need more.
    bool too_short(const field& f, const field::span& s, std::uint64_t holds,
                   const data_need& need) {
        if (need.octets <= holds) return true;
        return tell(s.offset, f,
                    said("the %s holds %" PRIu64 " octets where %s need %" PRIu64,
                         m_.edition == 1 ? "binary data section" : "data section", holds,
                         need.of.c_str(), need.octets));
    }

    // Section 7 of edition 2 against `values` packed values.
    bool data2(const field& f, std::uint64_t values) {
        const field::span& s7 = f.sections[4];
        data_need need;
        if (s7.length < 5 || !data_need2(f, values, need)) return true;
        return too_short(f, s7, s7.length - 5, need);
    }

    // Edition 1: the bitmap section's bits against the grid, its ones the
    // count of values, the binary data section against them.
    bool edition1(const field& f) {
        std::uint64_t points = 0, columns = 0, rows = 0;
        std::int64_t type = -1;
        bool regular = false, spectral = false;
        if (f.grid != nullptr && key_value(f, "dataRepresentationType", type)) {
            if (grid_of_rows1(type) && columns_rows(f, columns, rows)) {
                points = columns * rows;
                regular = true;
            } else if (type == 50 || type == 60 || type == 70 || type == 80) {
                std::uint64_t j = 0, k = 0, m = 0;
                spectral = key(f, "J", j) && key(f, "K", k) && key(f, "M", m) &&
                           truncation_reals(j, k, m, points);
            }
        }
        std::uint64_t values = points;
        bool values_known = regular || spectral;
        const field::span& s3 = f.sections[1];
        if (s3.length >= 6) {
            std::uint64_t table = 0, unused = 0;
            if (!key(f, "tableReference", table) || table != 0 ||
                !key(f, "numberOfUnusedBitsAtEndOfSection3", unused))
                return true;  // a predefined bitmap: no bits here to count
            const std::uint64_t bits = (s3.length - 6) * 8;
            if (unused > bits)
                return tell(s3.offset, f,
                            said("the bitmap section states %" PRIu64
                                 " unused bits where it holds %" PRIu64,
                                 unused, bits));
            if (regular && bits - unused < points)
                return tell(s3.offset, f,
                            said("the bitmap section holds %" PRIu64
                                 " bits where the grid's %" PRIu64 " points need one each",
                                 bits - unused, points));
            if (!count_ones(s3.offset + 6, s3.length - 6, regular ? points : bits - unused,
                            values))
                return false;
            values_known = true;
        }
        const field::span& s4 = f.sections[2];
        data_need need;
        if (!values_known || !data_need1(f, values, spectral, need) || s4.length < need.header)
            return true;
        return too_short(f, s4, s4.length - need.header, need);
    }

    source& reads_;
    const message& m_;
    std::vector<unsigned char>& buffer_;
    problem_sink sink_;
    counted bitmap_;
    std::int64_t last_grid_ = -1;
    int error_ = 0;
};

}  // namespace

bool check_data_sections(source& reads, const message& m, const message_fields& walked,
                         std::vector<unsigned char>& buffer, problem_sink sink,
                         int& error) noexcept {
    data_check c(reads, m, buffer, sink);
    const bool go_on = c.run(walked);
    error = c.error();
    return go_on;
}

}  // namespace edp
