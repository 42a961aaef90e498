// The set pass: the nine set weapons, three sets of one weapon per slot type, added to the
// catalog's own "weapons" Dictionary after the base entries.
//
// A set entry is a weapon entry with one more key, "set", and its keys are inserted in ascending
// byte order of the key names, unlike a base entry's.
#include "korvel/weapon_rows.h"

#include <cstddef>
#include <iterator>

namespace {

struct SetWeaponRow {
    WeaponRow weapon;
    const char* set;
};

constexpr WeaponKey SET_KEY_ORDER[] = {
    {"barrels",   WeaponField::barrels  },
    {"element",   WeaponField::element  },
    {"family",    WeaponField::family   },
    {"length",    WeaponField::length   },
    {"name",      WeaponField::name     },
    {"radius",    WeaponField::radius   },
    {"rings",     WeaponField::rings    },
    {"set",       WeaponField::set      },
    {"tubes",     WeaponField::tubes    },
    {"type",      WeaponField::type     },
    {"variant",   WeaponField::variant  },
    {"weapon_id", WeaponField::weapon_id},
};
static_assert(std::size(SET_KEY_ORDER) <= WEAPON_KEY_LIMIT, "too many keys for an entry");

constexpr bool set_keys_ascending() {
    for (std::size_t i = 1; i < std::size(SET_KEY_ORDER); ++i) {
        if (compare_text(SET_KEY_ORDER[i - 1].key, SET_KEY_ORDER[i].key) >= 0) {
            return false;
        }
    }
    return true;
}
static_assert(set_keys_ascending(), "set entry keys must be in ascending byte order");

// clang-format off
// {weapon_id, name, type, element, family, length, radius, barrels, rings, tubes, variant}, set
constexpr SetWeaponRow SET_WEAPONS[] = {
    {{"w880", "蓄能主炮", "main_gun", "normal", "rail", 3.1, 0.135, NO_COUNT, 3, NO_COUNT, 0}, "charge"},
    {{"w881", "蓄能副炮", "sub_gun", "normal", "machine", 1.25, 0.059, 1, 4, NO_COUNT, 0}, "charge"},
    {{"w882", "蓄能导弹舱", "se", "normal", "guided", 1.22, 0.1, NO_COUNT, NO_COUNT, 4, 0}, "charge"},
    {{"w883", "轮转主炮", "main_gun", "normal", "auto", 3.08, 0.14, NO_COUNT, 2, NO_COUNT, 1}, "rotation"},
    {{"w884", "轮转副炮", "sub_gun", "normal", "machine", 1.28, 0.043, 6, 3, NO_COUNT, 0}, "rotation"},
    {{"w885", "轮转导弹舱", "se", "normal", "carousel", 1.18, 0.1, NO_COUNT, NO_COUNT, 6, 0}, "rotation"},
    {{"w886", "反击主炮", "main_gun", "normal", "siege", 3.12, 0.14, NO_COUNT, 2, NO_COUNT, 0}, "counter"},
    {{"w887", "反击副炮", "sub_gun", "normal", "machine", 1.2, 0.052, 2, 3, NO_COUNT, 1}, "counter"},
    {{"w888", "反击导弹舱", "se", "normal", "guided", 1.24, 0.112, NO_COUNT, NO_COUNT, 2, 0}, "counter"},
};
// clang-format on

constexpr bool set_counts_fit_slot_types() {
    for (const SetWeaponRow& row : SET_WEAPONS) {
        if (!counts_fit_slot_type(row.weapon)) {
            return false;
        }
    }
    return true;
}
static_assert(set_counts_fit_slot_types(), "a set weapon's counts do not match its slot type");

} // namespace

void add_set_weapons() {
    // The value read out of the catalog shares the catalog's own "weapons" Dictionary, so every
    // entry written into it lands in the catalog.
    VariantStorage nil;
    make_nil_value(&nil);
    VariantStorage weapons;
    dict_get_or_default(&weapons, &catalog_cache.storage, "weapons", &nil);
    destroy_value(&nil);

    for (const SetWeaponRow& row : SET_WEAPONS) {
        VariantStorage entry;
        make_weapon_entry(&entry, row.weapon, row.set, SET_KEY_ORDER, std::size(SET_KEY_ORDER));
        set_string_key(&weapons, row.weapon.weapon_id, &entry);
        destroy_value(&entry);
    }

    // Writing the same Dictionary back keeps the catalog's key order "sockets", "weapons".
    set_string_key(&catalog_cache.storage, "weapons", &weapons);
    destroy_value(&weapons);
}
