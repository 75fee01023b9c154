// The vector forms of the candidate search, written once over a vector type
// V and compiled for each instruction set by candidates_x86.cpp, inside a
// namespace that defines V:
//   V::reg                         a vector of V::lanes bytes
//   V::mask                        a lane-by-lane answer of a compare (a
//                                  vector of 0x00/0xFF, or a mask register)
//   V::load(p)                     unaligned load of V::lanes bytes at p
//   V::eq(a, b)                    the lanes where the bytes are equal
//   V::at_most(a, b)               the lanes where a <= b, as unsigned bytes
//   V::both(a, b), V::either(a, b), V::but_not(a, b) = a & ~b, on masks;
//                                  V::either also on vectors
//   V::bits(m)                     one bit per lane, lane 0 lowest
//   V::any(m)                      whether a lane of m is set
//   V::none()                      the empty mask
//   V::zero(), V::set(c)
//   V::eq16(a, b)                  the same for 16-bit lanes (set16(w))
//   V::chains                      whether compares give mask registers;
//                                  if so, also V::ne16(a, b), the 16-bit
//                                  lanes that differ, V::ne16_where(m, a,
//                                  b), those of them among the lanes of m,
//                                  and V::all16(m), whether all are
//
// Both searches first go through their stretch a group of 256 bytes (two
// pairs of blocks of positions) at a time, with one test per 2-byte word at
// the group's start, +2, +4 and so on: a "GRIB" starting at an even
// distance from there has the word "GR", one at an odd distance the word
// "RI" (and a "7777" has "77" either way). The words are whole lanes of
// whole loads, so the test costs a load and a compare or two per vector,
// and the loads are aligned once the search is under way. A group's words
// stand for the 256 positions from the one before its start: where the
// test holds, the pairs from there on are looked at closely, with the tests
// of each position.

// The close look that next_block takes at a stretch where a group's test
// holds: this V's own crowded_pairs, unless the includer names another.
#ifndef EDPROBE_CLOSE_LOOK
#define EDPROBE_CLOSE_LOOK crowded_pairs
#endif

constexpr int subs = static_cast<int>(block_positions) / V::lanes;
constexpr std::size_t pair = 2 * block_positions;

// The bytes the search compares with, a vector of each, made once per call.
// The empty asm hides their values from the compiler, which would otherwise
// build them afresh inside the loops (three instructions each) rather than
// keep them in registers or reload them from the stack.
struct wanted {
    V::reg g, r, i, b, one, two, zero;
};

inline V::reg opaque(V::reg v) noexcept {
    asm("" : "+x"(v));
    return v;
}

inline wanted make_wanted() noexcept {
    return {opaque(V::set('G')), opaque(V::set('R')), opaque(V::set('I')), opaque(V::set('B')),
            opaque(V::set(1)),   opaque(V::set(2)),   opaque(V::zero())};
}

inline std::uint64_t place(V::mask m, int j) noexcept {
    return static_cast<std::uint64_t>(V::bits(m)) << (V::lanes * j);
}

// A 2-byte word as a 16-bit lane holds it (x86 is little-endian).
constexpr short word(char first, char second) noexcept {
    return static_cast<short>(static_cast<unsigned char>(first) |
                              static_cast<unsigned char>(second) << 8);
}

constexpr std::size_t group = 2 * pair;
constexpr int group_vectors = static_cast<int>(group) / V::lanes;

// Whether one of the words of the group at p reads `one`, or with `both`
// `two`. Where compares give mask registers (W::chains), each compare of
// the words that do not match is made only where the last ones did not
// match either, and one test asks whether all lanes are left: the masks
// never go through general registers. Elsewhere the vectors' answers are
// ored in four lines, not in one chain that would make each vector wait for
// the one before. (A template, so that only the way V has is compiled.)
template <bool both, typename W = V>
inline bool group_has(const unsigned char* p, typename W::reg one, typename W::reg two) noexcept {
    if constexpr (W::chains) {
        auto none = W::ne16(W::load(p), one);
        if (both) none = W::ne16_where(none, W::load(p), two);
        EDPROBE_UNROLL8
        for (int j = 1; j < group_vectors; ++j) {
            const typename W::reg v = W::load(p + W::lanes * j);
            none = W::ne16_where(none, v, one);
            if (both) none = W::ne16_where(none, v, two);
        }
        return !W::all16(none);
    } else {
        typename W::mask any[4] = {W::none(), W::none(), W::none(), W::none()};
        EDPROBE_UNROLL16
        for (int j = 0; j < group_vectors; ++j) {
            const typename W::reg v = W::load(p + W::lanes * j);
            const typename W::mask hit = both ? W::either(W::eq16(v, one), W::eq16(v, two))
                                              : W::eq16(v, one);
            any[j % 4] = W::either(any[j % 4], hit);
        }
        return W::any(W::either(W::either(any[0], any[1]), W::either(any[2], any[3])));
    }
}

// The start of the group after the one at p: the next cache line at or
// below p + group, so that the groups' loads are aligned from the second
// on. The groups' positions, each from one before the group's start, leave
// no gap.
inline const unsigned char* next_group(const unsigned char* p) noexcept {
    constexpr std::uintptr_t line = 64;
    return p + (group - (reinterpret_cast<std::uintptr_t>(p + group) & (line - 1)));
}

// The first group from p on that holds `one` (or, with `both`, `two`), or a
// pointer at or past `end` when no group below it does. The common case,
// group after group without either word, walks a pointer alone, in plain
// strides from the first aligned group on (aligning at each step would
// chain each group's address to the last one's through four instructions).
template <bool both>
inline const unsigned char* next_busy_group(const unsigned char* p, const unsigned char* end,
                                            V::reg one, V::reg two) noexcept {
    if (group_has<both>(p, one, two)) return p;
    p = next_group(p);
    while (p < end && !group_has<both>(p, one, two)) p += group;
    return p;
}

// The first position of a group at `at` that is not done yet: the one
// before `at`, unless the search is done with it or did not start below it.
inline std::size_t group_first(std::size_t at, std::size_t done) noexcept {
    return at > done ? at - 1 : done;
}

// The candidates among the 64 positions at p. With `coarse`, leaves out
// those whose stated length is below 256 * (below + 1) by a coarse test:
// every octet of the length above the two lowest is zero, and the
// second-lowest is at most `below` (each lane of it holds that value). The
// coarse test reads up to octet 16 of the block's last position. Ors the
// 'G' ... 'B' test of the block into `seen`.
template <bool coarse>
inline std::uint64_t block_candidates(const unsigned char* p, const wanted& w, V::reg below,
                                      V::mask& seen) noexcept {
    std::uint64_t mask = 0;
    EDPROBE_UNROLL4
    for (int j = 0; j < subs; ++j) {
        const unsigned char* q = p + V::lanes * j;
        const V::reg ed = V::load(q + edition_offset);
        const V::mask one = V::eq(ed, w.one);
        const V::mask two = V::eq(ed, w.two);
        const V::mask gb = V::both(V::eq(V::load(q), w.g), V::eq(V::load(q + 3), w.b));
        seen = V::either(seen, gb);
        V::mask c;
        if (coarse) {
            // Edition 1: the length in octets 5-7, octet 5 zero (so the
            // large-message rule does not apply) and octet 6 at most
            // `below`. In a stretch crowded with candidates nearly all are
            // closed by this alone, so the rest of the tests wait for one
            // that is not.
            const unsigned char* const len1 = q + grib1_length_offset;
            const V::mask shut1 =
                V::both(V::eq(V::load(len1), w.zero), V::at_most(V::load(len1 + 1), below));
            c = V::both(gb, V::either(V::but_not(one, shut1), two));
            if (!V::any(c)) continue;
            c = V::both(c, V::both(V::eq(V::load(q + 1), w.r), V::eq(V::load(q + 2), w.i)));
            // Edition 2: the length in octets 9-16, octets 9-14 zero and
            // octet 15 at most `below`.
            if (V::any(V::both(c, two))) {
                const unsigned char* const len2 = q + grib2_length_offset;
                const V::reg high = V::either(V::either(V::load(len2), V::load(len2 + 1)),
                                              V::either(V::load(len2 + 2), V::load(len2 + 3)));
                const V::reg upper = V::either(high, V::either(V::load(len2 + 4), V::load(len2 + 5)));
                c = V::but_not(c, V::both(two, V::both(V::eq(upper, w.zero),
                                                       V::at_most(V::load(len2 + 6), below))));
            }
        } else {
            const V::mask rib = V::both(V::eq(V::load(q + 1), w.r), V::eq(V::load(q + 2), w.i));
            c = V::both(V::both(gb, rib), V::either(one, two));
        }
        mask |= place(c, j);
    }
    return mask;
}

// Looks closely at the pairs from `at` on, below pairs_end, as long as each
// after the first holds a 'G' ... 'B': returns the first block with a
// candidate that is not closed, or an empty mask and where the pairs not
// looked at begin. Out of line, so that the loop over the groups keeps its
// registers for the word test alone; a crowded stretch goes through here in
// one call. (Its answer, `crowd`, is declared once for every V.)
EDPROBE_NOINLINE crowd crowded_pairs(const unsigned char* data, std::size_t at,
                                     std::size_t pairs_end, std::size_t count,
                                     std::size_t horizon) noexcept {
    const wanted w = make_wanted();
    std::size_t a = at;
    for (; a < pairs_end; a += pair) {
        const unsigned char* const p = data + a;
        V::mask seen = V::none();
        // A candidate of the pair ends before the horizon when its stated
        // length is below room = horizon - (a + 127). Near the horizon, or
        // near the end of the bytes in hand, the exact test runs instead,
        // one candidate at a time.
        if (horizon >= a + pair - 1 + 256 && count - a >= pair + grib2_indicator_size) {
            const std::size_t room = horizon - (a + pair - 1);
            const V::reg below = V::set(static_cast<char>((room >> 8 > 255 ? 255 : room >> 8) - 1));
            if (const std::uint64_t open = block_candidates<true>(p, w, below, seen))
                return {{a, open}, a};
            if (const std::uint64_t open = block_candidates<true>(p + block_positions, w, below, seen))
                return {{a + block_positions, open}, a};
        } else {
            for (std::size_t b = a; b < a + pair; b += block_positions) {
                const std::uint64_t mask = block_candidates<false>(data + b, w, w.zero, seen);
                const std::uint64_t open = mask == 0 ? 0 : drop_closed(data, b, count, horizon, mask);
                if (open != 0) return {{b, open}, a};
            }
        }
        if (!V::any(seen)) {
            a += pair;
            break;
        }
    }
    return {{a, 0}, a};
}

candidate_block next_block(const unsigned char* data, std::size_t from, std::size_t limit,
                           std::size_t count, std::size_t horizon) noexcept {
    // A group's loads read its 256 bytes, and the close look at a pair reads
    // at most octet 8 of its last position: both lie in hand for groups that
    // start below groups_end (and the pairs looked at from them).
    const V::reg gr = opaque(V::set16(word('G', 'R')));
    const V::reg ri = opaque(V::set16(word('R', 'I')));
    const std::size_t groups_end = limit >= group ? limit - group + 1 : 0;
    const std::size_t pairs_end = limit >= pair ? limit - pair + 1 : 0;
    const unsigned char* const end = data + groups_end;
    std::size_t done = from;  // the positions below it hold no open candidate
    const unsigned char* p = data + from;
    while (p < end) {
        p = next_busy_group<true>(p, end, gr, ri);
        if (p >= end) break;
        const auto at = static_cast<std::size_t>(p - data);
        const crowd c =
            EDPROBE_CLOSE_LOOK(data, group_first(at, done), pairs_end, count, horizon);
        if (c.found.mask != 0) return c.found;
        done = c.next;
        p = data + done;
    }
    if (p > data + done) done = group_first(static_cast<std::size_t>(p - data), done);
    // The positions left, fewer than a group's: one more group, ending at
    // the limit, is done with them at once where it holds neither word.
    if (done < limit && groups_end >= from && groups_end != 0 &&
        !group_has<true>(data + groups_end, gr, ri))
        return {limit, 0};
    return portable_search.next_block(data, done, limit, count, horizon);
}

// The first "7777" among the `pair` positions at `at`, or count when there
// is none. Out of line, as crowded_pairs is.
EDPROBE_NOINLINE std::size_t pair_trailer(const unsigned char* data, std::size_t at,
                                          std::size_t count) noexcept {
    const V::reg seven = V::set(static_cast<char>(trailer_octet));
    for (int j = 0; j < 2 * subs; ++j) {
        const unsigned char* q = data + at + V::lanes * j;
        const V::mask sevens = V::both(V::eq(V::load(q), seven), V::eq(V::load(q + 3), seven));
        for (std::uint64_t m = V::bits(sevens); m != 0; m &= m - 1) {
            const std::size_t t = at + static_cast<std::size_t>(V::lanes * j) +
                                  static_cast<std::size_t>(lowest_bit(m));
            if (data[t + 1] == trailer_octet && data[t + 2] == trailer_octet) return t;
        }
    }
    return count;
}

std::size_t next_trailer(const unsigned char* data, std::size_t from, std::size_t count) noexcept {
    // A group's loads read its 256 bytes, and the close look at a pair
    // reads 3 octets past its last position: both lie in hand for groups
    // that start below groups_end.
    const V::reg sevens = opaque(V::set16(word('7', '7')));
    const std::size_t groups_end =
        count >= group + trailer_size - 1 ? count - (group + trailer_size - 1) + 1 : 0;
    const unsigned char* const end = data + groups_end;
    std::size_t done = from;  // no "7777" starts below it
    const unsigned char* p = data + from;
    while (p < end) {
        p = next_busy_group<false>(p, end, sevens, sevens);
        if (p >= end) break;
        const std::size_t first = group_first(static_cast<std::size_t>(p - data), done);
        const std::size_t t = pair_trailer(data, first, count);
        if (t != count) return t;
        done = first + pair;
        p = data + done;
    }
    if (p > data + done) done = group_first(static_cast<std::size_t>(p - data), done);
    if (done + trailer_size <= count && groups_end >= from && groups_end != 0 &&
        !group_has<false>(data + groups_end, sevens, sevens))
        return count;
    return portable_search.next_trailer(data, done, count);
}

#undef EDPROBE_CLOSE_LOOK
