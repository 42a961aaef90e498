// Table rows of the compiled-in weapon entries and the one routine that turns a row into its
// entry Dictionary. Base entries and set weapons differ only in their key order and in the "set"
// key, so both tables share the row shape and the builder.
#pragma once

#include "korvel/catalog.h"

#include <cstddef>
#include <cstdint>

// A count cell that the entry does not have: its key is left out of the entry.
constexpr int64_t NO_COUNT = -1;

// One weapon, in the column order of the weapon tables.
struct WeaponRow {
    const char* weapon_id;
    const char* name;
    const char* type;
    const char* element;
    const char* family;
    double length;
    double radius;
    int64_t barrels;
    int64_t rings;
    int64_t tubes;
    int64_t variant;
};

// What a key of an entry holds.
enum class WeaponField {
    name,
    type,
    element,
    family,
    length,
    radius,
    barrels,
    rings,
    tubes,
    variant,
    weapon_id,
    set,
};

// One key of an entry's key order.
struct WeaponKey {
    const char* key;
    WeaponField field;
};

// Most keys an entry can have: every field, "set" included.
constexpr std::size_t WEAPON_KEY_LIMIT = 12;

// Makes in `entry` the Dictionary of `row`, with one key per element of `order` that the row
// carries, inserted in that order. `set` is the set name for a set weapon, null for a base entry.
// `key_count` is at most WEAPON_KEY_LIMIT.
void make_weapon_entry(VariantStorage* entry, const WeaponRow& row, const char* set,
                       const WeaponKey* order, std::size_t key_count);

// Byte-wise comparison of two zero-terminated texts: negative, zero or positive as `left` sorts
// before, equal to or after `right`.
constexpr int compare_text(const char* left, const char* right) {
    while (*left != '\0' && *left == *right) {
        ++left;
        ++right;
    }
    return static_cast<unsigned char>(*left) - static_cast<unsigned char>(*right);
}

constexpr bool same_text(const char* left, const char* right) {
    return compare_text(left, right) == 0;
}

// Whether the row has exactly the counts its slot type calls for: rings for "main_gun" and
// "sub_gun", barrels for "sub_gun", tubes for "se".
constexpr bool counts_fit_slot_type(const WeaponRow& row) {
    bool main_gun = same_text(row.type, "main_gun");
    bool sub_gun = same_text(row.type, "sub_gun");
    bool se = same_text(row.type, "se");
    return (main_gun || sub_gun || se) && (row.barrels != NO_COUNT) == sub_gun &&
           (row.rings != NO_COUNT) == (main_gun || sub_gun) && (row.tubes != NO_COUNT) == se;
}
