// Prints the names the concept matcher gives fields whose keys are read
// from standard input, for tests/concepts_oracle.py: one field a line, its
// keys as key=value pairs separated by tabs (a value is an integer, the word
// "missing", or a text), "edition" and "centre" among them. Prints per
// field, tab-separated: paramId, shortName, name, units, cfName, cfVarName,
// typeOfLevel ("not_found" for none), level ("not_found" for none).
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fields/concepts.h"

namespace {

using pairs = std::vector<std::pair<std::string_view, std::string_view>>;

edp::concept_key lookup(const void* context, std::string_view key) noexcept {
    for (const auto& [name, value] : *static_cast<const pairs*>(context)) {
        if (name != key) continue;
        if (value == "missing") return {edp::concept_key::missing, 0, {}};
        std::int64_t n = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (error == std::errc() && end == value.data() + value.size()) return {edp::concept_key::integer, n, {}};
        return {edp::concept_key::text, 0, value};
    }
    return {};
}

std::int64_t integer(const pairs& keys, std::string_view name) {
    const edp::concept_key k = lookup(&keys, name);
    return k.kind == edp::concept_key::integer ? k.number : -1;
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        pairs keys;
        std::string_view rest = line;
        while (!rest.empty()) {
            const std::size_t tab = rest.find('\t');
            const std::string_view pair = rest.substr(0, tab);
            rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
            const std::size_t equals = pair.find('=');
            if (equals != std::string_view::npos) keys.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        }
        const edp::concept_names n =
            edp::match_concepts(static_cast<int>(integer(keys, "edition")), integer(keys, "centre"), lookup, &keys);
        char level[64] = "not_found";
        if (n.has_level) std::snprintf(level, sizeof level, "%lld\t%.17g", static_cast<long long>(n.level), n.level_exact);
        else std::snprintf(level, sizeof level, "not_found\tnot_found");
        std::cout << n.param_id << '\t' << n.short_name << '\t' << n.name << '\t' << n.units << '\t' << n.cf_name
                  << '\t' << n.cf_var_name << '\t' << (n.type_of_level ? n.type_of_level : "not_found") << '\t'
                  << level << '\n';
    }
    return 0;
}
