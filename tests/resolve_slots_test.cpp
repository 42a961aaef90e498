// Weapon-slot resolution through the resolve_slots method: fallbacks, overrides, the match search
// and its equality tests, and the caller's values left as they were.
#include "korvel_fixture.h"

#include <string>
#include <vector>

namespace {

using te::Value;

// Feeds a table of vehicle and defaults records to resolve_slots and compares the whole five-slot
// result with an expected one. One-letter helpers keep the rows short; Slot and expected_slots
// turn a brief expectation into the full array of dictionaries. The parameter is an index into the
// table, which is rebuilt whenever it is needed. The tests after the table look at what the result
// cannot show: how many engine comparisons the search makes, and whether the caller's containers
// stay untouched.
Value S(const char* text) {
    return Value::string(text);
}
Value I(int64_t number) {
    return Value::integer(number);
}
Value F(double number) {
    return Value::real(number);
}
Value B(bool flag) {
    return Value::boolean(flag);
}
// A nil stored under a key differs from an absent key, and several rows depend on that difference.
Value N() {
    return Value::nil();
}
// Called without entries it gives an empty dictionary, which stands for a record with every key
// absent.
Value D(std::initializer_list<std::pair<std::string, Value>> entries = {}) {
    return Value::dictionary(entries);
}
Value A(std::initializer_list<Value> items = {}) {
    return Value::array(items);
}

// One expected ResolvedSlot; slot index comes from its position.
struct Slot {
    // The defaults describe a closed slot with nothing known about it. A row that expects a closed
    // slot with a known type overrides the first two members, as in Slot{false, S("se")}.
    bool open = false;
    // The empty string, not nil, is what a slot without a type reports. It is a Value because a
    // type is passed on unchanged and may be an integer or a StringName.
    Value type = S("");
    bool installed = false;
    // Also a Value, since an identifier such as the integer 880 is reported without conversion.
    Value weapon_id = S("");
};

Slot closed() {
    return Slot{};
}
// Open but empty: the type is reported, and the identifier stays the empty string.
Slot open_slot(Value type) {
    return Slot{true, std::move(type), false, S("")};
}
// An installed slot is necessarily open, so open is not a parameter here.
Slot installed(Value type, Value weapon_id) {
    return Slot{true, std::move(type), true, std::move(weapon_id)};
}

// Pads the expectation to five slots, since resolve_slots returns five entries however few are
// defined. A row with an empty list thus expects five closed slots.
Value expected_slots(const std::vector<Slot>& slots) {
    std::vector<Value> entries;
    for (std::size_t i = 0; i < 5; ++i) {
        // With two slots given, indexes 0 and 1 are taken from the list and 2 to 4 become closed
        // slots.
        const Slot slot = i < slots.size() ? slots[i] : closed();
        entries.push_back(D({
            {"slot",      I(static_cast<int64_t>(i))},
            {"open",      B(slot.open)              },
            {"type",      slot.type                 },
            {"installed", B(slot.installed)         },
            {"weapon_id", slot.weapon_id            }
        }));
    }
    return Value::array(entries);
}

// A vehicle whose slot 0 is an open "main_gun" slot with the given equipment.
Value main_gun_vehicle(Value equips) {
    // The definition has no allowed_types, so the default set applies, and it includes main_gun.
    // Rows built on this helper can therefore vary the equipment alone, knowing the slot itself is
    // ready for a match.
    return D({
        {"weapon_slots", A({D({{"open", B(true)}, {"type", S("main_gun")}})})},
        {"equips",       std::move(equips)                                   }
    });
}

// Uses equip_type and equip_temp_id, the first choices for a record's type and identifier. Rows
// that test the later choices spell out their records by hand.
Value record(int64_t position, const char* type, const char* id) {
    return D({
        {"equip_pos",     I(position)},
        {"equip_type",    S(type)    },
        {"equip_temp_id", S(id)      }
    });
}

struct Case {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string name;
    // A plain Value rather than a dictionary, because rows also pass nil and an integer here.
    Value vehicle;
    Value defaults;
    // May be shorter than five; expected_slots fills the rest with closed slots.
    std::vector<Slot> expected;
};

// One case per row; kept by hand, as the formatter's table alignment makes these rows unreadable.
// clang-format off
std::vector<Case> cases() {
    // Shared by the fallback rows. Its single open slot of type se shows up in the result only
    // when the defaults are really used. That happens when the vehicle is not a dictionary or
    // lacks the weapon_slots key; a present value of the wrong type, nil or an empty array blocks
    // the fallback and gives five closed slots. Equipment has no such fallback: records under the
    // defaults install nothing.
    const Value open_defaults = D({{"weapon_slots", A({D({{"open", B(true)}, {"type", S("se")}})})}});
    // Rows run from definitions through slots_state overrides to the match search. Overrides work
    // per index: weapon {true, false} over definitions {false, true, true} gives open, closed,
    // open. A search needs an open slot whose type is in allowed_types; the first record in array
    // order with equal position and type then wins. Position 0.0 equals slot 0, but 0.5, "0" and
    // false do not. A record's type comes from equip_type, then type, then info's type, and its
    // identifier from equip_temp_id, then item_id. The first key present decides, so a nil
    // equip_type still hides type.
    return {
        {"no_definitions_anywhere", D(), D(), {}},
        {"defaults_give_the_definitions", D(), open_defaults, {open_slot(S("se"))}},
        {"present_empty_definitions_do_not_fall_back", D({{"weapon_slots", A()}}), open_defaults, {}},
        {"present_nil_definitions_do_not_fall_back", D({{"weapon_slots", N()}}), open_defaults, {}},
        {"present_dictionary_definitions_do_not_fall_back",
         D({{"weapon_slots", D({{"0", D({{"open", B(true)}})}})}}), open_defaults, {}},
        {"present_packed_definitions_do_not_fall_back",
         D({{"weapon_slots", Value::packed_string({"main_gun"})}}), open_defaults, {}},
        {"defaults_not_a_dictionary", D(), A({D({{"open", B(true)}})}), {}},
        {"vehicle_nil_uses_defaults", N(), open_defaults, {open_slot(S("se"))}},
        {"vehicle_integer_uses_defaults_and_installs_nothing", I(4),
         D({{"weapon_slots", A({D({{"open", B(true)}, {"type", S("se")}})})},
            {"equips", A({record(0, "se", "w600")})}}),
         {open_slot(S("se"))}},
        {"vehicle_not_a_dictionary_and_no_defaults", N(), N(), {}},
        {"non_dictionary_definitions_act_empty",
         D({{"weapon_slots", A({S("open"), N(), D({{"open", B(true)}, {"type", S("sub_gun")}})})}}), D(),
         {closed(), closed(), open_slot(S("sub_gun"))}},
        {"definitions_beyond_the_fifth_are_not_used",
         D({{"weapon_slots", A({D(), D(), D(), D(), D(), D({{"open", B(true)}})})}}), D(), {}},
        {"open_list_overrides_definitions_for_its_own_slots",
         D({{"weapon_slots", A({D({{"open", B(false)}}), D({{"open", B(true)}}), D({{"open", B(true)}})})},
            {"slots_state", D({{"weapon", A({B(true), B(false)})}})}}),
         D(), {open_slot(S("")), closed(), open_slot(S(""))}},
        {"open_list_elements_are_booleanized",
         D({{"slots_state", D({{"weapon", A({I(1), I(0), S("yes"), S(""), F(0.5)})}})}}), D(),
         {open_slot(S("")), closed(), open_slot(S("")), closed(), open_slot(S(""))}},
        {"definition_open_is_booleanized",
         D({{"weapon_slots", A({D({{"open", I(2)}}), D({{"open", A()}}), D({{"open", N()}})})}}), D(),
         {open_slot(S(""))}},
        {"type_list_replaces_definition_types_unchanged",
         D({{"weapon_slots", A({D({{"type", S("main_gun")}}), D({{"type", S("se")}})})},
            {"slots_state", D({{"weapon_types", A({I(5)})}})}}),
         D(), {Slot{false, I(5)}, Slot{false, S("se")}}},
        {"slots_state_not_a_dictionary",
         D({{"weapon_slots", A({D({{"open", B(true)}, {"type", S("se")}})})},
            {"slots_state", A({A({B(false)})})}}),
         D(), {open_slot(S("se"))}},
        {"override_lists_that_are_not_arrays_are_ignored",
         D({{"weapon_slots", A({D({{"open", B(true)}, {"type", S("se")}})})},
            {"slots_state", D({{"weapon", Value::packed_int32({0})}, {"weapon_types", S("main_gun")}})}}),
         D(), {open_slot(S("se"))}},

        {"a_matching_record_is_installed", main_gun_vehicle(A({record(0, "main_gun", "w400")})), D(),
         {installed(S("main_gun"), S("w400"))}},
        {"a_closed_slot_is_never_installed",
         D({{"weapon_slots", A({D({{"type", S("main_gun")}})})},
            {"equips", A({record(0, "main_gun", "w400")})}}),
         D(), {Slot{false, S("main_gun")}}},
        {"a_type_outside_the_allowed_types_is_not_installed",
         D({{"weapon_slots",
             A({D({{"open", B(true)}, {"type", S("main_gun")}, {"allowed_types", A({S("se")})}})})},
            {"equips", A({record(0, "main_gun", "w400")})}}),
         D(), {open_slot(S("main_gun"))}},
        {"allowed_types_not_an_array_installs_nothing",
         D({{"weapon_slots",
             A({D({{"open", B(true)}, {"type", S("main_gun")}, {"allowed_types", S("main_gun")}}),
                D({{"open", B(true)}, {"type", S("main_gun")}, {"allowed_types", N()}}),
                D({{"open", B(true)},
                   {"type", S("main_gun")},
                   {"allowed_types", Value::packed_string({"main_gun"})}})})},
            {"equips", A({record(0, "main_gun", "a"), record(1, "main_gun", "b"), record(2, "main_gun", "c")})}}),
         D(), {open_slot(S("main_gun")), open_slot(S("main_gun")), open_slot(S("main_gun"))}},
        {"empty_allowed_types_installs_nothing",
         D({{"weapon_slots", A({D({{"open", B(true)}, {"type", S("main_gun")}, {"allowed_types", A()}})})},
            {"equips", A({record(0, "main_gun", "w400")})}}),
         D(), {open_slot(S("main_gun"))}},
        {"slot_type_outside_the_default_allowed_types",
         D({{"weapon_slots", A({D({{"open", B(true)}, {"type", S("laser")}})})},
            {"equips", A({record(0, "laser", "w1")})}}),
         D(), {open_slot(S("laser"))}},
        {"allowed_types_of_other_types_compare_by_engine_equality",
         D({{"weapon_slots", A({D({{"open", B(true)}, {"allowed_types", A({I(7)})}})})},
            {"slots_state", D({{"weapon_types", A({I(7)})}})},
            {"equips", A({D({{"equip_pos", I(0)}, {"equip_type", F(7.0)}, {"item_id", S("w7")}})})}}),
         D(), {installed(I(7), S("w7"))}},
        {"a_string_name_slot_type_is_allowed_and_matches_a_string",
         D({{"weapon_slots", A({D({{"open", B(true)}})})},
            {"slots_state", D({{"weapon_types", A({Value::string_name("se")})}})},
            {"equips", A({record(0, "se", "w600")})}}),
         D(), {installed(Value::string_name("se"), S("w600"))}},
        {"equips_absent", main_gun_vehicle(N()), D(), {open_slot(S("main_gun"))}},
        {"equips_empty", main_gun_vehicle(A()), D(), {open_slot(S("main_gun"))}},
        {"equips_not_an_array", main_gun_vehicle(S("w400")), D(), {open_slot(S("main_gun"))}},
        {"equips_a_dictionary_of_records", main_gun_vehicle(D({{"0", record(0, "main_gun", "w400")}})), D(),
         {open_slot(S("main_gun"))}},
        {"records_that_are_not_dictionaries_are_passed_over",
         main_gun_vehicle(A({I(0), S("main_gun"), N(), A({record(0, "main_gun", "x")}),
                             record(0, "main_gun", "w401")})),
         D(), {installed(S("main_gun"), S("w401"))}},
        {"the_earlier_of_two_matching_records_wins",
         main_gun_vehicle(A({record(0, "main_gun", "first"), record(0, "main_gun", "second")})), D(),
         {installed(S("main_gun"), S("first"))}},
        {"a_record_of_another_type_is_passed_over",
         main_gun_vehicle(A({record(0, "se", "wrong"), record(1, "main_gun", "elsewhere"),
                             record(0, "main_gun", "right")})),
         D(), {installed(S("main_gun"), S("right"))}},
        {"records_install_into_their_own_slots",
         D({{"weapon_slots",
             A({D({{"open", B(true)}, {"type", S("main_gun")}}), D({{"open", B(true)}, {"type", S("sub_gun")}}),
                D({{"open", B(true)}, {"type", S("se")}})})},
            {"equips", A({record(2, "se", "c"), record(1, "sub_gun", "b"), record(0, "main_gun", "a")})}}),
         D(), {installed(S("main_gun"), S("a")), installed(S("sub_gun"), S("b")), installed(S("se"), S("c"))}},
        {"an_absent_position_never_matches",
         main_gun_vehicle(A({D({{"equip_type", S("main_gun")}, {"equip_temp_id", S("w400")}})})), D(),
         {open_slot(S("main_gun"))}},
        {"a_float_position_equal_to_the_slot_matches",
         main_gun_vehicle(A({D({{"equip_pos", F(0.0)}, {"equip_type", S("main_gun")}, {"item_id", S("f")}})})),
         D(), {installed(S("main_gun"), S("f"))}},
        {"a_float_position_between_slots_never_matches",
         main_gun_vehicle(A({D({{"equip_pos", F(0.5)}, {"equip_type", S("main_gun")}, {"item_id", S("f")}})})),
         D(), {open_slot(S("main_gun"))}},
        {"a_position_that_cannot_be_compared_never_matches",
         main_gun_vehicle(A({D({{"equip_pos", S("0")}, {"equip_type", S("main_gun")}, {"item_id", S("s")}}),
                             D({{"equip_pos", B(false)}, {"equip_type", S("main_gun")}, {"item_id", S("b")}})})),
         D(), {open_slot(S("main_gun"))}},
        {"a_type_that_cannot_be_compared_never_matches",
         main_gun_vehicle(A({D({{"equip_pos", I(0)}, {"equip_type", I(1)}, {"item_id", S("i")}})})), D(),
         {open_slot(S("main_gun"))}},
        {"equip_type_wins_over_type_and_info",
         main_gun_vehicle(A({D({{"equip_pos", I(0)},
                                {"equip_type", S("main_gun")},
                                {"type", S("se")},
                                {"info", D({{"type", S("se")}})},
                                {"item_id", S("e")}})})),
         D(), {installed(S("main_gun"), S("e"))}},
        {"type_wins_over_info",
         main_gun_vehicle(A({D({{"equip_pos", I(0)}, {"type", S("se")}, {"info", D({{"type", S("main_gun")}})},
                                {"item_id", S("x")}}),
                             D({{"equip_pos", I(0)}, {"type", S("main_gun")}, {"info", D({{"type", S("se")}})},
                                {"item_id", S("t")}})})),
         D(), {installed(S("main_gun"), S("t"))}},
        {"info_type_is_the_last_choice",
         main_gun_vehicle(A({D({{"equip_pos", I(0)}, {"info", D({{"type", S("main_gun")}})}, {"item_id", S("i")}})})),
         D(), {installed(S("main_gun"), S("i"))}},
        {"a_nil_equip_type_still_wins_and_compares_as_nil",
         main_gun_vehicle(A({D({{"equip_pos", I(0)}, {"equip_type", N()}, {"type", S("main_gun")},
                                {"item_id", S("n")}})})),
         D(), {open_slot(S("main_gun"))}},
        {"info_that_is_not_a_dictionary_gives_the_empty_type",
         D({{"weapon_slots", A({D({{"open", B(true)}, {"allowed_types", A({S("")})}})})},
            {"equips", A({D({{"equip_pos", I(0)}, {"info", S("main_gun")}, {"item_id", S("empty")}})})}}),
         D(), {installed(S(""), S("empty"))}},
        {"equip_temp_id_wins_over_item_id",
         main_gun_vehicle(A({D({{"equip_pos", I(0)}, {"equip_type", S("main_gun")}, {"item_id", S("item")},
                                {"equip_temp_id", S("temp")}})})),
         D(), {installed(S("main_gun"), S("temp"))}},
        {"a_match_without_identifiers_is_installed_with_the_empty_id",
         main_gun_vehicle(A({D({{"equip_pos", I(0)}, {"equip_type", S("main_gun")}})})), D(),
         {installed(S("main_gun"), S(""))}},
        {"identifiers_are_reported_as_read",
         main_gun_vehicle(A({D({{"equip_pos", I(0)}, {"equip_type", S("main_gun")}, {"equip_temp_id", I(880)}})})),
         D(), {installed(S("main_gun"), I(880))}},
    };
}
// clang-format on

class ResolveSlotsTest : public KorvelTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ResolveSlotsTest, ResolvesTheFiveSlots) {
    // The case is copied out because the table is a temporary that is gone after this statement.
    // Building it inside the test also means the values are made while the fixture is set up.
    const Case c = cases()[GetParam()];
    // Contents are captured as snapshots before the call. Another handle on the same container
    // would change along with it and hide a modification.
    const te::Snapshot vehicle_before = c.vehicle.snapshot();
    const te::Snapshot defaults_before = c.defaults.snapshot();
    // Starts from a sentinel instead of a default value, so the check for CALL_OK does not rest on
    // a freshly cleared error.
    te::CallError error = te::sentinel_call_error();

    Value result = call("resolve_slots", {&c.vehicle, &c.defaults}, &error);

    EXPECT_EQ(error.error, te::CALL_OK);
    // Snapshots compare the whole result at once, including value types: an identifier of 880 must
    // come back as an integer, not as a string.
    EXPECT_EQ(result.snapshot(), expected_slots(c.expected).snapshot());
    EXPECT_EQ(c.vehicle.snapshot(), vehicle_before) << "the vehicle record is unchanged";
    EXPECT_EQ(c.defaults.snapshot(), defaults_before) << "the defaults record is unchanged";
}

// The range and the names are evaluated while GoogleTest registers the tests, before any SetUp
// runs. cases() must therefore build its values without help from a fixture. Taking the size from
// the table means a new row is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, ResolveSlotsTest, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param_info) {
                             // The index leads back to the same row that the test body will read,
                             // so cases() must return its rows in the same order on every call.
                             return cases()[param_info.param].name;
                         });

using ResolveSlotsCallsTest = KorvelTest;

TEST_F(ResolveSlotsCallsTest, TheSearchRunsOnlyForAnOpenSlotWithAnAllowedType) {
    // The record matches slot 0 in both position and type. The missing open key, which leaves the
    // slot closed, is thus the only thing that keeps the search from running.
    Value vehicle = D({
        {"weapon_slots", A({D({{"type", S("main_gun")}})}) },
        {"equips",       A({record(0, "main_gun", "w400")})}
    });
    Value defaults = D();
    // Taken after the arguments are built, so that engine calls made for the test's own values are
    // not counted.
    const std::size_t mark = te::log_mark();
    Value result = call("resolve_slots", {&vehicle, &defaults});
    // Membership in allowed_types is asked through the array's has method, so zero calls shows
    // that the open test comes first.
    EXPECT_EQ(te::count_method_calls("has", mark), 0u) << "closed slots ask nothing of their types";
    // Positions and types are compared with variant_evaluate, so zero calls means no record was
    // examined.
    EXPECT_EQ(te::count_calls("variant_evaluate", mark), 0u);
}

TEST_F(ResolveSlotsCallsTest, APositionMismatchSkipsTheTypeComparison) {
    // The type agrees with slot 0 but position 3 does not, so the position alone must rule the
    // record out. Slots 1 to 4 have no definition, stay closed and add no comparisons.
    Value vehicle = main_gun_vehicle(A({record(3, "main_gun", "w400")}));
    Value defaults = D();
    const std::size_t mark = te::log_mark();
    Value result = call("resolve_slots", {&vehicle, &defaults});
    // One open slot times one record gives one position test; a second evaluation would mean that
    // the type was compared despite the mismatch.
    EXPECT_EQ(te::count_calls("variant_evaluate", mark), 1u) << "one position test, no type test";
}

TEST_F(ResolveSlotsCallsTest, TheCallerKeepsSoleOwnershipOfSharedContainers) {
    // The same array is placed in both the vehicle and the defaults, and the test keeps its own
    // handle, so a change made through either record would be visible here.
    Value slots = A({
        D({{"open", B(true)}, {"type", S("se")}}
        )
    });
    // Kept as a separate handle so that the record can be read again after the result has been
    // altered.
    Value equips = A({record(0, "se", "w600")});
    Value vehicle = D({
        {"weapon_slots", slots },
        {"equips",       equips}
    });
    Value defaults = D({
        {"weapon_slots", slots}
    });
    Value result = call("resolve_slots", {&vehicle, &defaults});
    // Confirms that a record was really matched; without an installed identifier the change below
    // would prove nothing about sharing.
    EXPECT_EQ(result.at(0).get("installed").as_bool(), true);
    // The installed id is a value of the result, not a handle into the caller's record.
    result.at(0).set("weapon_id", S("changed"));
    // Reads through the caller's handle: the record must still hold w600 after the result's own
    // entry was overwritten.
    EXPECT_EQ(equips.at(0).get("equip_temp_id").as_string(), "w600");
    // The result has five entries while the caller's definitions still have one, so padding to
    // five slots did not extend the caller's array.
    EXPECT_EQ(slots.size(), 1);
}

} // namespace
