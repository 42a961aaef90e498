// Weapon-slot resolution. Missing keys and values of the wrong type fall back to defaults; the only
// engine reports read are the validity bytes of the two equality tests.
#include "korvel/slots.h"

#include <initializer_list>

namespace {

// Compares the type tag exactly and converts nothing.
bool has_type(const VariantStorage* value, VariantType type) {
    return interface_table.variant_get_type(value) == type;
}

// Reads element `index` of `list` into `result` when `list` is an Array long enough; reports
// whether it did. `result` is left untouched otherwise.
bool read_element(VariantStorage* result, const VariantStorage* list, int64_t index) {
    // The type is tested first, so the size is asked only of an Array. With three elements, index
    // 2 is read and index 3 reports false. A negative index is not caught, and callers count up
    // from 0.
    if (!has_type(list, TYPE_ARRAY) || index >= container_size(list)) {
        return false;
    }
    VariantStorage key;
    make_int_value(&key, index);
    prepare_result_storage(result);
    EngineBool valid = 0;
    // The validity byte has to be supplied but is not consulted, since type and length were
    // checked above.
    interface_table.variant_get(list, &key, result, &valid);
    destroy_value(&key);
    return true;
}

// Element `index` of `list` when it has one, else a copy of `fallback`.
void element_or(VariantStorage* result, const VariantStorage* list, int64_t index,
                const VariantStorage* fallback) {
    // Either branch leaves a constructed value in `result`, so the caller destroys it in both
    // cases.
    if (!read_element(result, list, index)) {
        copy_value(result, fallback);
    }
}

// The engine's equality of two values; a comparison it reports as not valid counts as unequal.
bool values_equal(const VariantStorage* left, const VariantStorage* right) {
    VariantStorage answer;
    prepare_result_storage(&answer);
    EngineBool valid = 0;
    interface_table.variant_evaluate(OP_EQUAL, left, right, &answer, &valid);
    // The answer is turned into a bool only when the comparison was valid. It is destroyed in
    // either case, so the storage is prepared before the call.
    bool equal = valid != 0 && interface_table.variant_booleanize(&answer) != 0;
    destroy_value(&answer);
    return equal;
}

// Uses the engine's equality and not a type check, so a float position of 2.0 also equals slot 2.
bool int_equals(const VariantStorage* value, int64_t number) {
    VariantStorage right;
    make_int_value(&right, number);
    bool equal = values_equal(value, &right);
    destroy_value(&right);
    return equal;
}

// Whether the Array `allowed` holds an element equal to `slot_type`.
bool allows_type(VariantStorage* allowed, const VariantStorage* slot_type) {
    VariantStorage argument;
    copy_value(&argument, slot_type);
    const VariantStorage* arguments[] = {&argument};
    VariantStorage answer;
    // The method exists on Arrays, so the caller has to check the type of `allowed` before coming
    // here.
    call_value_method(&answer, allowed, "has", arguments, 1);
    bool allows = interface_table.variant_booleanize(&answer) != 0;
    destroy_value(&answer);
    destroy_value(&argument);
    return allows;
}

// Values made once per call and shared by the five passes.
struct SlotInputs {
    VariantStorage default_allowed_types;
    VariantStorage empty_array;
    VariantStorage empty_dictionary;
    VariantStorage empty_string;
    // Holds -1, which equals no slot index because those start at 0. A record without "equip_pos"
    // therefore matches no slot.
    VariantStorage no_position;
    VariantStorage closed;
    VariantStorage slot_definitions;
    // Per-slot open states of the vehicle. An element here overrides the "open" of the slot's
    // definition.
    VariantStorage open_list;
    // Per-slot weapon types of the vehicle, which override the definition's "type" in the same
    // way.
    VariantStorage type_list;
    VariantStorage equips;
};

// The weapon type of an equipment record: "equip_type", else "type", else "info"."type".
void read_equip_type(VariantStorage* result, const VariantStorage* record, const SlotInputs& in) {
    VariantStorage info;
    VariantStorage info_type;
    VariantStorage record_type;
    // The chain is read from the weakest source to the strongest, each result serving as the
    // default of the next lookup. A record with "type" "se" and an "info" whose "type" is
    // "main_gun" yields "se", and an "equip_type" would replace both.
    dict_get_or_default(&info, record, "info", &in.empty_dictionary);
    dict_get_or_default(&info_type, &info, "type", &in.empty_string);
    dict_get_or_default(&record_type, record, "type", &info_type);
    dict_get_or_default(result, record, "equip_type", &record_type);
    destroy_value(&record_type);
    destroy_value(&info_type);
    destroy_value(&info);
}

// Whether `record` is installed in slot `index` with weapon type `slot_type`.
bool record_matches(const VariantStorage* record, int64_t index, const VariantStorage* slot_type,
                    const SlotInputs& in) {
    VariantStorage equip_type;
    VariantStorage position;
    read_equip_type(&equip_type, record, in);
    dict_get_or_default(&position, record, "equip_pos", &in.no_position);
    // Position and type must both agree, so a record at the right position with another weapon
    // type leaves the slot empty.
    bool matches = int_equals(&position, index) && values_equal(&equip_type, slot_type);
    destroy_value(&position);
    destroy_value(&equip_type);
    return matches;
}

// Replaces `match` with a copy of the first record of the equip list installed in the slot.
void find_installed(VariantStorage* match, int64_t index, const VariantStorage* slot_type,
                    const SlotInputs& in) {
    VariantStorage nil;
    // Stands in for an element that cannot be read, as when "equips" is not an Array. The
    // Dictionary test below then rejects it.
    make_nil_value(&nil);
    for (int64_t j = 0; j < container_size(&in.equips); ++j) {
        VariantStorage record;
        element_or(&record, &in.equips, j, &nil);
        bool found =
            has_type(&record, TYPE_DICTIONARY) && record_matches(&record, index, slot_type, in);
        if (found) {
            // `match` arrives holding an empty Dictionary, which is released before the record is
            // copied over it.
            destroy_value(match);
            copy_value(match, &record);
        }
        destroy_value(&record);
        // The result is kept in `found` so that the record is destroyed before the loop is left.
        // Stopping here makes the earliest of several matching records win.
        if (found) {
            break;
        }
    }
    destroy_value(&nil);
}

// Appends one five-key Dictionary to the `result` Array. The single `value` storage is reused, so
// each value is destroyed before the next is made.
void append_resolved_slot(VariantStorage* result, int64_t index, bool open,
                          const VariantStorage* slot_type, bool installed,
                          const VariantStorage* weapon_id) {
    VariantStorage entry;
    make_empty_dictionary(&entry);
    VariantStorage value;
    make_int_value(&value, index);
    set_string_key(&entry, "slot", &value);
    destroy_value(&value);
    make_bool_value(&value, open ? 1 : 0);
    set_string_key(&entry, "open", &value);
    destroy_value(&value);
    copy_value(&value, slot_type);
    set_string_key(&entry, "type", &value);
    destroy_value(&value);
    make_bool_value(&value, installed ? 1 : 0);
    set_string_key(&entry, "installed", &value);
    destroy_value(&value);
    set_string_key(&entry, "weapon_id", weapon_id);

    VariantStorage element;
    copy_value(&element, &entry);
    const VariantStorage* arguments[] = {&element};
    VariantStorage answer;
    call_value_method(&answer, result, "append", arguments, 1);
    destroy_value(&answer);
    destroy_value(&element);
    destroy_value(&entry);
}

// Resolves one slot: the vehicle's per-slot lists come first, then the slot definition, then the
// defaults in `in`. The locals are destroyed in reverse order at the end, so an early return would
// leak them.
void resolve_slot(VariantStorage* result, int64_t index, SlotInputs& in) {
    VariantStorage definition;
    if (!read_element(&definition, &in.slot_definitions, index)) {
        // An empty definition makes the lookups below yield closed, an empty type and the default
        // allowed types.
        make_empty_dictionary(&definition);
    }

    VariantStorage definition_open;
    VariantStorage chosen_open;
    dict_get_or_default(&definition_open, &definition, "open", &in.closed);
    // The override is decided by index. If the open list has two elements, slots 0 and 1 use it
    // and slot 2 uses its definition's value.
    element_or(&chosen_open, &in.open_list, index, &definition_open);
    bool open = interface_table.variant_booleanize(&chosen_open) != 0;

    VariantStorage definition_type;
    VariantStorage slot_type;
    dict_get_or_default(&definition_type, &definition, "type", &in.empty_string);
    element_or(&slot_type, &in.type_list, index, &definition_type);

    VariantStorage allowed;
    dict_get_or_default(&allowed, &definition, "allowed_types", &in.default_allowed_types);

    VariantStorage match;
    // An empty match means nothing is installed. It also sends both id lookups below to the empty
    // string.
    make_empty_dictionary(&match);
    // The order matters: "has" may be called only after `allowed` is known to be an Array. A
    // closed slot or a type that is not allowed skips the search, so it is reported as not
    // installed even if a record sits there.
    if (open && has_type(&allowed, TYPE_ARRAY) && allows_type(&allowed, &slot_type) &&
        container_size(&in.equips) > 0) {
        find_installed(&match, index, &slot_type, in);
    }

    VariantStorage item_id;
    VariantStorage weapon_id;
    // "item_id" is read first because it is the fallback for "equip_temp_id". A match with only
    // "item_id" reports that one, and a match with both reports "equip_temp_id".
    dict_get_or_default(&item_id, &match, "item_id", &in.empty_string);
    dict_get_or_default(&weapon_id, &match, "equip_temp_id", &item_id);

    // The size test is enough to tell a found record, because a matching record has at least the
    // "equip_pos" key that made it match.
    append_resolved_slot(result, index, open, &slot_type, container_size(&match) > 0, &weapon_id);

    destroy_value(&weapon_id);
    destroy_value(&item_id);
    destroy_value(&match);
    destroy_value(&allowed);
    destroy_value(&slot_type);
    destroy_value(&definition_type);
    destroy_value(&chosen_open);
    destroy_value(&definition_open);
    destroy_value(&definition);
}

} // namespace

void resolve_slots(VariantStorage* result, const VariantStorage* vehicle_argument,
                   const VariantStorage* defaults_argument) {
    VariantStorage vehicle;
    VariantStorage defaults;
    copy_value(&vehicle, vehicle_argument);
    copy_value(&defaults, defaults_argument);

    // Its members start as raw storage, and all ten must be made before the loop below reads them.
    SlotInputs in;
    VariantStorage type_names[3];
    make_string_value(&type_names[0], "main_gun");
    make_string_value(&type_names[1], "sub_gun");
    make_string_value(&type_names[2], "se");
    array_from_values(&in.default_allowed_types, ValueRun{type_names, 3});
    // The Array holds its own values, so the three local strings are released straight away.
    destroy_values(type_names, 3);
    array_from_values(&in.empty_array, ValueRun{nullptr, 0});
    make_empty_dictionary(&in.empty_dictionary);
    make_string_value(&in.empty_string, "");
    make_int_value(&in.no_position, -1);
    make_bool_value(&in.closed, 0);

    // A present "weapon_slots" in the vehicle wins whatever its value; the defaults record is read
    // all the same.
    VariantStorage default_definitions;
    dict_get_or_default(&default_definitions, &defaults, "weapon_slots", &in.empty_array);
    dict_get_or_default(&in.slot_definitions, &vehicle, "weapon_slots", &default_definitions);
    destroy_value(&default_definitions);

    VariantStorage slots_state;
    dict_get_or_default(&slots_state, &vehicle, "slots_state", &in.empty_dictionary);
    dict_get_or_default(&in.open_list, &slots_state, "weapon", &in.empty_array);
    dict_get_or_default(&in.type_list, &slots_state, "weapon_types", &in.empty_array);
    destroy_value(&slots_state);

    dict_get_or_default(&in.equips, &vehicle, "equips", &in.empty_array);

    array_from_values(result, ValueRun{nullptr, 0});
    // Each index appends exactly one entry, so the result has SLOT_COUNT elements, and an entry's
    // place equals its "slot" value.
    for (int64_t index = 0; index < SLOT_COUNT; ++index) {
        resolve_slot(result, index, in);
    }

    // Releases the ten members of `in` and the two argument copies. A member added to SlotInputs
    // has to be added to this list as well.
    for (VariantStorage* value :
         {&in.equips, &in.type_list, &in.open_list, &in.slot_definitions, &in.closed,
          &in.no_position, &in.empty_string, &in.empty_dictionary, &in.empty_array,
          &in.default_allowed_types, &defaults, &vehicle}) {
        destroy_value(value);
    }
}
