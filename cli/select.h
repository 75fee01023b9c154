// A selection of fields by their keys, as -w writes it:
// KEY=VALUE[,KEY!=VALUE...], where a VALUE is a whole number or "missing"
// (a word for the keys whose values are words: gridType=regular_ll,
// shortName=2t, typeOfLevel=isobaricInhPa, stepRange=66-72) and may offer
// alternatives, 1/2/missing. KEY is any key a field may hold: a fixed one,
// any key of a template's layout or of edition 1's sections (Ni,
// typeOfTimeIncrement, bitsPerValue...), bitmapPresent, gridType,
// packingType, the step's keys and the names (field_names.h). level is the
// decoders' level of either edition: level=2 matches its whole number (a
// 1.5 m height too), level=1.5 or level=2.0 its value before rounding, as
// the decoders' own selections match.
#ifndef EDPROBE_CLI_SELECT_H
#define EDPROBE_CLI_SELECT_H

#include <cstdint>
#include <string>
#include <vector>

#include "fields/fields.h"

namespace edp::cli {

// Every condition must hold. A field's key is one of a condition's values
// when it holds the key with one of the numbers, or when it lacks the key
// (the message writes it as missing, its template or edition does not
// carry it) and "missing" is among them. KEY=... holds when the key is one
// of the values, KEY!=... when it is none of them: a field without the key
// is "not 1". An empty selection takes every field.
struct selection {
    struct condition {
        // A fixed key (field_keys.h), or when `name` is not empty any key
        // of the field's sections by that name (template_keys.h: a
        // repeated key's last value), or gridType or packingType, whose
        // values are words.
        field_key key;
        std::string name;
        // How the key's value is found: a fixed key or a key of the
        // sections (as above); a word (gridType, packingType, the names',
        // stepRange, stepType); a number of the names or the step
        // (paramId, startStep, endStep, stepUnits); the decoders' level.
        enum class derived : std::uint8_t { none, word, number, level };
        derived from = derived::none;
        std::vector<std::string> words;     // of a word key
        std::vector<double> reals;          // of level, written with a point
        bool negated = false;               // KEY!=...
        std::vector<std::int64_t> values;
        bool missing = false;               // "missing" is among the values
        std::string text;                   // as written: "parameterNumber=0/2"
    };
    std::vector<condition> conditions;

    bool empty() const { return conditions.empty(); }
    bool takes(const field& f) const;
};

// Adds the conditions of `text` to `into`; false with `error` saying what is
// wrong: a missing "=", a key no field has, a key `into` has already (a
// field has one value: the message says how to write alternatives), a value
// that is not a whole number or "missing", a number the key's octets cannot
// write, or the number that edition 2 writes for "missing" (the message says
// to write "missing"). Keys are the names of field_key_names, compared
// exactly.
bool parse_selection(const std::string& text, selection& into, std::string& error);

}  // namespace edp::cli

#endif
