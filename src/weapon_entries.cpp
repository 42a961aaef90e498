// The one routine that turns a weapon row into its entry Dictionary, for base entries and set
// weapons alike: one key per element of the given key order that the row carries.
#include "korvel/weapon_rows.h"

#include <cstddef>

namespace {

// Whether the entry of `row` has the key for `field`.
bool carries_field(const WeaponRow& row, const char* set, WeaponField field) {
    switch (field) {
    case WeaponField::barrels:
        return row.barrels != NO_COUNT;
    case WeaponField::rings:
        return row.rings != NO_COUNT;
    case WeaponField::tubes:
        return row.tubes != NO_COUNT;
    case WeaponField::set:
        return set != nullptr;
    default:
        return true;
    }
}

// Makes the value that the entry of `row` holds for `field`: texts as String values, length and
// radius as float values, counts and variant as integer values.
void make_field_value(VariantStorage* value, const WeaponRow& row, const char* set,
                      WeaponField field) {
    switch (field) {
    case WeaponField::name:
        make_string_value(value, row.name);
        return;
    case WeaponField::type:
        make_string_value(value, row.type);
        return;
    case WeaponField::element:
        make_string_value(value, row.element);
        return;
    case WeaponField::family:
        make_string_value(value, row.family);
        return;
    case WeaponField::length:
        make_float_value(value, row.length);
        return;
    case WeaponField::radius:
        make_float_value(value, row.radius);
        return;
    case WeaponField::barrels:
        make_int_value(value, row.barrels);
        return;
    case WeaponField::rings:
        make_int_value(value, row.rings);
        return;
    case WeaponField::tubes:
        make_int_value(value, row.tubes);
        return;
    case WeaponField::variant:
        make_int_value(value, row.variant);
        return;
    case WeaponField::weapon_id:
        make_string_value(value, row.weapon_id);
        return;
    case WeaponField::set:
        make_string_value(value, set);
        return;
    }
}

} // namespace

void make_weapon_entry(VariantStorage* entry, const WeaponRow& row, const char* set,
                       const WeaponKey* order, std::size_t key_count) {
    CatalogPair pairs[WEAPON_KEY_LIMIT];
    std::size_t count = 0;
    for (std::size_t i = 0; i < key_count; ++i) {
        if (!carries_field(row, set, order[i].field)) {
            continue;
        }
        VariantStorage value;
        make_field_value(&value, row, set, order[i].field);
        pairs[count].key = order[i].key;
        copy_value(&pairs[count].value, &value);
        destroy_value(&value);
        ++count;
    }
    dictionary_from_pairs(entry, pairs, count);
    destroy_pair_values(pairs, count);
}
