// The socket layouts of the nine chassis kinds: for each, its chassis identifier and its main and
// utility mount points, each point an x, y, z triple of floats with the skeleton bone it hangs on.
//
// Each layout is a table of its points, main list first, then utility list, each in index order.
// One routine walks a layout's table and builds its five-key Dictionary.
#include "korvel/catalog.h"

#include <cstddef>
#include <iterator>

namespace {

// Which of a layout's two lists a point belongs to.
enum SocketList { MAIN, UTILITY };

// One mount point as plain constant data. Its index in the finished list is its rank among the
// rows with the same `list` tag, so reordering rows renumbers the points.
struct SocketPointRow {
    SocketList list;
    double x;
    double y;
    double z;
    // Ends up in a separate Array from the coordinates, and the shared index is all that ties the
    // two together.
    const char* bone;
};

// Ties a chassis kind to its point table. The rows refer to constant tables and own nothing, so
// they need no cleanup.
struct SocketLayoutRow {
    // Becomes the key of the layout in the "sockets" Dictionary, so two rows must not share a
    // kind, or the later one would replace the earlier.
    const char* kind;
    const char* chassis_id;
    const SocketPointRow* points;
    // Needed because `points` is a bare pointer that has lost the table's length. It counts both
    // lists together: 5 for "armored_car" and "command", 10 for the other kinds.
    std::size_t point_count;
};

// "starter", chassis "c108".
constexpr SocketPointRow STARTER_POINTS[] = {
    {MAIN,    0.0,                 1.9608,             -1.1008,             "MainElevation"},
    {MAIN,    -1.1659340286254885, 1.263869140148163,  -2.9397468472790047, "Hull"         },
    {MAIN,    1.1659340286254885,  1.263869140148163,  -2.9376791207291193, "Hull"         },
    {MAIN,    -0.64,               2.0408,             -0.699452592206154,  "TurretYaw"    },
    {MAIN,    0.64,                2.0408,             -0.7002008970556721, "TurretYaw"    },
    {UTILITY, 0.0,                 2.737995539566198,  -0.6152203369140625, "TurretYaw"    },
    {UTILITY, -0.76,               2.698232175289989,  0.18477966308593752, "TurretYaw"    },
    {UTILITY, 0.76,                2.7235218411264577, 0.18477966308593752, "TurretYaw"    },
    {UTILITY, -0.76,               2.7792638210025467, 2.45,                "TurretYaw"    },
    {UTILITY, 0.76,                2.775906088330219,  2.45,                "TurretYaw"    },
};

// "odo_guard", chassis "c109".
constexpr SocketPointRow ODO_GUARD_POINTS[] = {
    {MAIN,    -0.0774,             2.99,               -0.64,                "MainElevation"},
    {MAIN,    -1.0398315429687501, 1.65,               -3.431183465813015,   "Hull"         },
    {MAIN,    1.0398315429687501,  1.65,               -3.4364273615111354,  "Hull"         },
    {MAIN,    -0.53,               3.0383999999999998, -0.6,                 "TurretYaw"    },
    {MAIN,    0.53,                3.0383999999999998, -0.6,                 "TurretYaw"    },
    {UTILITY, -0.0774,             2.99,               -0.64,                "MainElevation"},
    {UTILITY, -0.63,               3.4662713215643723, -0.04958925724029539, "TurretYaw"    },
    {UTILITY, 0.63,                3.4458723971418483, -0.04958925724029539, "TurretYaw"    },
    {UTILITY, -0.63,               3.572996251418397,  1.7140733909606933,   "TurretYaw"    },
    {UTILITY, 0.63,                3.572532071056625,  1.7140733909606933,   "TurretYaw"    },
};

// "armored_car", chassis "c101".
constexpr SocketPointRow ARMORED_CAR_POINTS[] = {
    {UTILITY, 0.0,   3.97, -1.0,  "TurretYaw"},
    {UTILITY, -0.65, 4.05, -0.18, "TurretYaw"},
    {UTILITY, 0.65,  4.05, -0.18, "TurretYaw"},
    {UTILITY, -0.7,  3.24, 2.75,  "TurretYaw"},
    {UTILITY, 0.7,   3.24, 2.75,  "TurretYaw"},
};

// "generic", chassis "c102".
constexpr SocketPointRow GENERIC_POINTS[] = {
    {MAIN,    0.0,   2.537,              -0.9288000000000001, "MainElevation"},
    {MAIN,    -1.3,  1.3268564760684969, -2.4092783844598884, "Hull"         },
    {MAIN,    1.3,   1.3268564760684969, -2.4072390663595895, "Hull"         },
    {MAIN,    -0.64, 2.617,              -0.741948620861183,  "TurretYaw"    },
    {MAIN,    0.64,  2.617,              -0.7420062224277022, "TurretYaw"    },
    {UTILITY, 0.0,   3.348516038388417,  -0.2811856555938721, "TurretYaw"    },
    {UTILITY, -0.76, 3.479000960531954,  0.518814344406128,   "TurretYaw"    },
    {UTILITY, 0.76,  3.3376137427651997, 0.518814344406128,   "TurretYaw"    },
    {UTILITY, -0.76, 3.3659694227896146, 1.6987201881408691,  "TurretYaw"    },
    {UTILITY, 0.76,  3.3637991918395405, 1.6987201881408691,  "TurretYaw"    },
};

// "merkava", chassis "c103".
constexpr SocketPointRow MERKAVA_POINTS[] = {
    {MAIN,    -0.0688, 2.236, -1.2814, "MainElevation"},
    {MAIN,    -1.28,   1.43,  -1.65,   "Hull"         },
    {MAIN,    1.28,    1.43,  -1.65,   "Hull"         },
    {MAIN,    -0.65,   2.33,  -0.15,   "TurretYaw"    },
    {MAIN,    0.65,    2.33,  -0.15,   "TurretYaw"    },
    {UTILITY, 0.0,     2.94,  -0.22,   "TurretYaw"    },
    {UTILITY, -0.84,   3.11,  0.2,     "TurretYaw"    },
    {UTILITY, 0.84,    3.11,  0.2,     "TurretYaw"    },
    {UTILITY, -0.98,   3.2,   1.95,    "TurretYaw"    },
    {UTILITY, 0.98,    3.2,   1.95,    "TurretYaw"    },
};

// "firepower", chassis "c104".
constexpr SocketPointRow FIREPOWER_POINTS[] = {
    {MAIN,    0.0,                 1.8661999999999999, -0.6794,              "MainElevation"},
    {MAIN,    -0.9676679420471193, 1.4792732238769533, -0.10517342174374059, "Hull"         },
    {MAIN,    0.9676679420471193,  1.4792732238769533, -0.10465915472889151, "Hull"         },
    {MAIN,    -0.64,               1.9462,             -0.593537340733514,   "TurretYaw"    },
    {MAIN,    0.64,                1.9462,             -0.5918955590446034,  "TurretYaw"    },
    {UTILITY, 0.0,                 2.445279322627043,  -0.23282900333404544, "TurretYaw"    },
    {UTILITY, -0.76,               2.6989837330279087, 0.5671709966659546,   "TurretYaw"    },
    {UTILITY, 0.76,                2.699121262080968,  0.5671709966659546,   "TurretYaw"    },
    {UTILITY, -0.76,               2.7275612463668235, 2.45,                 "TurretYaw"    },
    {UTILITY, 0.76,                2.725787999386882,  2.45,                 "TurretYaw"    },
};

// "command", chassis "c105".
constexpr SocketPointRow COMMAND_POINTS[] = {
    {UTILITY, -1.34, 3.2,  -1.7, "TurretYaw"},
    {UTILITY, 1.34,  3.2,  -1.7, "TurretYaw"},
    {UTILITY, -1.3,  3.67, 0.1,  "TurretYaw"},
    {UTILITY, 1.3,   3.67, 0.1,  "TurretYaw"},
    {UTILITY, 0.0,   3.83, 0.95, "TurretYaw"},
};

// "siege", chassis "c106".
constexpr SocketPointRow SIEGE_POINTS[] = {
    {MAIN,    0.0,                 2.2188,             -0.8857999999999999,  "MainElevation"},
    {MAIN,    -1.2025303268432619, 1.2934958815574646, -2.647887364681734,   "Hull"         },
    {MAIN,    1.2025303268432619,  1.2934958815574646, -2.6529338722445237,  "Hull"         },
    {MAIN,    -0.64,               2.2988,             -0.264636514627548,   "TurretYaw"    },
    {MAIN,    0.64,                2.2988,             -0.2636391714797618,  "TurretYaw"    },
    {UTILITY, 0.0,                 2.9246168015110388, -0.20080992460250857, "TurretYaw"    },
    {UTILITY, -0.76,               3.1213063180974308, 0.5991900753974915,   "TurretYaw"    },
    {UTILITY, 0.76,                2.936670610431481,  0.5991900753974915,   "TurretYaw"    },
    {UTILITY, -0.76,               2.969350148841732,  1.9472613048553467,   "TurretYaw"    },
    {UTILITY, 0.76,                3.1774923334944485, 1.9472613048553467,   "TurretYaw"    },
};

// "tactical", chassis "c107".
constexpr SocketPointRow TACTICAL_POINTS[] = {
    {MAIN,    0.043,              2.3908,             -0.5504,              "MainElevation"},
    {MAIN,    -1.069005641937256, 1.2998042714595794, -2.7336569451423376,  "Hull"         },
    {MAIN,    1.069005641937256,  1.2998042714595794, -2.73207453131967,    "Hull"         },
    {MAIN,    -0.64,              2.4708,             -0.41705804088632714, "TurretYaw"    },
    {MAIN,    0.64,               2.4708,             -0.41897649027539885, "TurretYaw"    },
    {UTILITY, 0.0,                3.0173707526978744, -0.09235200166702273, "TurretYaw"    },
    {UTILITY, -0.76,              3.002440399030564,  0.7076479983329773,   "TurretYaw"    },
    {UTILITY, 0.76,               2.998964519146629,  0.7076479983329773,   "TurretYaw"    },
    {UTILITY, -0.76,              2.868583662798872,  2.45,                 "TurretYaw"    },
    {UTILITY, 0.76,               2.8704310144556597, 2.45,                 "TurretYaw"    },
};

// The layouts in the key order of the "sockets" Dictionary, which is not the order of the chassis
// identifiers.
constexpr SocketLayoutRow SOCKET_LAYOUTS[] = {
    {"starter",     "c108", STARTER_POINTS,     std::size(STARTER_POINTS)    },
    {"odo_guard",   "c109", ODO_GUARD_POINTS,   std::size(ODO_GUARD_POINTS)  },
    {"armored_car", "c101", ARMORED_CAR_POINTS, std::size(ARMORED_CAR_POINTS)},
    {"generic",     "c102", GENERIC_POINTS,     std::size(GENERIC_POINTS)    },
    {"merkava",     "c103", MERKAVA_POINTS,     std::size(MERKAVA_POINTS)    },
    {"firepower",   "c104", FIREPOWER_POINTS,   std::size(FIREPOWER_POINTS)  },
    {"command",     "c105", COMMAND_POINTS,     std::size(COMMAND_POINTS)    },
    {"siege",       "c106", SIEGE_POINTS,       std::size(SIEGE_POINTS)      },
    {"tactical",    "c107", TACTICAL_POINTS,    std::size(TACTICAL_POINTS)   },
};

// Follows the table, so a new row enlarges the loop and the pair array of build_socket_layouts
// without further edits.
constexpr std::size_t LAYOUT_COUNT = std::size(SOCKET_LAYOUTS);

// Most points one list holds.
constexpr std::size_t LIST_CAPACITY = 5;

// Sizes the key table as well as the value and pair arrays of build_socket_layout, which are all
// walked with one index.
constexpr std::size_t LAYOUT_KEY_COUNT = 5;
// The position of a key here selects the value stored under it, so the order must agree with the
// slots filled in build_socket_layout. It is also the insertion order of the finished Dictionary.
constexpr const char* LAYOUT_KEYS[LAYOUT_KEY_COUNT] = {"chassis_id", "main_points", "main_bones",
                                                       "utility_points", "utility_bones"};

// Evaluated by the compiler over all layouts. The two lists are counted apart because the capacity
// applies to each one: a table of ten rows passes when it splits into five and five.
constexpr bool lists_fit_capacity() {
    for (const SocketLayoutRow& layout : SOCKET_LAYOUTS) {
        std::size_t main_count = 0;
        std::size_t utility_count = 0;
        for (std::size_t i = 0; i < layout.point_count; ++i) {
            if (layout.points[i].list == MAIN) {
                ++main_count;
            } else {
                ++utility_count;
            }
        }
        // A sixth row in one list would make build_socket_list write past the end of `rows`, which
        // has no bounds check of its own.
        if (main_count > LIST_CAPACITY || utility_count > LIST_CAPACITY) {
            return false;
        }
    }
    return true;
}
// A table that outgrows the capacity stops the build here, and LIST_CAPACITY then has to be raised
// along with it.
static_assert(lists_fit_capacity(), "a socket list holds more points than a list can take");

// Describes values without copying them, so the storage must outlive the use of the run. A count
// of 0 gives a null pointer, the same form in which resolve_slots asks for an empty Array.
ValueRun run_of(const VariantStorage* first, std::size_t count) {
    return ValueRun{count == 0 ? nullptr : first, count};
}

// Builds one list of a layout into `points` (an Array of x, y, z Arrays) and `bones` (an Array of
// bone names, one per point). A list without points gives two separate empty Arrays.
void build_socket_list(VariantStorage* points, VariantStorage* bones, const SocketLayoutRow& layout,
                       SocketList list) {
    // Holds pointers into the constant table, and only the first `count` entries are set.
    const SocketPointRow* rows[LIST_CAPACITY];
    std::size_t count = 0;
    for (std::size_t i = 0; i < layout.point_count; ++i) {
        if (layout.points[i].list == list) {
            // Keeps table order. For "starter" and UTILITY, table rows 5 to 9 become entries 0 to
            // 4. For "armored_car" and MAIN, no row matches and `count` stays 0.
            rows[count++] = &layout.points[i];
        }
    }

    // Raw storage for up to five points. Only the first `count` elements are constructed, so the
    // Array call and the cleanup both use `count` and not the capacity.
    VariantStorage point_values[LIST_CAPACITY];
    for (std::size_t i = 0; i < count; ++i) {
        VariantStorage xyz[3];
        make_float_value(&xyz[0], rows[i]->x);
        make_float_value(&xyz[1], rows[i]->y);
        make_float_value(&xyz[2], rows[i]->z);
        // Each point becomes an Array of its own in x, y, z order. The first main point of
        // "starter" gives 0.0, 1.9608, -1.1008.
        array_from_values(&point_values[i], run_of(xyz, 3));
        // The three floats are released in each round, because `xyz` is fresh storage in the next
        // one.
        destroy_values(xyz, 3);
    }
    array_from_values(points, run_of(point_values, count));
    // The outer Array keeps its own hold on the point Arrays, so the local ones can go.
    destroy_values(point_values, count);

    VariantStorage bone_values[LIST_CAPACITY];
    // Walks the same selected rows as the point loop, so bone i belongs to point i. For "starter",
    // main bone 0 is "MainElevation" and main bone 1 is "Hull".
    for (std::size_t i = 0; i < count; ++i) {
        make_string_value(&bone_values[i], rows[i]->bone);
    }
    array_from_values(bones, run_of(bone_values, count));
    destroy_values(bone_values, count);
}

// Builds the Dictionary of one layout: "chassis_id", "main_points", "main_bones",
// "utility_points", "utility_bones", in this order.
void build_socket_layout(VariantStorage* result, const SocketLayoutRow& layout) {
    // Filled by position to match LAYOUT_KEYS: 0 is the chassis identifier, 1 and 2 the main list,
    // 3 and 4 the utility list. All five must be constructed before the loop below copies and
    // destroys them.
    VariantStorage values[LAYOUT_KEY_COUNT];
    make_string_value(&values[0], layout.chassis_id);
    // One call fills two neighbouring slots, points first and bones second. Swapping the two
    // arguments would store the bones under "main_points".
    build_socket_list(&values[1], &values[2], layout, MAIN);
    build_socket_list(&values[3], &values[4], layout, UTILITY);

    CatalogPair pairs[LAYOUT_KEY_COUNT];
    for (std::size_t i = 0; i < LAYOUT_KEY_COUNT; ++i) {
        pairs[i].key = LAYOUT_KEYS[i];
        // The value moves into its pair by copy and destroy, which leaves the pair as its only
        // local holder.
        copy_value(&pairs[i].value, &values[i]);
        destroy_value(&values[i]);
    }
    dictionary_from_pairs(result, pairs, LAYOUT_KEY_COUNT);
    // The Dictionary has its own copies by now, so the pairs' values are released. The keys are
    // string constants and need no release.
    destroy_pair_values(pairs, LAYOUT_KEY_COUNT);
}

} // namespace

// Builds one Dictionary per row of SOCKET_LAYOUTS and gathers them under their kinds. `result`
// must be storage without a live value, since it is constructed here and not replaced, and the
// caller has to destroy it.
void build_socket_layouts(VariantStorage* result) {
    CatalogPair layouts[LAYOUT_COUNT];
    for (std::size_t i = 0; i < LAYOUT_COUNT; ++i) {
        VariantStorage layout;
        build_socket_layout(&layout, SOCKET_LAYOUTS[i]);
        // Only the pointer is stored, which is enough because the kind is a string constant that
        // outlives the pairs.
        layouts[i].key = SOCKET_LAYOUTS[i].kind;
        copy_value(&layouts[i].value, &layout);
        // `layout` is new storage in each round, so it is released once its pair holds a copy.
        destroy_value(&layout);
    }
    // Runs after the loop because it reads all the pairs. The keys go in by table order, starting
    // with "starter" and ending with "tactical".
    dictionary_from_pairs(result, layouts, LAYOUT_COUNT);
    destroy_pair_values(layouts, LAYOUT_COUNT);
}
