// libFuzzer target for resolve_slots: the input bytes become two (or some other number of)
// arbitrary engine values, handed to VehicleVisualNative.resolve_slots through korvel's method
// call function exactly as the engine hands a script's arguments. After each call the target
// checks what holds for every input, and aborts (so that libFuzzer keeps the input) on any breach:
//
// - two arguments: error code 0, the other two fields of the call-error record untouched, and an
//   Array of exactly five Dictionaries whose String keys are "slot", "open", "type", "installed",
//   "weapon_id" in that order; "slot" is the integer i, "open" and "installed" are booleans, and a
//   closed slot is never installed. The whole result must also equal the one computed here, on the
//   test side, from the rules of slot resolution (the reference below);
// - any other argument count: nil, error code 2, the other two fields untouched, and no engine
//   call that reads a value;
// - always: the caller's values deep-equal to snapshots taken before the call, no invalid use
//   recorded by the test engine, and nothing left alive once the test's own values are gone.
//
// Input format (every read past the end gives 0, so any byte string is a valid input):
//   byte 0: argument count; below 0xF0 it is 2, otherwise its low three bits (0 to 7).
//   then one value per argument. A value starts with a tag byte: kind = tag & 15, arg = tag >> 4.
//    0 nil                       1 bool (arg & 1)             2 integer kIntegers[arg]
//    3 float kFloats[arg]        4 String kWords[arg]         5 StringName kWords[arg]
//    6 String kKeys[arg]         7 String of arg raw bytes that follow
//    8 Dictionary of arg entries; per entry a key byte k: k < 0x80 String key kKeys[k & 15],
//      k < 0xC0 StringName key kKeys[k & 15], k < 0xE0 String key kWords[k & 15], otherwise a key
//      value of its own; then the entry's value
//    9 Array of n elements: n = arg, or 15 + (the next byte & 63) when arg is 15
//   10 PackedInt32Array of arg elements, one signed byte each
//   11 PackedStringArray of arg elements, kWords[next byte & 15] each
//   12 Object (arg & 1) or an Object value holding no object
//   13 the same container as an earlier finished Dictionary or Array of this input (shared, as a
//      script shares one): number arg, or the next byte when arg is 15, modulo their count
//   14 equipment record, from three bytes p, w, i: "equip_pos" from p & 7 (0..4: that integer,
//      5: -1, 6: the float (p >> 3) % 5, 7: absent); the weapon type kWords[w & 15] under
//      "equip_type" (arg & 3 == 0), "type" (1), "info"."type" (2) or as a StringName under
//      "equip_type" (3); the identifier "w<i>" under "equip_temp_id", or under "item_id" when
//      arg & 4; arg & 8 adds both identifiers
//   15 slot definition, from byte w: "open" (arg & 1, an integer when arg & 4, else a bool) and
//      "type" kWords[w & 15] ("type" first when arg & 8); arg & 2 adds "allowed_types", an Array
//      of (next byte & 3) words kWords[next byte & 15]
// Containers nest at most kMaxDepth deep; past that, and past kMaxNodes values, a value is nil.
//
// With KORVEL_FUZZ_PRINT set in the environment, each input's arguments and result are printed
// (run the target on single files to see what an input stands for).
#include "engine/test_engine.h"
#include "korvel/engine_interface.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using te::Value;

constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxNodes = 300;
// Shared containers count once per appearance here, so that a chain of back-references cannot
// make a value whose snapshot grows exponentially.
constexpr std::size_t kMaxExpanded = 3000;
constexpr int64_t kSlotCount = 5;
const char* const kClass = "VehicleVisualNative";

const char* const kKeys[16] = {"weapon_slots", "slots_state", "weapon",    "weapon_types",
                               "equips",       "open",        "type",      "allowed_types",
                               "equip_pos",    "equip_type",  "info",      "equip_temp_id",
                               "item_id",      "slot",        "installed", "weapon_id"};
const char* const kWords[16] = {
    "main_gun",  "sub_gun", "se",         "",     "w400", "w600", "laser", "Main_gun",
    "main_gun ", "sub",     "se\xC3\xA9", "w401", "x",    "0",    "true",  "main_gunmain_gun"};
const int64_t kIntegers[16] = {0,
                               1,
                               2,
                               3,
                               4,
                               5,
                               -1,
                               6,
                               -2,
                               100,
                               int64_t{1} << 32,
                               std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max(),
                               7,
                               -5,
                               4};
const double kFloats[16] = {0.0,
                            1.0,
                            2.0,
                            3.0,
                            4.0,
                            -1.0,
                            0.5,
                            -0.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e300,
                            4.000000000000001,
                            5.0,
                            std::numeric_limits<double>::denorm_min(),
                            4294967296.0};

class Input {
  public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Builds engine values from the input bytes (format above).
class Builder {
  public:
    explicit Builder(Input& input) : in_(input) {}

    Value value(int depth) {
        const std::size_t start = expanded_;
        ++nodes_;
        ++expanded_;
        if (nodes_ > kMaxNodes || expanded_ > kMaxExpanded) {
            return Value::nil();
        }
        const uint8_t tag = in_.byte();
        const int kind = tag & 15;
        const int arg = tag >> 4;
        const bool nested_allowed = depth < kMaxDepth;
        switch (kind) {
        case 0:
            return Value::nil();
        case 1:
            return Value::boolean((arg & 1) != 0);
        case 2:
            return Value::integer(kIntegers[arg]);
        case 3:
            return Value::real(kFloats[arg]);
        case 4:
            return Value::string(kWords[arg]);
        case 5:
            return Value::string_name(kWords[arg]);
        case 6:
            return Value::string(kKeys[arg]);
        case 7: {
            std::string text;
            for (int k = 0; k < arg; ++k) {
                text.push_back(static_cast<char>(in_.byte()));
            }
            return Value::string(text);
        }
        case 8:
            return nested_allowed ? finished(dictionary(arg, depth), start) : Value::nil();
        case 9: {
            if (!nested_allowed) {
                return Value::nil();
            }
            const int count = arg < 15 ? arg : 15 + (in_.byte() & 63);
            std::vector<Value> items;
            for (int k = 0; k < count; ++k) {
                items.push_back(value(depth + 1));
            }
            return finished(Value::array(items), start);
        }
        case 10: {
            std::vector<int32_t> items;
            for (int k = 0; k < arg; ++k) {
                items.push_back(static_cast<int8_t>(in_.byte()));
            }
            return Value::packed_int32(items);
        }
        case 11: {
            std::vector<std::string> items;
            for (int k = 0; k < arg; ++k) {
                items.emplace_back(kWords[in_.byte() & 15]);
            }
            return Value::packed_string(items);
        }
        case 12:
            return (arg & 1) != 0 ? Value::object() : Value::null_object();
        case 13: {
            const std::size_t which = arg < 15 ? static_cast<std::size_t>(arg) : in_.byte();
            if (containers_.empty()) {
                return Value::nil();
            }
            const Finished& earlier = containers_[which % containers_.size()];
            expanded_ += earlier.expanded;
            if (expanded_ > kMaxExpanded) {
                return Value::nil();
            }
            return earlier.value; // a second handle on the same container
        }
        case 14:
            return finished(equip_record(arg), start);
        default:
            return finished(slot_definition(arg), start);
        }
    }

  private:
    struct Finished {
        Value value;
        std::size_t expanded;
    };

    // Remembers a finished container for later back-references, with the number of values it
    // stands for as a tree (its own, its elements', and those of the containers it shares).
    Value finished(Value container, std::size_t start) {
        containers_.push_back(Finished{container, expanded_ - start});
        return container;
    }

    Value dictionary(int count, int depth) {
        std::vector<std::pair<Value, Value>> entries;
        for (int k = 0; k < count; ++k) {
            const uint8_t key = in_.byte();
            Value key_value;
            if (key < 0x80) {
                key_value = Value::string(kKeys[key & 15]);
            } else if (key < 0xC0) {
                key_value = Value::string_name(kKeys[key & 15]);
            } else if (key < 0xE0) {
                key_value = Value::string(kWords[key & 15]);
            } else {
                key_value = value(depth + 1);
            }
            entries.emplace_back(std::move(key_value), value(depth + 1));
        }
        return Value::dictionary_of(entries);
    }

    Value equip_record(int arg) {
        const uint8_t p = in_.byte();
        const uint8_t w = in_.byte();
        const uint8_t i = in_.byte();
        std::vector<std::pair<std::string, Value>> entries;
        switch (p & 7) {
        case 5:
            entries.emplace_back("equip_pos", Value::integer(-1));
            break;
        case 6:
            entries.emplace_back("equip_pos", Value::real(static_cast<double>((p >> 3) % 5)));
            break;
        case 7:
            break;
        default:
            entries.emplace_back("equip_pos", Value::integer(p & 7));
            break;
        }
        const char* type = kWords[w & 15];
        switch (arg & 3) {
        case 0:
            entries.emplace_back("equip_type", Value::string(type));
            break;
        case 1:
            entries.emplace_back("type", Value::string(type));
            break;
        case 2:
            entries.emplace_back("info", Value::dictionary({
                                             {"type", Value::string(type)}
            }));
            break;
        default:
            entries.emplace_back("equip_type", Value::string_name(type));
            break;
        }
        const std::string id = "w" + std::to_string(i);
        if ((arg & 8) != 0) {
            entries.emplace_back("equip_temp_id", Value::string(id));
            entries.emplace_back("item_id", Value::string("i" + std::to_string(i)));
        } else {
            entries.emplace_back((arg & 4) != 0 ? "item_id" : "equip_temp_id", Value::string(id));
        }
        return Value::dictionary(entries);
    }

    Value slot_definition(int arg) {
        const uint8_t w = in_.byte();
        Value open = (arg & 4) != 0 ? Value::integer(arg & 1) : Value::boolean((arg & 1) != 0);
        Value type = Value::string(kWords[w & 15]);
        std::vector<std::pair<std::string, Value>> entries;
        if ((arg & 8) != 0) {
            entries.emplace_back("type", type);
            entries.emplace_back("open", open);
        } else {
            entries.emplace_back("open", open);
            entries.emplace_back("type", type);
        }
        if ((arg & 2) != 0) {
            const int count = in_.byte() & 3;
            std::vector<Value> allowed;
            for (int k = 0; k < count; ++k) {
                allowed.push_back(Value::string(kWords[in_.byte() & 15]));
            }
            entries.emplace_back("allowed_types", Value::array(allowed));
        }
        return Value::dictionary(entries);
    }

    Input& in_;
    std::size_t nodes_ = 0;
    std::size_t expanded_ = 0;
    std::vector<Finished> containers_;
};

// ---------------------------------------------------------------------------------------------
// Reference: the result computed on the test side with the engine's own reads and equality.
// ---------------------------------------------------------------------------------------------

Value read_key(const Value& source, const char* key, const Value& fallback) {
    if (source.type() == te::TYPE_DICTIONARY && source.has(key)) {
        return source.get(key);
    }
    return fallback;
}

int64_t size_of(const Value& value) {
    const int32_t type = value.type();
    return type == te::TYPE_ARRAY || type == te::TYPE_DICTIONARY ? value.size() : 0;
}

Value element_or(const Value& list, int64_t index, const Value& fallback) {
    if (list.type() == te::TYPE_ARRAY && index < list.size()) {
        return list.at(index);
    }
    return fallback;
}

bool equal_values(const Value& left, const Value& right) {
    const te::Equality equality = te::engine_equal(left, right);
    return equality.valid && equality.equal;
}

bool array_has(const Value& array, const Value& item) {
    for (int64_t k = 0; k < array.size(); ++k) {
        if (equal_values(array.at(k), item)) {
            return true;
        }
    }
    return false;
}

Value expected_result(const Value& vehicle, const Value& defaults) {
    const Value empty_string = Value::string("");
    const Value empty_array = Value::array();
    const Value empty_dictionary = Value::dictionary();
    const Value default_allowed =
        Value::array({Value::string("main_gun"), Value::string("sub_gun"), Value::string("se")});

    const Value definitions =
        read_key(vehicle, "weapon_slots", read_key(defaults, "weapon_slots", empty_array));
    const Value state = read_key(vehicle, "slots_state", empty_dictionary);
    const Value open_list = read_key(state, "weapon", empty_array);
    const Value type_list = read_key(state, "weapon_types", empty_array);
    const Value equips = read_key(vehicle, "equips", empty_array);

    std::vector<Value> slots;
    for (int64_t i = 0; i < kSlotCount; ++i) {
        const Value definition = element_or(definitions, i, empty_dictionary);
        const bool open =
            element_or(open_list, i, read_key(definition, "open", Value::boolean(false))).truthy();
        const Value type = element_or(type_list, i, read_key(definition, "type", empty_string));
        const Value allowed = read_key(definition, "allowed_types", default_allowed);

        bool installed = false;
        Value weapon_id = empty_string;
        if (open && allowed.type() == te::TYPE_ARRAY && array_has(allowed, type) &&
            size_of(equips) > 0) {
            for (int64_t j = 0; j < size_of(equips); ++j) {
                const Value record = element_or(equips, j, Value::nil());
                if (record.type() != te::TYPE_DICTIONARY) {
                    continue;
                }
                const Value info = read_key(record, "info", empty_dictionary);
                const Value equip_type =
                    read_key(record, "equip_type",
                             read_key(record, "type", read_key(info, "type", empty_string)));
                const Value position = read_key(record, "equip_pos", Value::integer(-1));
                if (equal_values(position, Value::integer(i)) && equal_values(equip_type, type)) {
                    installed = true;
                    weapon_id = read_key(record, "equip_temp_id",
                                         read_key(record, "item_id", empty_string));
                    break;
                }
            }
        }
        slots.push_back(Value::dictionary({
            {"slot",      Value::integer(i)        },
            {"open",      Value::boolean(open)     },
            {"type",      type                     },
            {"installed", Value::boolean(installed)},
            {"weapon_id", weapon_id                }
        }));
    }
    return Value::array(slots);
}

// ---------------------------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------------------------

[[noreturn]] void fail(const std::vector<Value>& arguments, const std::string& what) {
    std::fprintf(stderr, "\n*** resolve_slots invariant broken: %s\n", what.c_str());
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        std::fprintf(stderr, "argument %zu: %s\n", k, arguments[k].describe().c_str());
    }
    for (const std::string& violation : te::violations()) {
        std::fprintf(stderr, "engine violation: %s\n", violation.c_str());
    }
    std::abort();
}

// What the result of a call with two arguments must look like whatever the input; empty when it
// does.
std::string result_shape_fault(const Value& result) {
    if (result.type() != te::TYPE_ARRAY) {
        return "result is not an Array: " + result.describe();
    }
    if (result.size() != kSlotCount) {
        return "result does not hold five slots: " + result.describe();
    }
    static const std::vector<std::string> keys = {"slot", "open", "type", "installed", "weapon_id"};
    for (int64_t i = 0; i < kSlotCount; ++i) {
        const Value entry = result.at(i);
        const std::string where = "slot " + std::to_string(i) + ": ";
        if (entry.type() != te::TYPE_DICTIONARY) {
            return where + "not a Dictionary: " + entry.describe();
        }
        if (entry.keys() != keys) {
            return where + "keys not slot, open, type, installed, weapon_id: " + entry.describe();
        }
        for (int32_t key_type : entry.key_types()) {
            if (key_type != te::TYPE_STRING) {
                return where + "a key is not a String: " + entry.describe();
            }
        }
        const Value slot = entry.get("slot");
        if (slot.type() != te::TYPE_INT || slot.as_int() != i) {
            return where + "\"slot\" is not the integer " + std::to_string(i);
        }
        const Value open = entry.get("open");
        const Value installed = entry.get("installed");
        if (open.type() != te::TYPE_BOOL || installed.type() != te::TYPE_BOOL) {
            return where + "\"open\" or \"installed\" is not a boolean: " + entry.describe();
        }
        if (installed.as_bool() && !open.as_bool()) {
            return where + "installed in a closed slot: " + entry.describe();
        }
    }
    return {};
}

struct Live {
    std::size_t variants, strings, names, objects;
    bool operator==(const Live& o) const {
        return variants == o.variants && strings == o.strings && names == o.names &&
               objects == o.objects;
    }
};

Live live_now() {
    return Live{te::live_variants(), te::live_strings(), te::live_string_names(),
                te::live_objects()};
}

std::string describe(const Live& live) {
    return std::to_string(live.variants) + " values, " + std::to_string(live.strings) +
           " Strings, " + std::to_string(live.names) + " StringNames, " +
           std::to_string(live.objects) + " objects";
}

void run_one(const uint8_t* data, std::size_t size) {
    te::reset();
    const Live baseline = live_now();
    te::Extension extension{reinterpret_cast<te::EntryFn>(&vehicle_visual_library_init)};
    if (extension.call_entry() != 1) {
        fail({}, "the entry refused");
    }
    extension.initialize(te::LEVEL_SCENE);
    te::Instance instance = extension.create_instance(kClass);
    if (instance.object == nullptr) {
        fail({}, "no VehicleVisualNative object");
    }
    const Live with_instance = live_now();

    {
        Input input(data, size);
        const uint8_t count_byte = input.byte();
        const std::size_t count = count_byte < 0xF0 ? 2 : (count_byte & 7);
        Builder builder(input);
        std::vector<Value> arguments;
        for (std::size_t k = 0; k < count; ++k) {
            arguments.push_back(builder.value(0));
        }
        std::vector<te::Snapshot> before;
        std::vector<const Value*> pointers;
        for (const Value& argument : arguments) {
            before.push_back(argument.snapshot());
            pointers.push_back(&argument);
        }
        const Live with_arguments = live_now();

        te::CallError error = te::sentinel_call_error();
        const std::size_t mark = te::log_mark();
        Value result = extension.call(instance, "resolve_slots", pointers, &error);
        if (std::getenv("KORVEL_FUZZ_PRINT") != nullptr) {
            for (std::size_t k = 0; k < arguments.size(); ++k) {
                std::fprintf(stderr, "argument %zu: %s\n", k, arguments[k].describe().c_str());
            }
            std::fprintf(stderr, "error %d, result: %s\n", error.error, result.describe().c_str());
        }

        if (!te::violations().empty()) {
            fail(arguments, "the engine recorded an invalid use");
        }
        if (error.argument != te::SENTINEL_ARGUMENT || error.expected != te::SENTINEL_EXPECTED) {
            fail(arguments, "the argument or expected field of the call-error record was written");
        }
        if (count == 2) {
            if (error.error != te::CALL_OK) {
                fail(arguments, "error code " + std::to_string(error.error) + " for two arguments");
            }
            const std::string fault = result_shape_fault(result);
            if (!fault.empty()) {
                fail(arguments, fault);
            }
            const Value expected = expected_result(arguments[0], arguments[1]);
            if (result.snapshot() != expected.snapshot()) {
                fail(arguments, "result " + result.describe() + "\n    differs from the expected " +
                                    expected.describe());
            }
        } else {
            if (error.error != te::CALL_ERROR_INVALID_ARGUMENT) {
                fail(arguments, "error code " + std::to_string(error.error) + " for " +
                                    std::to_string(count) + " arguments");
            }
            if (result.type() != te::TYPE_NIL) {
                fail(arguments, "result for " + std::to_string(count) +
                                    " arguments is not nil: " + result.describe());
            }
            // The arguments are not read at all.
            for (const char* reading : {"variant_get_type", "variant_call", "variant_get",
                                        "variant_booleanize", "variant_evaluate"}) {
                if (te::count_calls(reading, mark) != 0) {
                    fail(arguments, std::string("with ") + std::to_string(count) +
                                        " arguments korvel called " + reading);
                }
            }
        }
        for (std::size_t k = 0; k < arguments.size(); ++k) {
            if (arguments[k].snapshot() != before[k]) {
                fail(arguments, "argument " + std::to_string(k) +
                                    " was changed; before: " + before[k].describe());
            }
        }
        result.reset();
        if (!(live_now() == with_arguments)) {
            fail(arguments, "with the result gone, alive: " + describe(live_now()) +
                                " instead of " + describe(with_arguments));
        }
    }
    if (!(live_now() == with_instance)) {
        fail({}, "with the arguments gone, alive: " + describe(live_now()) + " instead of " +
                     describe(with_instance));
    }

    extension.free_instance(instance);
    extension.deinitialize(te::LEVEL_SCENE);
    if (!te::violations().empty()) {
        fail({}, "the engine recorded an invalid use while releasing");
    }
    if (!(live_now() == baseline)) {
        fail({}, "left alive: " + describe(live_now()));
    }
    // A failure the test engine reports through GoogleTest (a misuse of its own API) is a broken
    // check, not a pass.
    if (::testing::UnitTest::GetInstance()->Failed()) {
        fail({}, "the test engine reported a failure");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    run_one(data, size);
    return 0;
}
