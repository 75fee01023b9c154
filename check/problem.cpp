#include "check/problem.h"

#include <string>
#include <vector>

namespace edp {

namespace {

std::string number(std::int64_t v) { return std::to_string(v); }
std::string number(std::uint64_t v) { return std::to_string(v); }

bool collect(void* context, const check_problem& problem) noexcept {
    static_cast<std::vector<check_problem>*>(context)->push_back(problem);
    return true;
}

}  // namespace

const char* problem_kind_name(problem_kind kind) noexcept {
    switch (kind) {
        case problem_kind::gap: return "gap";
        case problem_kind::truncated: return "truncated";
        case problem_kind::no_end: return "no_end";
        case problem_kind::sections: return "sections";
        case problem_kind::index_line: return "index_line";
        case problem_kind::index_offset: return "index_offset";
        case problem_kind::index_length: return "index_length";
        case problem_kind::index_fields: return "index_fields";
        case problem_kind::index_missing: return "index_missing";
        case problem_kind::index_past_end: return "index_past_end";
    }
    return "unknown";
}

const char* gap_holds_name(std::uint32_t bit) noexcept {
    switch (bit) {
        case holds_junk: return "junk";
        case holds_zeros: return "zeros";
        case holds_wmo_heading: return "wmo_heading";
        case holds_bufr: return "bufr";
        case holds_truncated: return "truncated";
        case holds_no_end: return "no_end";
        case holds_bad_length: return "bad_length";
        default: return "unknown";
    }
}

problem_sink collect_into(std::vector<check_problem>& into) noexcept { return {&collect, &into}; }

std::string problem_text(const check_problem& p) {
    std::string text = problem_kind_name(p.kind);
    if (p.line > 0) text += " line=" + number(p.line);
    text += " offset=" + number(p.offset);
    switch (p.kind) {
        case problem_kind::gap:
        case problem_kind::no_end:
        case problem_kind::index_missing: text += " length=" + number(p.length); break;
        case problem_kind::truncated:
            text += " length=" + number(p.length) + " present=" + number(p.present);
            break;
        case problem_kind::sections:
            text += " message=" + number(p.message) + " length=" + number(p.length);
            break;
        case problem_kind::index_length:
            text += " length=" + number(p.length) + " stated=" + number(p.stated);
            break;
        case problem_kind::index_fields:
            text += " message=" + number(p.message) + " fields=" + number(p.length);
            break;
        case problem_kind::index_past_end: text += " size=" + number(p.present); break;
        case problem_kind::index_line:
        case problem_kind::index_offset: break;
    }
    if (!p.detail.empty()) text += ": " + p.detail;
    if (p.benign) text += " (no problem)";
    return text;
}

}  // namespace edp
