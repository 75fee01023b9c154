// The names the concept matcher gives fields: which entry wins, the
// defaults, the level. Every expected answer is the decoder's for the same
// keys (tests/concepts_oracle.py holds the matcher to it on thousands more).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fields/concepts.h"

namespace {

using edp::concept_key;

// A field's keys for the lookup; "missing" stands for a missing value, a
// word for a text key.
struct key_entry {
    // Compared by content with the name asked for, so entries may come from different string
    // literals.
    const char* key;
    std::int64_t number;
    // Null by default, so an integer entry is written with two values. When set, it decides the
    // kind and number is ignored.
    const char* word = nullptr;
};
// A marker outside the values the cases use. -1 could not serve, since a scale factor of -1 is a
// real value here: factor -1 and value 3 make a level of 30.
constexpr std::int64_t missing = INT64_MIN;

// The matcher hands context back untyped, so it must point to a std::vector<key_entry>, as both
// tests pass; the cast cannot check this. The first entry of a name wins, and a later duplicate is
// never seen. A text result may view the entry's own characters, so the vector's strings must
// outlive the call.
concept_key lookup(const void* context, std::string_view key) noexcept {
    for (const key_entry& e : *static_cast<const std::vector<key_entry>*>(context)) {
        if (key != e.key) continue;
        // Tested before the number: {"stepType", 0, "accum"} would otherwise come back as the
        // integer 0.
        if (e.word != nullptr) return {concept_key::text, 0, e.word};
        if (e.number == missing) return {concept_key::missing, 0, {}};
        return {concept_key::integer, e.number, {}};
    }
    // A key the case doesn't list gives a value-initialised result, a different path from a listed
    // key whose value is missing.
    return {};
}

// One row of the table: the arguments of a match_concepts call, then the answers expected from it.
struct names_case {
    const char* name;
    int edition;
    std::int64_t centre;
    std::vector<key_entry> keys;
    std::int64_t param_id;
    const char* short_name;
    const char* type_of_level;  // nullptr: none
    // 0 is a real level, expected for surface fields, so only a negative value can mean none.
    std::int64_t level;         // -1: none
    // The level before rounding: 149 with scale factor 2 is 1.49 here and 1 in level. Not compared
    // when level is -1.
    double level_exact;
};

// Describes the first surface as value / 10^factor and leaves the second one without values.
// Entries in more override these defaults by key, or add keys the defaults lack.
std::vector<key_entry> surface(std::int64_t type, std::int64_t factor, std::int64_t value,
                               std::initializer_list<key_entry> more) {
    std::vector<key_entry> out = {{"productDefinitionTemplateNumber", 0},
                                  {"typeOfFirstFixedSurface", type},
                                  {"scaleFactorOfFirstFixedSurface", factor},
                                  {"scaledValueOfFirstFixedSurface", value},
                                  {"typeOfSecondFixedSurface", 255},
                                  {"scaleFactorOfSecondFixedSurface", missing},
                                  {"scaledValueOfSecondFixedSurface", missing}};
    // Replaced in place rather than appended, because lookup stops at the first match: a template
    // number of 8 added after the default 0 would never be read.
    for (const key_entry& e : more) {
        bool replaced = false;
        // The string_view makes this compare characters; two const char* would compare addresses.
        for (key_entry& o : out)
            if (std::string_view(o.key) == e.key) o = e, replaced = true;
        if (!replaced) out.push_back(e);
    }
    return out;
}

std::vector<key_entry> parameter(std::int64_t discipline, std::int64_t category, std::int64_t number) {
    return {{"discipline", discipline}, {"parameterCategory", category}, {"parameterNumber", number}};
}

// Joins without looking for duplicates, so on a shared key the left operand's entry is the one
// lookup finds. The left side is taken by value and extended, leaving the caller's list alone.
std::vector<key_entry> operator+(std::vector<key_entry> a, const std::vector<key_entry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Concepts, TheWinningEntryAndTheLevel) {
    // Worked levels: 50099 Pa is 500.99 hPa, and both level and level_exact are 500. 15 with
    // factor 1 is 1.5 Pa, under 1 hPa, so it stays in Pa and rounds to 2. The soil layer's second
    // surface, 25 with factor 1, is 2.5 and rounds to 3.
    const names_case cases[] = {
        // The entry with the most conditions: 2 m temperature over temperature.
        {"most conditions win", 2, 7, parameter(0, 0, 0) + surface(103, 0, 2, {}), 167, "2t",
         "heightAboveGround", 2, 2},
        {"the general entry elsewhere; hPa truncated", 2, 7, parameter(0, 0, 0) + surface(100, 0, 50099, {}),
         130, "t", "isobaricInhPa", 500, 500},
        // DWD's entry holds one condition more (typeOfGeneratingProcess).
        {"a centre's entry with more conditions", 2, 78,
         parameter(0, 0, 0) + surface(103, 0, 2, {{"typeOfGeneratingProcess", 197}}), 500372, "T_2M_S",
         "heightAboveGround", 2, 2},
        // DWD's U_10M and the master 10u hold the same conditions.
        {"a centre's tie goes to the master", 2, 78,
         parameter(0, 2, 2) + surface(103, 0, 10, {{"productDefinitionTemplateNumber", 8},
                                                    {"typeOfStatisticalProcessing", 255}}),
         165, "10u", "heightAboveGround", 10, 10},
        // Seven DWD entries of paramId hold the same four conditions: the
        // last wins. The shortName comes from another file's entry (sde).
        {"of equal entries of a file the last", 2, 78,
         parameter(0, 1, 11) + surface(103, -1, 3, {{"typeOfGeneratingProcess", 5}}), 500617, "sde",
         "heightAboveGround", 30, 30},
        // TIGGE's sm against the master's sm20, equal: the dataset wins.
        {"a dataset's tie goes to the dataset", 2, 98,
         parameter(2, 0, 22) + surface(106, 0, 0, {{"productionStatusOfProcessedData", 4},
                                                    {"typeOfSecondFixedSurface", 106},
                                                    {"scaleFactorOfSecondFixedSurface", 1},
                                                    {"scaledValueOfSecondFixedSurface", 2}}),
         228039, "sm", "depthBelowLandLayer", 0, 0},
        {"ECMWF's names for another centre's unnamed field", 2, 7,
         parameter(192, 128, 84) + surface(1, missing, missing, {}), 84, "~", "surface", 0, 0},
        {"a missing() condition", 2, 98, parameter(10, 2, 0) + surface(174, missing, missing, {}), 262001,
         "siconc", "iceTopOnWater", 0, 0},
        {"the same with values held: unknown", 2, 98, parameter(10, 2, 0) + surface(174, 0, 0, {}), 0,
         "unknown", "iceTopOnWater", 0, 0},
        {"a text condition (stepType)", 2, 98,
         parameter(0, 1, 52) + surface(1, missing, missing, {{"productDefinitionTemplateNumber", 8},
                                                              {"typeOfStatisticalProcessing", 1},
                                                              {"stepType", 0, "accum"}}),
         228228, "tp", "surface", 0, 0},
        {"below 1 hPa: isobaricInPa, rounded", 2, 98, parameter(0, 0, 0) + surface(100, 1, 15, {}), 130, "t",
         "isobaricInPa", 2, 1.5},
        {"heights rounded half up", 2, 98, parameter(0, 0, 0) + surface(103, 2, 149, {}), 130, "t",
         "heightAboveGround", 1, 1.49},
        {"potential vorticity in its units of 1e-6", 2, 98, parameter(0, 2, 14) + surface(109, 6, 2, {}), 60,
         "pv", "potentialVorticity", 2, 2},
        {"a soil layer's level is its second surface", 2, 98,
         parameter(2, 3, 18) + surface(151, 1, 1, {{"typeOfSecondFixedSurface", 151},
                                                    {"scaleFactorOfSecondFixedSurface", 1},
                                                    {"scaledValueOfSecondFixedSurface", 25}}),
         260360, "sot", "soilLayer", 3, 2.5},
        {"no entry: the defaults", 2, 98, parameter(0, 0, 250) + surface(1, missing, missing, {}), 0, "unknown",
         "surface", 0, 0},
        {"a template without a surface: no level", 2, 98,
         parameter(3, 1, 14) + std::vector<key_entry>{{"productDefinitionTemplateNumber", 32}}, 260510, "clbt",
         nullptr, -1, 0},
        {"edition 1", 1, 98,
         {{"table2Version", 128}, {"indicatorOfParameter", 167}, {"indicatorOfTypeOfLevel", 105}, {"level", 2}},
         167, "2t", "heightAboveGround", 2, 2},
        {"edition 1 in Pa", 1, 98,
         {{"table2Version", 128}, {"indicatorOfParameter", 130}, {"indicatorOfTypeOfLevel", 210}, {"level", 50}},
         130, "t", "isobaricInPa", 50, 50},
        {"no edition", 3, 98, parameter(0, 0, 0), 0, "unknown", "unknown", -1, 0},
    };
    for (const names_case& c : cases) {
        // The expectations below don't stop the loop, so this puts the row's name in each failure
        // message.
        SCOPED_TRACE(c.name);
        const edp::concept_names n = edp::match_concepts(c.edition, c.centre, lookup, &c.keys);
        EXPECT_EQ(n.param_id, c.param_id);
        EXPECT_STREQ(n.short_name, c.short_name);
        // Null and the text "unknown" are different answers: the template without a surface gives
        // null, edition 3 gives "unknown".
        if (c.type_of_level == nullptr) {
            EXPECT_EQ(n.type_of_level, nullptr);
        } else {
            EXPECT_STREQ(n.type_of_level, c.type_of_level);
        }
        EXPECT_EQ(n.has_level, c.level >= 0);
        // Without an expected level, the two numbers are left unchecked, since only has_level is
        // then defined by the table.
        if (c.level >= 0) {
            EXPECT_EQ(n.level, c.level);
            // Allows a few units in the last place, as decimal fractions such as 1.49 have no
            // exact double.
            EXPECT_DOUBLE_EQ(n.level_exact, c.level_exact);
        }
    }
}

// Checks the names the table above leaves out: the long name, units and both CF names.
TEST(Concepts, EveryNameOfOneField) {
    const std::vector<key_entry> keys = parameter(0, 0, 0) + surface(103, 0, 2, {});
    // The list is a named variable because its address is passed and read during the call.
    const edp::concept_names n = edp::match_concepts(2, 98, lookup, &keys);
    EXPECT_STREQ(n.name, "2 metre temperature");
    EXPECT_STREQ(n.units, "K");
    EXPECT_STREQ(n.cf_name, "air_temperature");
    EXPECT_STREQ(n.cf_var_name, "t2m");
    // ECMWF's fallback names what neither the centre nor the master names.
    const std::vector<key_entry> other = parameter(192, 128, 84) + surface(1, missing, missing, {});
    // The names don't stand or fall together: for this field cf_name stays at "unknown" while name
    // and cf_var_name are found.
    const edp::concept_names o = edp::match_concepts(2, 7, lookup, &other);
    EXPECT_STREQ(o.name, "Experimental product");
    EXPECT_STREQ(o.cf_name, "unknown");
    EXPECT_STREQ(o.cf_var_name, "p84.128");
}

}  // namespace
