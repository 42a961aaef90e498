// The catalog that get_catalog hands out: its top level, the nine socket layouts and the seventy
// weapon entries, checked against the rules they obey (key orders, value types, counts,
// vocabularies) and against the values worth pinning down bit for bit.
#include "korvel_fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#if !defined(KORVEL_LIBRARY_PATH)
#include "korvel/catalog.h"
#endif

namespace {

using te::Value;
using Strings = std::vector<std::string>;
using Tally = std::map<std::string, int>;

using CatalogTest = KorvelTest;

// Comparing bits tells apart what == treats as equal: 0.0 and -0.0 compare equal but differ in the
// sign bit. memcpy reads the representation without breaking the aliasing rules.
uint64_t bits_of(double number) {
    uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    return bits;
}

// Bit-exact comparison of a catalog value with the double the literal converts to.
::testing::AssertionResult is_double(const Value& value, double expected) {
    // The type is checked first, so an integer where a float belongs is reported as a wrong type
    // and its bits are never compared.
    if (value.type() != te::TYPE_FLOAT) {
        return ::testing::AssertionFailure() << "not a float: " << value.describe();
    }
    if (value.float_bits() != bits_of(expected)) {
        return ::testing::AssertionFailure()
               << value.describe() << " is not bit for bit the double nearest " << expected;
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Socket layouts
// ---------------------------------------------------------------------------------------------

const Strings LAYOUT_KEYS = {"chassis_id", "main_points", "main_bones", "utility_points",
                             "utility_bones"};

// main_points is the expected length of both "main_points" and "main_bones", 5 or 0. The utility
// lists have no field here because every layout has five of each.
struct Chassis {
    const char* kind;
    const char* chassis_id;
    int64_t main_points;
};

// The nine layouts in the order "sockets" holds them, which is not that of the chassis ids.
const std::vector<Chassis> CHASSIS = {
    {"starter",     "c108", 5},
    {"odo_guard",   "c109", 5},
    {"armored_car", "c101", 0},
    {"generic",     "c102", 5},
    {"merkava",     "c103", 5},
    {"firepower",   "c104", 5},
    {"command",     "c105", 0},
    {"siege",       "c106", 5},
    {"tactical",    "c107", 5},
};

// Walks from "sockets" through layout and list to one point, itself an Array of three coordinates;
// callers add .at(axis) to reach a number.
Value point_of(const Value& sockets, const char* kind, const char* list, int64_t index) {
    return sockets.get(kind).get(list).at(index);
}

// ---------------------------------------------------------------------------------------------
// Weapon entries
// ---------------------------------------------------------------------------------------------

constexpr int64_t BASE_COUNT = 61;
// Positions 0 to 60 are the base entries and 61 to 69 the nine set weapons, so [0, BASE_COUNT) and
// [BASE_COUNT, WEAPON_COUNT) split the entries without overlap.
constexpr int64_t WEAPON_COUNT = 70;

// Key sequence of a base entry of each slot type.
Strings base_keys(const std::string& type) {
    // The slot type decides which counts appear: a main gun has rings, a sub gun barrels and
    // rings, an se tubes. The other keys are common to all three and keep the same relative order.
    if (type == "main_gun") {
        return {"name",   "type",  "element", "family",   "length",
                "radius", "rings", "variant", "weapon_id"};
    }
    if (type == "sub_gun") {
        return {"name",   "type",    "element", "family",  "length",
                "radius", "barrels", "rings",   "variant", "weapon_id"};
    }
    if (type == "se") {
        return {"name",   "type",  "element", "family",   "length",
                "radius", "tubes", "variant", "weapon_id"};
    }
    // ADD_FAILURE marks the test failed without leaving it, and the empty list then goes to the
    // caller's comparison, which still names the entry.
    ADD_FAILURE() << "unknown slot type \"" << type << "\"";
    return {};
}

// A set entry carries the keys of its slot type plus "set", in ascending byte order.
Strings set_keys(const std::string& type) {
    Strings keys = base_keys(type);
    keys.push_back("set");
    // Sorting moves more than "set": for a main gun the result starts element, family, length,
    // name, while the base order starts name, type, element.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The table is built on the first call and kept. A key it lacks gives -1, so an unexpected key in
// an entry surfaces as a type mismatch in EveryValueHasTheTypeOfItsKey.
int32_t value_type_of(const std::string& key) {
    static const std::map<std::string, int32_t> types = {
        {"name",      te::TYPE_STRING},
        {"type",      te::TYPE_STRING},
        {"element",   te::TYPE_STRING},
        {"family",    te::TYPE_STRING},
        {"weapon_id", te::TYPE_STRING},
        {"set",       te::TYPE_STRING},
        {"length",    te::TYPE_FLOAT },
        {"radius",    te::TYPE_FLOAT },
        {"barrels",   te::TYPE_INT   },
        {"rings",     te::TYPE_INT   },
        {"tubes",     te::TYPE_INT   },
        {"variant",   te::TYPE_INT   },
    };
    const auto found = types.find(key);
    return found == types.end() ? -1 : found->second;
}

// Strings as their text, integers as decimal text.
std::string text_of(const Value& value) {
    // Lets one tally serve texts and counts alike: a tubes value of 12 is counted under "12". It
    // is meant for String and integer values, so length and radius, being floats, are compared
    // with is_double.
    return value.type() == te::TYPE_INT ? std::to_string(value.as_int()) : value.as_string();
}

// Wraps the "weapons" Dictionary and adds searches over ranges of positions. A range includes from
// and excludes to, so passing 0 and BASE_COUNT covers exactly the base entries.
struct Weapons {
    Value all;

    // Two overloads: by position here, by identifier below. A bare literal 0 would be ambiguous,
    // as it converts equally well to int64_t and to a null const char*; pass an int64_t variable
    // instead.
    Value entry(int64_t position) const { return all.value_at(position); }
    Value entry(const char* id) const { return all.get(id); }

    // Occurrences of each value of `key` among entries [from, to) that carry the key, optionally
    // only those of one slot type.
    Tally tally(const char* key, int64_t from, int64_t to, const char* type = nullptr) const {
        Tally result;
        for (int64_t i = from; i < to; ++i) {
            const Value weapon = entry(i);
            // The std::string on the left makes this a comparison of text, not of pointers. A null
            // type skips the filter and counts every slot type.
            if (type != nullptr && weapon.get("type").as_string() != type) {
                continue;
            }
            // Entries without the key add nothing, so a tally may sum to less than its range. Over
            // the base entries "barrels" sums to 20, not 61, because just the sub guns carry it.
            if (weapon.has(key)) {
                ++result[text_of(weapon.get(key))];
            }
        }
        return result;
    }

    // Identifiers of the entries in [from, to) whose `key` holds the text `value`.
    Strings holders(const char* key, const std::string& value, int64_t from, int64_t to) const {
        // Identifiers are gathered in position order, so a test that compares the result with a
        // list checks the order of the holders as well as who they are.
        Strings ids;
        for (int64_t i = from; i < to; ++i) {
            const Value weapon = entry(i);
            if (weapon.has(key) && text_of(weapon.get(key)) == value) {
                ids.push_back(weapon.get("weapon_id").as_string());
            }
        }
        return ids;
    }
};

Weapons weapons_of(const Value& catalog) {
    return Weapons{catalog.get("weapons")};
}

// Every Dictionary and Array reachable from `value`, each counted where it stands.
void collect_containers(const Value& value, std::vector<const void*>& found) {
    // A container is recorded before its contents, and repeats are kept on purpose:
    // EveryContainerStandsAtOnePlaceOnly finds sharing by comparing this list's length with that
    // of a set made from it. Values of other types end the recursion.
    if (value.type() == te::TYPE_DICTIONARY) {
        found.push_back(value.container_identity());
        for (int64_t i = 0; i < value.size(); ++i) {
            collect_containers(value.value_at(i), found);
        }
    } else if (value.type() == te::TYPE_ARRAY) {
        found.push_back(value.container_identity());
        for (int64_t i = 0; i < value.size(); ++i) {
            collect_containers(value.at(i), found);
        }
    }
}

// Every Dictionary reachable from `value` with the path that leads to it.
void collect_dictionaries(const Value& value, const std::string& path,
                          std::vector<std::pair<std::string, Value>>& found) {
    if (value.type() == te::TYPE_DICTIONARY) {
        // The outermost Dictionary gets the path passed in, empty in the one outside call. Below
        // it each key adds "/" and its text, giving for instance "/sockets/starter", and each
        // Array position adds its index in brackets.
        found.emplace_back(path, value);
        // Key i names the value at position i, so keys and values must be read from the same
        // unchanged Dictionary for the paths to be right.
        const Strings keys = value.keys();
        for (int64_t i = 0; i < value.size(); ++i) {
            collect_dictionaries(value.value_at(i), path + "/" + keys[static_cast<std::size_t>(i)],
                                 found);
        }
    } else if (value.type() == te::TYPE_ARRAY) {
        for (int64_t i = 0; i < value.size(); ++i) {
            collect_dictionaries(value.at(i), path + "[" + std::to_string(i) + "]", found);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Top level and keys
// ---------------------------------------------------------------------------------------------

TEST_F(CatalogTest, TopLevelIsSocketsThenWeapons) {
    const Value catalog = call("get_catalog");
    // ASSERT stops the test here if the result is no Dictionary, before keys and nested lookups
    // are tried on it.
    ASSERT_EQ(catalog.type(), te::TYPE_DICTIONARY);
    // Comparing the vectors checks order and completeness together: a swapped pair or an extra
    // top-level key fails just like a missing one.
    EXPECT_EQ(catalog.keys(), (Strings{"sockets", "weapons"}));
    EXPECT_EQ(catalog.get("sockets").type(), te::TYPE_DICTIONARY);
    EXPECT_EQ(catalog.get("weapons").type(), te::TYPE_DICTIONARY);
}

TEST_F(CatalogTest, EveryKeyAtEveryLevelIsAString) {
    const Value catalog = call("get_catalog");
    std::vector<std::pair<std::string, Value>> dictionaries;
    collect_dictionaries(catalog, "", dictionaries);
    // The catalog, "sockets", nine layouts, "weapons" and seventy entries.
    EXPECT_EQ(dictionaries.size(), 1u + 1u + 9u + 1u + 70u);
    for (const auto& found : dictionaries) {
        // The key types are read separately because keys() hands back plain std::string text,
        // which no longer shows what engine type a key had.
        for (int32_t type : found.second.key_types()) {
            EXPECT_EQ(type, te::TYPE_STRING) << "a key of " << found.first << "/";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Socket layouts
// ---------------------------------------------------------------------------------------------

TEST_F(CatalogTest, SocketsHoldNineLayoutsInTheirOrderWithFiveKeysEach) {
    const Value sockets = call("get_catalog").get("sockets");
    Strings kinds;
    for (const Chassis& chassis : CHASSIS) {
        kinds.push_back(chassis.kind);
    }
    // Must hold before the loop below, which looks each layout up by its kind. It compares the
    // sequence, so a layout in the wrong place fails here too.
    ASSERT_EQ(sockets.keys(), kinds);

    for (const Chassis& chassis : CHASSIS) {
        SCOPED_TRACE(chassis.kind);
        const Value layout = sockets.get(chassis.kind);
        ASSERT_EQ(layout.type(), te::TYPE_DICTIONARY);
        EXPECT_EQ(layout.keys(), LAYOUT_KEYS);
        EXPECT_EQ(layout.get("chassis_id").type(), te::TYPE_STRING);
        EXPECT_EQ(layout.get("chassis_id").as_string(), chassis.chassis_id);
        for (const char* list : {"main_points", "main_bones", "utility_points", "utility_bones"}) {
            EXPECT_EQ(layout.get(list).type(), te::TYPE_ARRAY) << list;
        }
        EXPECT_EQ(layout.get("main_points").size(), chassis.main_points);
        // Bones run parallel to points: bone i belongs with point i, so both lists are held to the
        // same expected length, including 0 for "armored_car" and "command".
        EXPECT_EQ(layout.get("main_bones").size(), chassis.main_points);
        EXPECT_EQ(layout.get("utility_points").size(), 5);
        EXPECT_EQ(layout.get("utility_bones").size(), 5);
    }
}

TEST_F(CatalogTest, LayoutsWithoutMainPointsCarryPresentEmptyLists) {
    const Value sockets = call("get_catalog").get("sockets");
    for (const char* kind : {"armored_car", "command"}) {
        const Value layout = sockets.get(kind);
        for (const char* list : {"main_points", "main_bones"}) {
            // Presence is asserted apart from the size, so that a missing key is not mistaken for
            // an empty list. The two layouts must carry both keys, with nothing in the lists.
            ASSERT_TRUE(layout.has(list)) << kind << " " << list;
            const Value empty = layout.get(list);
            EXPECT_EQ(empty.type(), te::TYPE_ARRAY) << kind << " " << list;
            EXPECT_EQ(empty.size(), 0) << kind << " " << list;
        }
    }
}

TEST_F(CatalogTest, EveryPointIsThreeFloatsAndEveryZeroIsPositive) {
    const Value sockets = call("get_catalog").get("sockets");
    // The two totals, summed over all layouts, guard the loops themselves: if the lists were
    // empty, every check inside would be skipped and the test would otherwise pass without looking
    // at a single point.
    int64_t main_points = 0;
    int64_t utility_points = 0;
    for (int64_t l = 0; l < sockets.size(); ++l) {
        const Value layout = sockets.value_at(l);
        for (const char* list : {"main_points", "utility_points"}) {
            const Value points = layout.get(list);
            for (int64_t p = 0; p < points.size(); ++p) {
                SCOPED_TRACE(sockets.keys()[static_cast<std::size_t>(l)] + " " + list + " " +
                             std::to_string(p));
                const Value point = points.at(p);
                ASSERT_EQ(point.type(), te::TYPE_ARRAY);
                ASSERT_EQ(point.size(), 3);
                for (int64_t c = 0; c < 3; ++c) {
                    const Value coordinate = point.at(c);
                    ASSERT_EQ(coordinate.type(), te::TYPE_FLOAT) << "coordinate " << c;
                    // Both zeros satisfy == 0.0, so this picks out each zero, and the bit test
                    // then separates them. Positive zero has all bits clear, while -0.0 has its
                    // sign bit set.
                    if (coordinate.as_float() == 0.0) {
                        EXPECT_EQ(coordinate.float_bits(), 0u) << "coordinate " << c << " is -0.0";
                    }
                }
            }
            (std::string(list) == "main_points" ? main_points : utility_points) += points.size();
        }
    }
    // Seven of the nine layouts have five main points, which makes 35; all nine have five utility
    // points, which makes 45.
    EXPECT_EQ(main_points, 35);
    EXPECT_EQ(utility_points, 45);
}

TEST_F(CatalogTest, BonesFollowTheirPatternAndCounts) {
    const Value sockets = call("get_catalog").get("sockets");
    // Indexed by position in "main_bones", so it covers positions 0 to 4. The two layouts without
    // main points never enter that loop.
    const Strings main_pattern = {"MainElevation", "Hull", "Hull", "TurretYaw", "TurretYaw"};
    Tally bones;
    for (const Chassis& chassis : CHASSIS) {
        SCOPED_TRACE(chassis.kind);
        const Value layout = sockets.get(chassis.kind);
        const Value main = layout.get("main_bones");
        const Value utility = layout.get("utility_bones");
        for (int64_t i = 0; i < main.size(); ++i) {
            ASSERT_EQ(main.at(i).type(), te::TYPE_STRING);
            EXPECT_EQ(main.at(i).as_string(), main_pattern[static_cast<std::size_t>(i)]) << i;
            ++bones[main.at(i).as_string()];
        }
        for (int64_t i = 0; i < utility.size(); ++i) {
            ASSERT_EQ(utility.at(i).type(), te::TYPE_STRING);
            // One utility bone departs from "TurretYaw": the first of "odo_guard", whose point
            // repeats main point 0 and so shares its "MainElevation" bone.
            const bool elevated = std::string(chassis.kind) == "odo_guard" && i == 0;
            EXPECT_EQ(utility.at(i).as_string(), elevated ? "MainElevation" : "TurretYaw") << i;
            ++bones[utility.at(i).as_string()];
        }
    }
    // Seven layouts with main points give 7 MainElevation, 14 Hull and 14 TurretYaw. The 45
    // utility bones add 1 MainElevation and 44 TurretYaw, hence 8, 14 and 58, or 80 in all, one
    // for each point.
    EXPECT_EQ(bones, (Tally{
                         {"MainElevation", 8 },
                         {"Hull",          14},
                         {"TurretYaw",     58}
    }));
}

TEST_F(CatalogTest, OdoGuardUtilityPointZeroRepeatsMainPointZeroInAnArrayOfItsOwn) {
    const Value catalog = call("get_catalog");
    const Value sockets = catalog.get("sockets");
    const Value main = point_of(sockets, "odo_guard", "main_points", 0);
    const Value utility = point_of(sockets, "odo_guard", "utility_points", 0);
    // One array serves as the expectation for both points, so the test shows that they agree with
    // each other as well as with the literals.
    const double expected[3] = {-0.0774, 2.99, -0.64};
    for (int64_t c = 0; c < 3; ++c) {
        EXPECT_TRUE(is_double(main.at(c), expected[c])) << "main coordinate " << c;
        EXPECT_TRUE(is_double(utility.at(c), expected[c])) << "utility coordinate " << c;
    }
    // Equal contents are not enough: the two points must be separate Arrays, or a change made
    // through one would show in the other.
    EXPECT_NE(main.container_identity(), utility.container_identity());
#if !defined(KORVEL_LIBRARY_PATH)
    // A deep copy separates every occurrence anyway; sharing would only show in the cache itself.
    const Value cached = view_of(&catalog_cache.storage).get("sockets");
    // Looks into the cache directly, which is possible just when the test is built together with
    // the sources; a build against a finished library leaves this check out.
    EXPECT_NE(point_of(cached, "odo_guard", "main_points", 0).container_identity(),
              point_of(cached, "odo_guard", "utility_points", 0).container_identity());
#endif
}

TEST_F(CatalogTest, EveryContainerStandsAtOnePlaceOnly) {
    const Value catalog = call("get_catalog");
    // Holds pointers, so the catalogs themselves must outlive the loop. The returned catalog is
    // listed first, and the cached one joins it where the test can reach the cache.
    std::vector<const Value*> catalogs = {&catalog};
#if !defined(KORVEL_LIBRARY_PATH)
    const Value cached = view_of(&catalog_cache.storage);
    catalogs.push_back(&cached);
#endif
    for (const Value* each : catalogs) {
        std::vector<const void*> containers;
        collect_containers(*each, containers);
        // 12 Dictionaries besides the entries (catalog, "sockets", "weapons", nine layouts), 70
        // entries, 36 lists and 80 points.
        EXPECT_EQ(containers.size(), 12u + 70u + 36u + 80u);
        // The set drops repeated addresses. A container used twice would leave the total at 198
        // but bring the distinct count down to 197, so the second comparison catches what the
        // first cannot.
        const std::set<const void*> distinct(containers.begin(), containers.end());
        EXPECT_EQ(distinct.size(), containers.size()) << "a container stands at two places";
    }
}

// Coordinates named one by one: the long-digit values next to their short neighbours, the
// unmirrored left/right pairs, the integral ones and the command layout's unusual utility list.
TEST_F(CatalogTest, NamedCoordinatesAreExactDoubles) {
    // point is the position in the named list and axis the position inside that point, 0 to 2,
    // with x at 0. The value is compared bit for bit, so its literal must keep every digit.
    struct Coordinate {
        const char* kind;
        const char* list;
        int64_t point;
        int64_t axis;
        double value;
    };
    // "starter" points 1 and 2 form a left/right pair, yet their values on axis 2 differ,
    // -2.9397... against -2.9376..., so neither can be derived from the other by flipping x.
    const std::vector<Coordinate> cases = {
        {"firepower",   "main_points",    0, 1, 1.8661999999999999 },
        {"generic",     "main_points",    0, 2, -0.9288000000000001},
        {"odo_guard",   "main_points",    3, 1, 3.0383999999999998 },
        {"odo_guard",   "main_points",    4, 1, 3.0383999999999998 },
        {"siege",       "main_points",    0, 2, -0.8857999999999999},
        {"odo_guard",   "main_points",    1, 0, -1.0398315429687501},
        {"odo_guard",   "main_points",    2, 0, 1.0398315429687501 },
        {"starter",     "main_points",    1, 2, -2.9397468472790047},
        {"starter",     "main_points",    2, 2, -2.9376791207291193},
        {"siege",       "utility_points", 1, 1, 3.1213063180974308 },
        {"siege",       "utility_points", 2, 1, 2.936670610431481  },
        {"armored_car", "utility_points", 0, 0, 0.0                },
        {"armored_car", "utility_points", 0, 1, 3.97               },
        {"armored_car", "utility_points", 0, 2, -1.0               },
        {"command",     "utility_points", 0, 0, -1.34              },
        {"command",     "utility_points", 0, 1, 3.2                },
        {"command",     "utility_points", 0, 2, -1.7               },
        {"command",     "utility_points", 1, 0, 1.34               },
        {"command",     "utility_points", 1, 1, 3.2                },
        {"command",     "utility_points", 1, 2, -1.7               },
        {"command",     "utility_points", 2, 0, -1.3               },
        {"command",     "utility_points", 2, 1, 3.67               },
        {"command",     "utility_points", 2, 2, 0.1                },
        {"command",     "utility_points", 3, 0, 1.3                },
        {"command",     "utility_points", 3, 1, 3.67               },
        {"command",     "utility_points", 3, 2, 0.1                },
        {"command",     "utility_points", 4, 0, 0.0                },
        {"command",     "utility_points", 4, 1, 3.83               },
        {"command",     "utility_points", 4, 2, 0.95               },
    };
    const Value sockets = call("get_catalog").get("sockets");
    for (const Coordinate& c : cases) {
        EXPECT_TRUE(is_double(point_of(sockets, c.kind, c.list, c.point).at(c.axis), c.value))
            << c.kind << " " << c.list << " " << c.point << " axis " << c.axis;
    }
}

TEST_F(CatalogTest, LongDigitCoordinatesDifferFromTheirShortNeighbours) {
    // shorter is the literal a tidied-up table would hold. The point is looked up in "main_points"
    // for every case, which is why there is no list field here.
    struct Neighbours {
        const char* kind;
        int64_t point;
        int64_t axis;
        double shorter;
    };
    // The last case is the tightest: 1.0398315429687501 and 1.03983154296875 convert to adjacent
    // doubles, 2^-52 apart, so dropping the final digits would really change the stored value.
    const std::vector<Neighbours> cases = {
        {"firepower", 0, 1, 1.8662          },
        {"generic",   0, 2, -0.9288         },
        {"odo_guard", 3, 1, 3.0384          },
        {"siege",     0, 2, -0.8858         },
        {"odo_guard", 2, 0, 1.03983154296875},
    };
    const Value sockets = call("get_catalog").get("sockets");
    for (const Neighbours& c : cases) {
        const Value coordinate = point_of(sockets, c.kind, "main_points", c.point).at(c.axis);
        // NamedCoordinatesAreExactDoubles shows that the long value is there; this shows that the
        // short one is a different double, so that the exactness check has something to tell
        // apart.
        EXPECT_NE(coordinate.float_bits(), bits_of(c.shorter)) << c.kind << " " << c.point;
        EXPECT_NE(coordinate.as_float(), c.shorter) << c.kind << " " << c.point;
    }
}

TEST_F(CatalogTest, MainPointZeroSitsOnTheCentreLineExceptInThreeLayouts) {
    // Layouts missing from this map are expected at exactly 0.0, and is_double compares bits, so a
    // -0.0 would fail for them.
    const std::map<std::string, double> off_centre = {
        {"odo_guard", -0.0774},
        {"merkava",   -0.0688},
        {"tactical",  0.043  }
    };
    const Value sockets = call("get_catalog").get("sockets");
    for (const Chassis& chassis : CHASSIS) {
        // "armored_car" and "command" have empty main lists, so there is no point 0 to read.
        if (chassis.main_points == 0) {
            continue;
        }
        const auto found = off_centre.find(chassis.kind);
        const double x = found == off_centre.end() ? 0.0 : found->second;
        EXPECT_TRUE(is_double(point_of(sockets, chassis.kind, "main_points", 0).at(0), x))
            << chassis.kind;
    }
}

// Utility point 0 is the centre one and the left/right pairs follow, except in "command", whose
// pairs come first. Left and right differ in the sign of x: no point is a mirrored copy of
// another, so y and z stay whatever they are.
TEST_F(CatalogTest, LeftAndRightPointsDifferInTheSignOfX) {
    const Value sockets = call("get_catalog").get("sockets");
    for (const Chassis& chassis : CHASSIS) {
        const bool command = std::string(chassis.kind) == "command";
        const Value utility = sockets.get(chassis.kind).get("utility_points");
        const Value main = sockets.get(chassis.kind).get("main_points");
        // left is the position of the left point; its right partner always sits at left + 1. The
        // list is held by pointer, so utility and main must stay alive while pairs is in use.
        struct Pair {
            const Value* list;
            int64_t left;
        };
        // In "command" the pairs are points 0 and 1, then 2 and 3, with the centre at 4. Elsewhere
        // the centre is 0 and the pairs are 1 and 2, then 3 and 4.
        std::vector<Pair> pairs = {
            {&utility, command ? 0 : 1},
            {&utility, command ? 2 : 3}
        };
        // Main lists use the common arrangement, centre first, so their pairs start at 1 and 3.
        // Layouts with no main points add no pairs.
        if (main.size() == 5) {
            pairs.push_back({&main, 1});
            pairs.push_back({&main, 3});
        }
        for (const Pair& pair : pairs) {
            const double left = pair.list->at(pair.left).at(0).as_float();
            const double right = pair.list->at(pair.left + 1).at(0).as_float();
            // Strictly below zero, so the pair cannot be swapped and cannot lie on the centre
            // line, where left and right would mean nothing.
            EXPECT_LT(left, 0.0) << chassis.kind << " point " << pair.left;
            // Negation changes just the sign bit, so an exact match of bits can be demanded here
            // without any rounding allowance. For "odo_guard" main points 1 and 2 that means
            // -1.0398315429687501 against 1.0398315429687501.
            EXPECT_EQ(bits_of(right), bits_of(-left)) << chassis.kind << " point " << pair.left;
        }
        const int64_t centre = command ? 4 : 0;
        // The "odo_guard" centre utility point is off the line because it repeats main point 0,
        // whose x is -0.0774.
        const double centre_x = std::string(chassis.kind) == "odo_guard" ? -0.0774 : 0.0;
        EXPECT_TRUE(is_double(utility.at(centre).at(0), centre_x)) << chassis.kind;
    }
}

// ---------------------------------------------------------------------------------------------
// Weapon entries
// ---------------------------------------------------------------------------------------------

TEST_F(CatalogTest, WeaponsAreKeyedInBuildOrderWithTheSetWeaponsLast) {
    const Weapons weapons = weapons_of(call("get_catalog"));
    // Asserted before the positions are used as indexes: the last one is 69, which needs all
    // seventy keys to be there.
    ASSERT_EQ(weapons.all.size(), WEAPON_COUNT);
    const Strings keys = weapons.all.keys();
    // Base entries are sampled, at the first and last positions and at some between, while all
    // nine set weapons are listed. An insertion or removal among the base entries shifts every
    // later position and so shows up here.
    const std::vector<std::pair<std::size_t, const char*>> positions = {
        {0,  "w400"       },
        {18, "w455"       },
        {19, "w501"       },
        {49, "w721"       },
        {60, "w_odo_guard"},
        {61, "w880"       },
        {62, "w881"       },
        {63, "w882"       },
        {64, "w883"       },
        {65, "w884"       },
        {66, "w885"       },
        {67, "w886"       },
        {68, "w887"       },
        {69, "w888"       },
    };
    for (const auto& position : positions) {
        EXPECT_EQ(keys[position.first], position.second) << "position " << position.first;
    }
}

TEST_F(CatalogTest, EveryEntryIsKeyedByItsOwnWeaponId) {
    const Weapons weapons = weapons_of(call("get_catalog"));
    for (int64_t i = 0; i < weapons.all.size(); ++i) {
        // key_at gives the key as a value, so its engine type can be checked next to that of
        // "weapon_id" before their texts are compared.
        const Value key = weapons.all.key_at(i);
        ASSERT_EQ(key.type(), te::TYPE_STRING) << "position " << i;
        const Value id = weapons.entry(i).get("weapon_id");
        ASSERT_EQ(id.type(), te::TYPE_STRING) << "position " << i;
        EXPECT_EQ(id.as_string(), key.as_string()) << "position " << i;
    }
}

TEST_F(CatalogTest, IdentifiersAndNamesAreUniqueAndWellFormed) {
    const Weapons weapons = weapons_of(call("get_catalog"));
    std::set<std::string> ids;
    std::set<std::string> names;
    for (int64_t i = 0; i < weapons.all.size(); ++i) {
        const std::string id = weapons.entry(i).get("weapon_id").as_string();
        const std::string name = weapons.entry(i).get("name").as_string();
        // insert reports false in second when the text is already in the set, so a repeat is
        // caught at the entry that brings it, with the offending text in the message.
        EXPECT_TRUE(ids.insert(id).second) << "identifier " << id << " repeats";
        EXPECT_TRUE(names.insert(name).second) << "name " << name << " repeats";

        // The size is tested first, so id[0] and the digits after it are known to exist. "w400"
        // passes; "w40" and "w4000" fail on length.
        const bool three_digits =
            id.size() == 4 && id[0] == 'w' &&
            std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
        // The single exception is tied to its position, 60, the last base entry. The same
        // identifier anywhere else would fail.
        EXPECT_TRUE(three_digits || (i == BASE_COUNT - 1 && id == "w_odo_guard")) << id;

        // CJK text, mixed with ASCII digits and letters in some names: no space, punctuation or
        // control character.
        bool multibyte = false;
        // The bytes must be read as unsigned: where char is signed, a byte of 0x80 or above would
        // be negative, and both the multibyte test and the final check would go wrong.
        for (unsigned char byte : name) {
            // In UTF-8 every byte of a multi-byte character is 0x80 or above, so one such byte
            // proves that the name is not plain ASCII.
            multibyte = multibyte || byte >= 0x80;
            const bool ascii_alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                                     (byte >= 'a' && byte <= 'z');
            EXPECT_TRUE(byte >= 0x80 || ascii_alnum) << id << " name byte " << int{byte};
        }
        EXPECT_TRUE(multibyte) << id;
    }
}

TEST_F(CatalogTest, MultiByteNamesKeepTheirCharacters) {
    const Value name = weapons_of(call("get_catalog")).entry("w450").get("name");
    ASSERT_EQ(name.type(), te::TYPE_STRING);
    // Two ASCII digits take one byte each and the five CJK characters three bytes each, so 2 + 15
    // gives 17 bytes but 7 code points. Text decoded in the wrong encoding would miss at least one
    // of these figures.
    EXPECT_EQ(name.as_string(), "45式攻坚主炮");
    EXPECT_EQ(name.as_string().size(), 17u);
    EXPECT_EQ(name.code_points(), 7u);
}

TEST_F(CatalogTest, BaseEntriesCarryTheKeysOfTheirSlotTypeInOrder) {
    const Weapons weapons = weapons_of(call("get_catalog"));
    // Lists the keys each slot type must not have, which tests has() for absent keys too, beyond
    // the key sequence compared below.
    const std::map<std::string, Strings> missing = {
        {"main_gun", {"barrels", "tubes", "set"}},
        {"sub_gun",  {"tubes", "set"}           },
        {"se",       {"barrels", "rings", "set"}},
    };
    for (int64_t i = 0; i < BASE_COUNT; ++i) {
        const Value weapon = weapons.entry(i);
        const std::string id = weapons.all.keys()[static_cast<std::size_t>(i)];
        const std::string type = weapon.get("type").as_string();
        EXPECT_EQ(weapon.keys(), base_keys(type)) << id;
        EXPECT_EQ(weapon.size(), type == "sub_gun" ? 10 : 9) << id;
        // Must come before missing.at(type), which throws std::out_of_range for a type outside the
        // map.
        ASSERT_EQ(missing.count(type), 1u) << id << " has type " << type;
        for (const std::string& key : missing.at(type)) {
            EXPECT_FALSE(weapon.has(key)) << id << " has \"" << key << "\"";
        }
    }
}

TEST_F(CatalogTest, SetEntriesInsertTheirKeysInAscendingByteOrder) {
    const Weapons weapons = weapons_of(call("get_catalog"));
    for (int64_t i = BASE_COUNT; i < WEAPON_COUNT; ++i) {
        const Value weapon = weapons.entry(i);
        const std::string id = weapons.all.keys()[static_cast<std::size_t>(i)];
        const Strings keys = weapon.keys();
        EXPECT_EQ(keys, set_keys(weapon.get("type").as_string())) << id;
        // Checked apart from set_keys, so that the ascending order is proved on the entry's own
        // keys and does not rest on the helper that built the expected list.
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << id;
    }
    EXPECT_EQ(weapons.entry("w880").keys(),
              (Strings{"element", "family", "length", "name", "radius", "rings", "set", "type",
                       "variant", "weapon_id"}));
    // A sub gun is the one slot type with "barrels", which sorts ahead of "element" and therefore
    // opens the entry.
    EXPECT_EQ(weapons.entry("w881").keys().front(), "barrels");
    const Strings se = weapons.entry("w882").keys();
    const auto tubes = std::find(se.begin(), se.end(), "tubes");
    ASSERT_NE(tubes, se.end());
    // Both neighbours are read next, so "tubes" may be neither the first key nor the last;
    // stepping past either end would be undefined.
    ASSERT_TRUE(tubes != se.begin() && tubes + 1 != se.end());
    // "set" goes between "radius" and "tubes" in an se entry, and "tubes" comes before "type"
    // because u sorts before y.
    EXPECT_EQ(*(tubes - 1), "set");
    EXPECT_EQ(*(tubes + 1), "type");
}

TEST_F(CatalogTest, EveryValueHasTheTypeOfItsKey) {
    const Weapons weapons = weapons_of(call("get_catalog"));
    for (int64_t i = 0; i < weapons.all.size(); ++i) {
        const Value weapon = weapons.entry(i);
        const Strings keys = weapon.keys();
        for (int64_t k = 0; k < weapon.size(); ++k) {
            const std::string& key = keys[static_cast<std::size_t>(k)];
            // Looks up the expected type by key name, so base and set entries go through the same
            // check although their key orders differ.
            EXPECT_EQ(weapon.value_at(k).type(), value_type_of(key))
                << weapons.all.keys()[static_cast<std::size_t>(i)] << " \"" << key << "\"";
        }
    }
}

TEST_F(CatalogTest, BaseEntryVocabulariesHaveTheirCounts) {
    const Weapons weapons = weapons_of(call("get_catalog"));
    const int64_t n = BASE_COUNT;
    // The three types sum to 61, every base entry. The family tallies below split the same entries
    // by type, so they must sum to 21, 20 and 20; change one entry and several of these tables
    // need to follow.
    EXPECT_EQ(weapons.tally("type", 0, n), (Tally{
                                               {"main_gun", 21},
                                               {"sub_gun",  20},
                                               {"se",       20}
    }));
    EXPECT_EQ(weapons.tally("element", 0, n),
              (Tally{
                  {"normal", 47},
                  {"elec",   7 },
                  {"fire",   6 },
                  {"ice",    1 }
    }));
    EXPECT_EQ(weapons.tally("family", 0, n, "main_gun"), (Tally{
                                                             {"cannon",         10},
                                                             {"siege",          5 },
                                                             {"auto",           2 },
                                                             {"rail",           2 },
                                                             {"native_merkava", 1 },
                                                             {"velkin",         1 }
    }));
    EXPECT_EQ(weapons.tally("family", 0, n, "sub_gun"), (Tally{
                                                            {"machine", 20}
    }));
    EXPECT_EQ(weapons.tally("family", 0, n, "se"),
              (Tally{
                  {"missile",    6},
                  {"hive",       6},
                  {"incendiary", 4},
                  {"tesla",      3},
                  {"guided",     1}
    }));
    // Sums to 20, the number of sub guns. The tubes tally likewise sums to 20 for the se entries,
    // while rings is split between main guns, 21, and sub guns, 20.
    EXPECT_EQ(weapons.tally("barrels", 0, n),
              (Tally{
                  {"1", 11},
                  {"2", 3 },
                  {"3", 1 },
                  {"4", 1 },
                  {"6", 4 }
    }));
    EXPECT_EQ(weapons.tally("rings", 0, n, "main_gun"), (Tally{
                                                            {"2", 7},
                                                            {"3", 8},
                                                            {"4", 6}
    }));
    EXPECT_EQ(weapons.tally("rings", 0, n, "sub_gun"), (Tally{
                                                           {"2", 6},
                                                           {"3", 6},
                                                           {"4", 8}
    }));
    EXPECT_EQ(weapons.tally("tubes", 0, n), (Tally{
                                                {"2",  7},
                                                {"4",  7},
                                                {"9",  5},
                                                {"12", 1}
    }));
    // Every entry has a variant, so this sums to 61: 13 entries with 0 and 12 each with 1 to 4.
    EXPECT_EQ(weapons.tally("variant", 0, n),
              (Tally{
                  {"0", 13},
                  {"1", 12},
                  {"2", 12},
                  {"3", 12},
                  {"4", 12}
    }));
    // An empty tally means that no base entry carries "set" at all; a key with an empty text would
    // still be counted and fail.
    EXPECT_EQ(weapons.tally("set", 0, n), Tally{});
}

// The set weapons add one entry of each slot type per set, all "normal", and the families named
// for them.
TEST_F(CatalogTest, AllSeventyEntriesHaveTheirCounts) {
    const Weapons weapons = weapons_of(call("get_catalog"));
    const int64_t n = WEAPON_COUNT;
    // Each figure is the base count plus three, one weapon of that type from each of the three
    // sets: 21 + 3, 20 + 3 and 20 + 3.
    EXPECT_EQ(weapons.tally("type", 0, n), (Tally{
                                               {"main_gun", 24},
                                               {"sub_gun",  23},
                                               {"se",       23}
    }));
    EXPECT_EQ(weapons.tally("element", 0, n),
              (Tally{
                  {"normal", 56},
                  {"elec",   7 },
                  {"fire",   6 },
                  {"ice",    1 }
    }));
    // The three added main guns fall into "siege", "auto" and "rail", raising 5, 2 and 2 to 6, 3
    // and 3. Among the se entries two join "guided" and one brings in "carousel".
    EXPECT_EQ(weapons.tally("family", 0, n, "main_gun"), (Tally{
                                                             {"cannon",         10},
                                                             {"siege",          6 },
                                                             {"auto",           3 },
                                                             {"rail",           3 },
                                                             {"native_merkava", 1 },
                                                             {"velkin",         1 }
    }));
    EXPECT_EQ(weapons.tally("family", 0, n, "sub_gun"), (Tally{
                                                            {"machine", 23}
    }));
    EXPECT_EQ(weapons.tally("family", 0, n, "se"), (Tally{
                                                       {"missile",    6},
                                                       {"hive",       6},
                                                       {"incendiary", 4},
                                                       {"tesla",      3},
                                                       {"guided",     3},
                                                       {"carousel",   1}
    }));
    EXPECT_EQ(weapons.holders("family", "carousel", 0, n), (Strings{"w885"}));
}

TEST_F(CatalogTest, SetWeaponsComeInThreesOfMainSubAndSe) {
    const Weapons weapons = weapons_of(call("get_catalog"));
    const Strings sets = {"charge", "rotation", "counter"};
    const Strings types = {"main_gun", "sub_gun", "se"};
    for (int64_t i = BASE_COUNT; i < WEAPON_COUNT; ++i) {
        const Value weapon = weapons.entry(i);
        // Dividing the offset by 3 gives the set and the remainder gives the slot type. Position
        // 66 has offset 5, so 5 / 3 = 1 selects "rotation" and 5 % 3 = 2 selects "se"; that entry
        // is "w885".
        const std::size_t offset = static_cast<std::size_t>(i - BASE_COUNT);
        const std::string id = weapon.get("weapon_id").as_string();
        EXPECT_EQ(weapon.get("set").as_string(), sets[offset / 3]) << id;
        EXPECT_EQ(weapon.get("type").as_string(), types[offset % 3]) << id;
        EXPECT_EQ(weapon.get("element").as_string(), "normal") << id;
        // These sit at offsets 3 and 7, the main gun of "rotation" and the sub gun of "counter".
        // The other seven set weapons have variant 0.
        const bool second_variant = id == "w883" || id == "w887";
        EXPECT_EQ(weapon.get("variant").as_int(), second_variant ? 1 : 0) << id;
    }
    // Repeats the finding through the search helper, with the integer variant matched as the text
    // "1".
    EXPECT_EQ(weapons.holders("variant", "1", BASE_COUNT, WEAPON_COUNT), (Strings{"w883", "w887"}));
}

TEST_F(CatalogTest, ValuesThatOccurOnceAmongTheBaseEntries) {
    // value is written as text even for counts, since holders compares the result of text_of;
    // tubes of 12 is given as "12".
    struct Once {
        const char* key;
        const char* value;
        const char* holder;
    };
    const std::vector<Once> cases = {
        {"family",  "native_merkava", "w840"},
        {"family",  "velkin",         "w862"},
        {"family",  "guided",         "w455"},
        {"element", "ice",            "w502"},
        {"tubes",   "12",             "w842"},
        {"barrels", "3",              "w701"},
        {"barrels", "4",              "w513"},
    };
    const Weapons weapons = weapons_of(call("get_catalog"));
    for (const Once& once : cases) {
        // Comparing with a list of one checks two things: the named entry holds the value, and no
        // other base entry does. The range stops at BASE_COUNT because set weapons add further
        // "guided" entries.
        EXPECT_EQ(weapons.holders(once.key, once.value, 0, BASE_COUNT), (Strings{once.holder}))
            << once.key << " " << once.value;
    }
}

TEST_F(CatalogTest, SiegeEntriesNeedNotShareDimensions) {
    const Weapons weapons = weapons_of(call("get_catalog"));
    // The range leaves out the sixth siege gun, which belongs to a set. The order is that of the
    // positions, not a sorted one that merely happens to agree.
    EXPECT_EQ(weapons.holders("family", "siege", 0, BASE_COUNT),
              (Strings{"w413", "w450", "w453", "w720", "w721"}));
    // "w453" is the entry that departs from its family: 3.1 by 0.135 where the other four are 3.25
    // by 0.23. Dimensions therefore cannot be derived from the family and must be stored per
    // entry.
    const Value odd = weapons.entry("w453");
    EXPECT_TRUE(is_double(odd.get("length"), 3.1));
    EXPECT_TRUE(is_double(odd.get("radius"), 0.135));
    EXPECT_EQ(odd.get("rings").as_int(), 2);
    for (const char* id : {"w413", "w450", "w720", "w721"}) {
        EXPECT_TRUE(is_double(weapons.entry(id).get("length"), 3.25)) << id;
        EXPECT_TRUE(is_double(weapons.entry(id).get("radius"), 0.23)) << id;
    }
}

TEST_F(CatalogTest, TwinEntriesDifferOnlyInNameRingsVariantAndId) {
    // first and second are the two identifiers; the remaining fields hold what both entries must
    // share.
    struct Twins {
        const char* first;
        const char* second;
        const char* family;
        double length;
        double radius;
    };
    const std::vector<Twins> cases = {
        {"w404", "w414", "auto",  3.05, 0.165},
        {"w720", "w721", "siege", 3.25, 0.23 }
    };
    const Weapons weapons = weapons_of(call("get_catalog"));
    for (const Twins& twins : cases) {
        SCOPED_TRACE(std::string(twins.first) + " and " + twins.second);
        const Value a = weapons.entry(twins.first);
        const Value b = weapons.entry(twins.second);
        // Equal key sequences come first, so that the lookups by key below find the same keys in
        // both entries.
        ASSERT_EQ(a.keys(), b.keys());
        for (const char* key : {"type", "element", "family"}) {
            EXPECT_EQ(a.get(key).as_string(), b.get(key).as_string()) << key;
        }
        EXPECT_EQ(a.get("type").as_string(), "main_gun");
        EXPECT_EQ(a.get("element").as_string(), "normal");
        EXPECT_EQ(a.get("family").as_string(), twins.family);
        // Each twin is compared with the literal, bit for bit, and so the two agree with each
        // other as well.
        for (const Value* entry : {&a, &b}) {
            EXPECT_TRUE(is_double(entry->get("length"), twins.length));
            EXPECT_TRUE(is_double(entry->get("radius"), twins.radius));
        }
        EXPECT_NE(a.get("name").as_string(), b.get("name").as_string());
    }
}

TEST_F(CatalogTest, NamedDimensionsAreExactDoubles) {
    const Weapons weapons = weapons_of(call("get_catalog"));
    // 1.25 has an exact binary form, while 0.1 on the next line does not, so the second check
    // depends on the nearest double being stored.
    EXPECT_TRUE(is_double(weapons.entry("w881").get("length"), 1.25));
    EXPECT_TRUE(is_double(weapons.entry("w452").get("radius"), 0.1));

    // A double, not a single-precision value widened to one.
    const Value radius = weapons.entry("w884").get("radius");
    EXPECT_TRUE(is_double(radius, 0.043));
    // 0.043f is rounded to single precision, and widening it back does not restore the lost bits.
    // An entry that had passed through a float would hold that other double and fail here.
    EXPECT_NE(radius.float_bits(), bits_of(static_cast<double>(0.043f)));
}

// ---------------------------------------------------------------------------------------------
// Building and handing out
// ---------------------------------------------------------------------------------------------

TEST_F(CatalogTest, TwoCatalogsAreEqual) {
    const Value first = call("get_catalog");
    const Value second = call("get_catalog");
    // Equality is established twice, by the test's own snapshots and by the engine's comparison.
    // valid is checked as well, because equal says something just when the engine could carry out
    // the comparison.
    EXPECT_EQ(first.snapshot(), second.snapshot());
    const te::Equality equality = te::engine_equal(first, second);
    EXPECT_TRUE(equality.valid);
    EXPECT_TRUE(equality.equal);
}

TEST_F(CatalogTest, OnlyTheCachedCatalogOutlivesTheFirstBuild) {
    // The three counts are taken before the first get_catalog of the test. Taken after it, they
    // would already include the cached catalog, and the difference would no longer be 2.
    const std::size_t variants = te::live_variants();
    const std::size_t strings = te::live_strings();
    const std::size_t names = te::live_string_names();
    const Value catalog = call("get_catalog");
    // The returned copy and the cached catalog; nothing else the build made is left over.
    EXPECT_EQ(te::live_variants(), variants + 2) << ::testing::PrintToString(te::live_report());
    // Keys, texts and method names pass through native Strings and StringNames during the build;
    // each must have been released, so both counts return to where they began.
    EXPECT_EQ(te::live_strings(), strings);
    EXPECT_EQ(te::live_string_names(), names);
#if !defined(KORVEL_LIBRARY_PATH)
    // built points at the cache's own storage once the catalog exists and is null after teardown,
    // as the rebuild test checks. Asserted first, because the snapshot below reads that storage.
    ASSERT_EQ(catalog_cache.built, &catalog_cache.storage);
    ASSERT_TRUE(te::is_live_variant(&catalog_cache.storage));
    EXPECT_EQ(te::snapshot_of(&catalog_cache.storage), catalog.snapshot());
    // Same content at a different identity: the caller received a copy, so changing it leaves the
    // cached catalog alone.
    EXPECT_NE(view_of(&catalog_cache.storage).container_identity(), catalog.container_identity());
#endif
}

TEST_F(CatalogTest, ARebuiltCatalogEqualsTheFirstInContentAndOrder) {
    // Only the snapshot is kept. The returned value is a temporary that ends with this statement;
    // held in a variable, it would still be alive at the zero count after teardown.
    const te::Snapshot first = call("get_catalog").snapshot();
    // The instance goes before the level is shut down, and the test makes a new one after
    // initializing again.
    extension.free_instance(instance);
    extension.deinitialize(te::LEVEL_SCENE);
#if !defined(KORVEL_LIBRARY_PATH)
    EXPECT_EQ(catalog_cache.built, nullptr);
    EXPECT_FALSE(te::is_live_variant(&catalog_cache.storage));
#endif
    // Counts against zero, not against a baseline, so the cached catalog must be gone along with
    // everything else.
    EXPECT_EQ(te::live_variants(), 0u) << ::testing::PrintToString(te::live_report());

    extension.initialize(te::LEVEL_SCENE);
    // Assigned to the fixture's own member, so the call below runs on the new instance and not on
    // the freed one.
    instance = extension.create_instance(KORVEL_CLASS);
    ASSERT_NE(instance.object, nullptr);
    const Value rebuilt = call("get_catalog");
    // The snapshot from before teardown is the reference. The size and last key checked after it
    // show that the match is between two full catalogs, not two empty ones.
    EXPECT_EQ(rebuilt.snapshot(), first);
    const Weapons weapons = weapons_of(rebuilt);
    EXPECT_EQ(weapons.all.size(), WEAPON_COUNT);
    EXPECT_EQ(weapons.all.keys().back(), "w888");
}

} // namespace
