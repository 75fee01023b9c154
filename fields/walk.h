// The walk over one message's sections, as read_fields and
// read_grib1_sections (fields.h) make it: shared by fields.cpp (edition 2)
// and grib1_walk.cpp (edition 1). Only they include it.
#ifndef EDPROBE_FIELDS_WALK_H
#define EDPROBE_FIELDS_WALK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fields/fields.h"
#include "fields/layout_reader.h"
#include "fields/section_keys.h"
#include "fields/template_keys.h"

namespace edp::field_walk {

using k = field_key;

// Every GRIB2 section after section 0 begins with its length (4 octets)
// and its number (1 octet).
constexpr std::size_t section_header_size = 5;
// A section this long or shorter is read whole in one read together with
// the header of the next: one read per section for the usual messages. A
// longer one (a local section, a grid with a list of points, a bitmap) has
// only its keys read, and the next header apart.
constexpr std::size_t whole_section_limit = 256;
// What the first read of an edition 2 message takes: section 0 (16
// octets), a section 1 of 21 octets and the header of the section after.
constexpr std::size_t grib2_head_size = 16 + section1_keys_end + section_header_size;

// Which sections may follow which in edition 2: 0-1, 1-2, 1-3, 2-3, 3-4,
// 4-5, 5-6, 6-7, and after 7 a new field from 2, 3 or 4 (or the end).
inline bool may_follow(unsigned previous, unsigned next) {
    switch (previous) {
        case 0: return next == 1;
        case 1: return next == 2 || next == 3;
        case 7: return next == 2 || next == 3 || next == 4;
        default: return next == previous + 1 && next <= 7;
    }
}

// One walk over one message.
class walk {
public:
    walk(source& from, const message& m, message_fields& out)
        : from_(from),
          start_(m.start),
          end_(m.start + static_cast<std::int64_t>(m.length)),
          out_(out) {
        // Room for an ordinary message's sections and keys at once, not by
        // doublings.
        section_.reserve(512);
        reading_.values.reserve(96);
    }

    bool grib2();
    bool grib1();
    bool grib1_sections();
    const field& current() const { return current_; }

private:
    // Reads `size` octets (at most sizeof buffer_) at file offset `at` into
    // buffer_ + `into`; false, with the problem set, when they lie outside
    // the message or cannot all be read.
    bool fetch(std::int64_t at, std::size_t into, std::size_t size) {
        if (size == 0) return true;
        if (at < start_ || size > sizeof buffer_ - into || at > end_ ||
            static_cast<std::int64_t>(size) > end_ - at)
            return stop(at, "section runs past the end of the message");
        return read_whole(at, buffer_ + into, size);
    }
    // Reads `size` octets at `at`, inside the message, into `into`.
    bool read_whole(std::int64_t at, unsigned char* into, std::size_t size) {
        const source::read_result r = from_.read_at(at, into, size);
        if (r.error != 0) {
            out_.error = r.error;
            return stop(at, "read failed");
        }
        if (r.count < size)
            return stop(at + static_cast<std::int64_t>(r.count), "source ends inside the message");
        return true;
    }
    bool stop(std::int64_t at, const char* why) {
        if (out_.problem == nullptr) {
            out_.problem = why;
            out_.stopped_at = at;
        }
        return false;
    }
    bool note_section(unsigned number, std::int64_t at, std::uint64_t length) {
        if (out_.sections.size() >= 8 * max_fields_per_message)
            return stop(at, "too many sections");
        out_.sections.push_back({static_cast<std::uint8_t>(number), at, length});
        return true;
    }
    // Reads `size` octets at `at` into section_, as fetch() does.
    bool fetch_section(std::int64_t at, std::size_t size) {
        if (at < start_ || at > end_ || static_cast<std::int64_t>(size) > end_ - at)
            return stop(at, "section runs past the end of the message");
        section_.resize(size);
        return read_whole(at, section_.data(), size);
    }
    // The key set of the section in section_'s first `length` octets.
    std::shared_ptr<const key_set> template_keys(unsigned number, std::size_t length) {
        read_layout_section(section_.data(), length, reading_);
        auto keys = std::make_shared<key_set>();
        keys_from_layout(reading_, static_cast<std::uint8_t>(number), *keys);
        if (number == 4) add_vertical_coordinates(section_.data(), length, reading_, *keys);
        return keys;
    }
    void grib1_more(std::size_t pds_length, unsigned flags);
    bool finish_field() {
        if (out_.fields.size() >= max_fields_per_message) return false;
        out_.fields.push_back(current_);
        ++current_.number;
        return true;
    }

    source& from_;
    std::int64_t start_;
    std::int64_t end_;
    message_fields& out_;
    field current_;
    // A section header and the section after it, and the next header: a
    // whole short section, or the keys of a long one.
    unsigned char buffer_[section_header_size + whole_section_limit + section_header_size];
    // The octets of buffer_ that hold the message from the section the
    // walk is at: its header, or after the first read of an edition 2
    // message, a section 1 of the usual 21 octets and the header after it.
    std::size_t held_ = 0;
    // A grid, product or data representation section read whole, with the
    // header after it; and what the layout reader made of it.
    std::vector<unsigned char> section_;
    layout_reading reading_;
};

}  // namespace edp::field_walk

#endif
