/*
 * Turns a problem found by the check into one line of text, driven by two constant tables: one
 * says how to read each figure out of a problem, the other which figures each kind carries and in
 * what order. problem_text looks up the kind's row, walks its figures, and reads each value
 * through the figure's own row. Both tables are indexed directly by enum value, so row order
 * matters and is checked at compile time. The rest gives names for kinds and gap bits, and a sink
 * that gathers problems into a vector.
 */
#include "check/problem.h"

#include <string>
#include <vector>

namespace edp {

namespace {

// `context` must be the vector that collect_into put in the sink. Returning true tells the reader
// to go on, so this sink does not stop a read early.
bool collect(void* context, const check_problem& problem) noexcept {
    static_cast<std::vector<check_problem>*>(context)->push_back(problem);
    return true;
}

// The flag matters as much as the number: figure_text picks the signed or the unsigned member by
// it.
constexpr figure_value signed_figure(std::int64_t v) noexcept {
    figure_value f;
    f.is_signed = true;
    f.signed_number = v;
    return f;
}

constexpr figure_value unsigned_figure(std::uint64_t v) noexcept {
    figure_value f;
    f.unsigned_number = v;
    return f;
}

constexpr figure_value names_figure(std::uint32_t bits) noexcept {
    figure_value f;
    f.names = bits;
    return f;
}

// Keeps a pointer to the problem's own string, not a copy, so the value may be used only while
// that problem lives and is unchanged.
constexpr figure_value text_figure(const std::string& text) noexcept {
    figure_value f;
    f.text = &text;
    return f;
}

// Each figure's name, form and member, in the order of `figure`.
constexpr figure_definition figure_table[] = {
    {figure::offset, "offset", figure_form::number,
     [](const check_problem& p) noexcept { return signed_figure(p.offset); }},
    {figure::length, "length", figure_form::number,
     [](const check_problem& p) noexcept { return unsigned_figure(p.length); }},
    {figure::present, "present", figure_form::number,
     [](const check_problem& p) noexcept { return signed_figure(p.present); }},
    {figure::message, "message", figure_form::number,
     [](const check_problem& p) noexcept { return signed_figure(p.message); }},
    {figure::stated, "stated", figure_form::number,
     [](const check_problem& p) noexcept { return unsigned_figure(p.stated); }},
    {figure::line, "line", figure_form::number,
     [](const check_problem& p) noexcept { return signed_figure(p.line); }},
    {figure::holds, "holds", figure_form::names,
     [](const check_problem& p) noexcept { return names_figure(p.holds); }},
    {figure::fields, "fields", figure_form::number,
     [](const check_problem& p) noexcept { return unsigned_figure(p.fields); }},
    {figure::size, "size", figure_form::number,
     [](const check_problem& p) noexcept { return signed_figure(p.size); }},
    {figure::message_number, "message", figure_form::number,
     [](const check_problem& p) noexcept { return signed_figure(p.message_number); }},
    // A NOAA line "N:OFFSET:..." names no field: no sub-number to give.
    {figure::sub_number, "stated", figure_form::number,
     [](const check_problem& p) noexcept {
         figure_value f = unsigned_figure(p.sub_number);
         // Marked absent, a zero sub-number leaves its "stated=" out of problem_text's line
         // altogether, instead of printing "stated=0".
         f.absent = p.sub_number == 0;
         return f;
     }},
    {figure::key, "key", figure_form::text,
     [](const check_problem& p) noexcept { return text_figure(p.key); }},
    {figure::index_value, "index_value", figure_form::text,
     [](const check_problem& p) noexcept { return text_figure(p.index_value); }},
    {figure::message_value, "message_value", figure_form::text,
     [](const check_problem& p) noexcept { return text_figure(p.message_value); }},
    {figure::field, "field", figure_form::number,
     [](const check_problem& p) noexcept { return signed_figure(p.field); }},
};

constexpr std::size_t figure_count = sizeof figure_table / sizeof figure_table[0];

using f = figure;

// Where a kind is found, and whether it may be no problem.
constexpr bool in_file = false, in_index = true;
// Only a gap may be benign; the other kinds are problems whenever they are reported.
constexpr bool may_be_benign = true, always_a_problem = false;

// The count comes from the arguments, so it can't drift from the list: figures_of(f::offset,
// f::length) holds 2. Their order is the order in which problem_text prints them.
template <typename... Figures>
constexpr figure_list figures_of(Figures... in) noexcept {
    static_assert(sizeof...(in) <= figure_list::capacity, "more figures than a kind may have");
    return {{in...}, sizeof...(in)};
}

// Each kind's name and figures, in the order of `problem_kind`.
constexpr problem_kind_definition kind_table[] = {
    {problem_kind::gap, "gap", in_file, may_be_benign,
     figures_of(f::offset, f::length, f::holds)},
    {problem_kind::truncated, "truncated", in_file, always_a_problem,
     figures_of(f::offset, f::length, f::present)},
    {problem_kind::no_end, "no_end", in_file, always_a_problem,
     figures_of(f::offset, f::length)},
    {problem_kind::sections, "sections", in_file, always_a_problem,
     figures_of(f::offset, f::message, f::length)},
    {problem_kind::index_line, "index_line", in_index, always_a_problem,
     figures_of(f::line, f::offset)},
    {problem_kind::index_offset, "index_offset", in_index, always_a_problem,
     figures_of(f::line, f::offset)},
    {problem_kind::index_length, "index_length", in_index, always_a_problem,
     figures_of(f::line, f::offset, f::length, f::stated)},
    {problem_kind::index_fields, "index_fields", in_index, always_a_problem,
     figures_of(f::line, f::offset, f::message_number, f::fields, f::sub_number)},
    {problem_kind::index_missing, "index_missing", in_index, always_a_problem,
     figures_of(f::offset, f::length)},
    {problem_kind::index_past_end, "index_past_end", in_index, always_a_problem,
     figures_of(f::line, f::offset, f::size)},
    {problem_kind::index_keys, "index_keys", in_index, always_a_problem,
     figures_of(f::line, f::offset, f::key, f::index_value, f::message_value)},
    {problem_kind::data, "data", in_file, always_a_problem,
     figures_of(f::offset, f::message, f::field)},
};

constexpr std::size_t kind_count = sizeof kind_table / sizeof kind_table[0];

// The tables are indexed by their enums: each row must sit at its own.
constexpr bool rows_in_order() {
    // Runs at compile time through the assertion below, so swapping two rows stops the build;
    // otherwise a lookup would silently return another kind's or figure's row.
    for (std::size_t i = 0; i < figure_count; ++i)
        if (static_cast<std::size_t>(figure_table[i].id) != i) return false;
    for (std::size_t i = 0; i < kind_count; ++i)
        if (static_cast<std::size_t>(kind_table[i].kind) != i) return false;
    return true;
}
static_assert(rows_in_order(), "a row of the problem tables is out of the order of its enum");
// This relies on `data` being the last kind, as the figures' check relies on `field`: an
// enumerator added after either must take its place here, along with its new row.
static_assert(kind_count == static_cast<std::size_t>(problem_kind::data) + 1,
              "a problem_kind without its row");
static_assert(figure_count == static_cast<std::size_t>(figure::field) + 1,
              "a figure without its row");

// Has no branch for the names form, whose bits would not be read; problem_text skips such figures
// before calling. A text figure without a string gives empty text.
std::string figure_text(const figure_definition& fig, const figure_value& v) {
    if (fig.form == figure_form::text) return v.text != nullptr ? *v.text : std::string();
    return v.is_signed ? std::to_string(v.signed_number) : std::to_string(v.unsigned_number);
}

}  // namespace

table_of<problem_kind_definition> problem_kinds() noexcept { return {kind_table, kind_count}; }
table_of<figure_definition> figures() noexcept { return {figure_table, figure_count}; }

// A value outside the enum gets row 0, the gap's, so the reference is valid for whatever is
// passed; problem_kind_name answers "unknown" instead.
const problem_kind_definition& definition_of(problem_kind kind) noexcept {
    const auto i = static_cast<std::size_t>(kind);
    return kind_table[i < kind_count ? i : 0];
}

const figure_definition& definition_of(figure id) noexcept {
    const auto i = static_cast<std::size_t>(id);
    return figure_table[i < figure_count ? i : 0];
}

const char* problem_kind_name(problem_kind kind) noexcept {
    const auto i = static_cast<std::size_t>(kind);
    return i < kind_count ? kind_table[i].name : "unknown";
}

// Expects a single bit: a mask of several matches no case and gives "unknown". gap_holds_names
// splits a mask first.
const char* gap_holds_name(std::uint32_t bit) noexcept {
    switch (bit) {
        case holds_junk: return "junk";
        case holds_zeros: return "zeros";
        case holds_wmo_heading: return "wmo_heading";
        case holds_bufr: return "bufr";
        case holds_truncated: return "truncated";
        case holds_no_end: return "no_end";
        case holds_bad_length: return "bad_length";
        case holds_count_frame: return "count_frame";
        case holds_padding: return "padding";
        default: return "unknown";
    }
}

std::vector<const char*> gap_holds_names(std::uint32_t bits) {
    std::vector<const char*> names;
    // Names come lowest bit first: for 5, bits 1 and 4 are named and the loop ends at 8. With the
    // top bit set, `bit <= bits` alone would not end it, since the shift past bit 31 gives 0;
    // hence the test for 0.
    for (std::uint32_t bit = 1; bit != 0 && bit <= bits; bit <<= 1)
        if ((bits & bit) != 0) names.push_back(gap_holds_name(bit));
    return names;
}

// The sink holds the vector's address, so the vector must outlive it. Problems are appended after
// whatever is already there.
problem_sink collect_into(std::vector<check_problem>& into) noexcept { return {&collect, &into}; }

// For a truncated candidate with offset 100, length 500, present 300 and no detail, this gives
// "truncated offset=100 length=500 present=300".
std::string problem_text(const check_problem& p) {
    const problem_kind_definition& kind = definition_of(p.kind);
    std::string text = kind.name;
    for (figure id : kind.figures) {
        const figure_definition& fig = definition_of(id);
        // What a gap holds is the substance of its detail, in words.
        if (fig.form == figure_form::names) continue;
        const figure_value v = fig.of(p);
        if (v.absent) continue;
        // The printed name is not unique to a figure: message and message_number both print as
        // "message", stated and sub_number both as "stated". A kind that listed both of a pair
        // would print two figures alike.
        text += std::string(" ") + fig.name + "=" + figure_text(fig, v);
    }
    if (!p.detail.empty()) text += ": " + p.detail;
    if (p.benign) text += " (no problem)";
    return text;
}

}  // namespace edp
