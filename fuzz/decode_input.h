// How the decoder's fuzzer reads its input, shared with the seed writer
// (tests/decode_oracle.cpp --seeds). One control byte, its low bit the
// edition (0: edition 2, 1: edition 1), then the sections in order, each
// after two octets giving its length (big-endian): for edition 2 sections
// 3, 5, 6, 7 and the bitmap in force; for edition 1 the product definition,
// grid description, bitmap and data sections. A length of 0 is an absent
// section; the input ends the last section given.
#ifndef EDPROBE_FUZZ_DECODE_INPUT_H
#define EDPROBE_FUZZ_DECODE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace edp::fuzz {

constexpr std::size_t decode_sections = 5;  // the most an edition takes

// Splits the input into its sections, each a vector of its own.
inline std::vector<std::vector<unsigned char>> split_decode_input(const std::uint8_t* data, std::size_t size,
                                                                  bool* edition1) {
    std::vector<std::vector<unsigned char>> sections(decode_sections);
    *edition1 = size > 0 && (data[0] & 1) != 0;
    std::size_t at = 1;
    for (auto& s : sections) {
        if (size < at + 2) break;
        std::size_t len = static_cast<std::size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (len > size - at) len = size - at;
        s.assign(data + at, data + at + len);
        at += len;
    }
    return sections;
}

// The input that split_decode_input reads back as `sections`; false where
// one is longer than two octets can say.
inline bool join_decode_input(bool edition1, const std::vector<std::vector<unsigned char>>& sections,
                              std::vector<unsigned char>* out) {
    out->assign(1, edition1 ? 1 : 0);
    for (const auto& s : sections) {
        if (s.size() > 0xFFFF) return false;
        out->push_back(static_cast<unsigned char>(s.size() >> 8));
        out->push_back(static_cast<unsigned char>(s.size()));
        out->insert(out->end(), s.begin(), s.end());
    }
    return true;
}

}  // namespace edp::fuzz

#endif
