// The 61 base weapon entries, in build order.
//
// A base entry carries "name", "type", "element", "family", "length", "radius", then the counts
// its slot type calls for ("barrels" for "sub_gun", "rings" for "main_gun" and "sub_gun", "tubes"
// for "se"), then "variant" and "weapon_id", in this order. A count the slot type does not call
// for is NO_COUNT in the table, and its key is absent from the entry.
#include "korvel/weapon_rows.h"

#include <cstddef>
#include <iterator>

namespace {

// make_weapon_entry walks this array, so its order is the insertion order of the keys, and each
// field tells which cell of the row supplies the value. All three counts are listed although no
// row has all of them; the builder drops a key whose cell is NO_COUNT. Of the 11 keys a "sub_gun"
// entry gets 10, without "tubes". A "main_gun" entry gets 9, without "barrels" and "tubes", and an
// "se" entry also 9, without "barrels" and "rings". There is no "set" key, since base entries
// belong to no set.
constexpr WeaponKey BASE_KEY_ORDER[] = {
    {"name",      WeaponField::name     },
    {"type",      WeaponField::type     },
    {"element",   WeaponField::element  },
    {"family",    WeaponField::family   },
    {"length",    WeaponField::length   },
    {"radius",    WeaponField::radius   },
    {"barrels",   WeaponField::barrels  },
    {"rings",     WeaponField::rings    },
    {"tubes",     WeaponField::tubes    },
    {"variant",   WeaponField::variant  },
    {"weapon_id", WeaponField::weapon_id},
};
// make_weapon_entry accepts at most WEAPON_KEY_LIMIT keys, and this checks that precondition at
// compile time: 11 against a limit of 12. An order with more keys fails here instead of at run
// time.
static_assert(std::size(BASE_KEY_ORDER) <= WEAPON_KEY_LIMIT, "too many keys for an entry");

// clang-format off
// weapon_id, name, type, element, family, length, radius, barrels, rings, tubes, variant
constexpr WeaponRow BASE_WEAPONS[] = {
    {"w400", "37mm主炮", "main_gun", "normal", "cannon", 2.194, 0.095, NO_COUNT, 2, NO_COUNT, 0},
    {"w401", "45mm主炮", "main_gun", "normal", "cannon", 2.262, 0.101, NO_COUNT, 3, NO_COUNT, 1},
    {"w402", "55mm主炮", "main_gun", "normal", "cannon", 2.348, 0.109, NO_COUNT, 4, NO_COUNT, 2},
    {"w403", "70mm主炮", "main_gun", "normal", "cannon", 2.475, 0.121, NO_COUNT, 2, NO_COUNT, 3},
    {"w404", "劣质连射炮", "main_gun", "normal", "auto", 3.05, 0.165, NO_COUNT, 3, NO_COUNT, 4},
    {"w405", "90mm加农炮", "main_gun", "normal", "cannon", 2.645, 0.137, NO_COUNT, 4, NO_COUNT, 0},
    {"w406", "105mm加农炮", "main_gun", "normal", "cannon", 2.772, 0.149, NO_COUNT, 2, NO_COUNT, 1},
    {"w407", "120mm加农炮", "main_gun", "normal", "cannon", 2.9, 0.161, NO_COUNT, 3, NO_COUNT, 2},
    {"w408", "135mm加农炮", "main_gun", "normal", "cannon", 3.027, 0.173, NO_COUNT, 4, NO_COUNT, 3},
    {"w411", "115mm边境炮", "main_gun", "normal", "cannon", 2.857, 0.157, NO_COUNT, 2, NO_COUNT, 4},
    {"w412", "破晓试制炮", "main_gun", "normal", "cannon", 3.12, 0.19, NO_COUNT, 3, NO_COUNT, 0},
    {"w413", "无明重炮", "main_gun", "normal", "siege", 3.25, 0.23, NO_COUNT, 4, NO_COUNT, 1},
    {"w414", "战线先击炮", "main_gun", "normal", "auto", 3.05, 0.165, NO_COUNT, 2, NO_COUNT, 2},
    {"w450", "45式攻坚主炮", "main_gun", "normal", "siege", 3.25, 0.23, NO_COUNT, 3, NO_COUNT, 3},
    {"w451", "45式速射副炮", "sub_gun", "normal", "machine", 1.38, 0.066, 1, 4, NO_COUNT, 4},
    {"w452", "45式导弹舱", "se", "normal", "missile", 1.48, 0.1, NO_COUNT, NO_COUNT, 2, 0},
    {"w453", "港卫震荡主炮", "main_gun", "normal", "siege", 3.1, 0.135, NO_COUNT, 2, NO_COUNT, 1},
    {"w454", "港卫蜂群机炮", "sub_gun", "normal", "machine", 1.17, 0.066, 6, 4, NO_COUNT, 2},
    {"w455", "港卫裂空导弹", "se", "normal", "guided", 1.36, 0.1, NO_COUNT, NO_COUNT, 2, 3},
    {"w501", "07型副炮", "sub_gun", "normal", "machine", 1.38, 0.057, 1, 3, NO_COUNT, 4},
    {"w502", "09型副炮", "sub_gun", "ice", "machine", 0.96, 0.066, 1, 4, NO_COUNT, 0},
    {"w503", "11型副炮", "sub_gun", "elec", "machine", 1.065, 0.048, 1, 2, NO_COUNT, 1},
    {"w504", "锈壳扫射枪", "sub_gun", "normal", "machine", 1.17, 0.057, 6, 3, NO_COUNT, 2},
    {"w505", "13型副炮", "sub_gun", "normal", "machine", 1.275, 0.066, 1, 4, NO_COUNT, 3},
    {"w506", "15型副炮", "sub_gun", "normal", "machine", 1.38, 0.048, 1, 2, NO_COUNT, 4},
    {"w507", "17型副炮", "sub_gun", "normal", "machine", 0.96, 0.057, 1, 3, NO_COUNT, 0},
    {"w508", "20型副炮", "sub_gun", "normal", "machine", 1.065, 0.066, 1, 4, NO_COUNT, 1},
    {"w511", "16型边境副炮", "sub_gun", "normal", "machine", 1.17, 0.048, 1, 2, NO_COUNT, 2},
    {"w512", "双生猎手副炮", "sub_gun", "normal", "machine", 1.275, 0.057, 2, 3, NO_COUNT, 3},
    {"w513", "镜雨散射炮", "sub_gun", "normal", "machine", 1.38, 0.066, 4, 4, NO_COUNT, 4},
    {"w520", "双生猎杀号副炮", "sub_gun", "normal", "machine", 0.96, 0.048, 2, 2, NO_COUNT, 0},
    {"w521", "镜雨扫射炮", "sub_gun", "normal", "machine", 1.065, 0.057, 6, 3, NO_COUNT, 1},
    {"w600", "轻型火箭弹", "se", "normal", "missile", 1.12, 0.128, NO_COUNT, NO_COUNT, 2, 2},
    {"w601", "ATM导弹", "se", "normal", "missile", 1.24, 0.1, NO_COUNT, NO_COUNT, 2, 3},
    {"w602", "二手蜂巢炮", "se", "normal", "hive", 1.36, 0.114, NO_COUNT, NO_COUNT, 9, 4},
    {"w603", "多联火箭巢", "se", "normal", "hive", 1.48, 0.128, NO_COUNT, NO_COUNT, 9, 0},
    {"w604", "雷霆导弹", "se", "elec", "tesla", 1.12, 0.1, NO_COUNT, NO_COUNT, 4, 1},
    {"w605", "风暴蜂群", "se", "normal", "hive", 1.24, 0.114, NO_COUNT, NO_COUNT, 9, 2},
    {"w606", "天穹导弹矩阵", "se", "normal", "missile", 1.36, 0.128, NO_COUNT, NO_COUNT, 2, 3},
    {"w609", "磁暴镇压炮", "se", "elec", "tesla", 1.48, 0.1, NO_COUNT, NO_COUNT, 4, 4},
    {"w611", "边境蜂群SE", "se", "normal", "hive", 1.12, 0.114, NO_COUNT, NO_COUNT, 9, 0},
    {"w612", "焚尽试作SE", "se", "fire", "incendiary", 1.24, 0.128, NO_COUNT, NO_COUNT, 4, 1},
    {"w613", "双联裂片SE", "se", "normal", "missile", 1.36, 0.1, NO_COUNT, NO_COUNT, 2, 2},
    {"w614", "余岚追猎SE", "se", "fire", "incendiary", 1.48, 0.114, NO_COUNT, NO_COUNT, 4, 3},
    {"w620", "天穹焚尽SE", "se", "fire", "incendiary", 1.12, 0.128, NO_COUNT, NO_COUNT, 4, 4},
    {"w621", "蜂群裂片SE", "se", "normal", "hive", 1.24, 0.1, NO_COUNT, NO_COUNT, 9, 0},
    {"w701", "砂鲛鳞雨炮", "sub_gun", "normal", "machine", 1.065, 0.057, 3, 3, NO_COUNT, 1},
    {"w710", "破城磁轨炮", "main_gun", "elec", "rail", 3.55, 0.19, NO_COUNT, 4, NO_COUNT, 2},
    {"w720", "破晓攻城炮", "main_gun", "normal", "siege", 3.25, 0.23, NO_COUNT, 2, NO_COUNT, 3},
    {"w721", "无明巨炮", "main_gun", "normal", "siege", 3.25, 0.23, NO_COUNT, 3, NO_COUNT, 4},
    {"w840", "雷霆破城炮", "main_gun", "normal", "native_merkava", 2.95, 0.19, NO_COUNT, 4, NO_COUNT, 0},
    {"w841", "飓风扫射炮", "sub_gun", "normal", "machine", 1.065, 0.048, 6, 2, NO_COUNT, 1},
    {"w842", "末日蜂巢", "se", "normal", "hive", 1.12, 0.114, NO_COUNT, NO_COUNT, 12, 2},
    {"w860", "余岚副炮", "sub_gun", "fire", "machine", 1.275, 0.066, 1, 4, NO_COUNT, 3},
    {"w861", "余岚SE", "se", "fire", "incendiary", 1.36, 0.1, NO_COUNT, NO_COUNT, 4, 4},
    {"w862", "余岚主炮", "main_gun", "fire", "velkin", 3.48, 0.185, NO_COUNT, 3, NO_COUNT, 0},
    {"w870", "雷狱副炮", "sub_gun", "elec", "machine", 1.065, 0.066, 1, 4, NO_COUNT, 1},
    {"w871", "雷狱SE", "se", "elec", "tesla", 1.24, 0.1, NO_COUNT, NO_COUNT, 4, 2},
    {"w872", "雷狱主炮", "main_gun", "elec", "rail", 3.55, 0.19, NO_COUNT, 3, NO_COUNT, 3},
    {"w901", "托卢", "se", "normal", "missile", 1.48, 0.128, NO_COUNT, NO_COUNT, 2, 4},
    {"w_odo_guard", "双联诱导炮", "sub_gun", "normal", "machine", 0.96, 0.048, 2, 2, NO_COUNT, 0},
};
// clang-format on

static_assert(std::size(BASE_WEAPONS) == BASE_WEAPON_COUNT, "one row per base weapon entry");

// Runs in the compiler over the whole table, so a mistyped row stops the build and costs nothing
// at load time. It has to be constexpr, as does the table it reads, because the static_assert
// below needs a constant result.
constexpr bool base_counts_fit_slot_types() {
    for (const WeaponRow& row : BASE_WEAPONS) {
        // Row w451 passes as "sub_gun" with 1 barrel, 4 rings and no tubes. The same row typed
        // "se" would fail, since it has barrels and rings and lacks tubes. A type other than the
        // three known ones fails too, whatever its counts. Only presence is compared: a count of 0
        // differs from NO_COUNT, which is -1, and so counts as present.
        if (!counts_fit_slot_type(row)) {
            return false;
        }
    }
    // Reached only when no row was rejected; the first bad row ends the loop early, so the build
    // error does not say which one it was.
    return true;
}
// Guards the columns that are easiest to shift by hand: barrels, rings and tubes are adjacent
// integers, and a value in the wrong one would still compile as a WeaponRow.
static_assert(base_counts_fit_slot_types(), "a base weapon's counts do not match its slot type");

} // namespace

// Fills a run that the caller provides. It must have room for BASE_WEAPON_COUNT pairs, and their
// value storage must hold no live value, since copy_value zero-fills it without destroying
// anything. Afterwards each pair owns one entry Dictionary. The run has the shape
// dictionary_from_pairs takes, which inserts in run order, so the table order becomes the key
// order of the result. The values are then released with destroy_pair_values.
void build_base_weapon_pairs(CatalogPair* pairs) {
    // The bound is the constant from the catalog header, and the static_assert on the table size
    // keeps it equal to the number of rows, so the index stays inside the table.
    for (std::size_t i = 0; i < BASE_WEAPON_COUNT; ++i) {
        const WeaponRow& row = BASE_WEAPONS[i];
        // Scratch storage for one entry. Its bytes start out indeterminate, which is fine because
        // functions that give a value zero-fill their destination first. It holds a live value
        // only from the next call until destroy_value at the end of the pass.
        VariantStorage entry;
        // The null set name marks a base entry. Set weapons go through the same builder with a set
        // name and their own key order.
        make_weapon_entry(&entry, row, nullptr, BASE_KEY_ORDER, std::size(BASE_KEY_ORDER));
        // Stores the pointer, not a copy of the text. This works because the id is a string
        // literal, which lives as long as the library is loaded, so destroy_pair_values has only
        // the value to release.
        pairs[i].key = row.weapon_id;
        // The pair gets a value of its own, so its lifetime does not depend on the local entry.
        copy_value(&pairs[i].value, &entry);
        // VariantStorage has no destructor, so without this call each pass would leave one live
        // value behind, 61 in a full build. The pair's value is separate and stays alive.
        destroy_value(&entry);
    }
}
