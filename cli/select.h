// A selection of fields by their keys, as -w writes it:
// KEY=VALUE[,KEY=VALUE...], where a VALUE may offer alternatives, 1/2/3.
#ifndef EDPROBE_CLI_SELECT_H
#define EDPROBE_CLI_SELECT_H

#include <cstdint>
#include <string>
#include <vector>

#include "fields/fields.h"

namespace edp::cli {

// Every condition must hold; a condition holds when the field has its key
// and the key's value is one of its values. An empty selection takes every
// field.
struct selection {
    struct condition {
        field_key key;
        std::vector<std::int64_t> values;
    };
    std::vector<condition> conditions;

    bool empty() const { return conditions.empty(); }
    bool takes(const field& f) const;
};

// Adds the conditions of `text` to `into`; false with `error` saying what is
// wrong: a key no field has, a value that is not a whole number, a missing
// "=". Keys are the names of field_key_names, compared exactly.
bool parse_selection(const std::string& text, selection& into, std::string& error);

}  // namespace edp::cli

#endif
