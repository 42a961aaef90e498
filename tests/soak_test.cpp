// Long runs of the lifecycle, as a game that runs for hours drives it: thousands of
// VehicleVisualNative objects made and released, and the library deinitialized and initialized
// again many times, with method calls in between. Each run ends with exactly the values, Strings,
// StringNames and objects alive that it started with.
#include "korvel_fixture.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace {

using te::Value;

struct LiveCounts {
    std::size_t variants = 0;
    std::size_t strings = 0;
    std::size_t string_names = 0;
    std::size_t objects = 0;

    bool operator==(const LiveCounts& other) const {
        return variants == other.variants && strings == other.strings &&
               string_names == other.string_names && objects == other.objects;
    }
};

void PrintTo(const LiveCounts& counts, std::ostream* os) {
    *os << counts.variants << " values, " << counts.strings << " Strings, " << counts.string_names
        << " StringNames, " << counts.objects << " objects";
}

LiveCounts live_counts() {
    return LiveCounts{te::live_variants(), te::live_strings(), te::live_string_names(),
                      te::live_objects()};
}

// A vehicle with two installed weapons, one open empty slot and two closed ones.
Value vehicle_record() {
    auto definition = [](bool open, const char* type) {
        return Value::dictionary({
            {"open", Value::boolean(open)},
            {"type", Value::string(type) }
        });
    };
    auto equip = [](int64_t position, const char* type, const char* id) {
        return Value::dictionary({
            {"equip_pos",     Value::integer(position)},
            {"equip_type",    Value::string(type)     },
            {"equip_temp_id", Value::string(id)       }
        });
    };
    return Value::dictionary({
        {"weapon_slots", Value::array({definition(true, "main_gun"), definition(true, "sub_gun"),
                                       definition(true, "se"), definition(false, "se"),
                                       definition(false, "sub_gun")})},
        {"equips",       Value::array({equip(0, "main_gun", "w400"), equip(2, "se", "w600")})}
    });
}

Value expected_slots() {
    auto slot = [](int64_t index, bool open, const char* type, bool installed, const char* id) {
        return Value::dictionary({
            {"slot",      Value::integer(index)    },
            {"open",      Value::boolean(open)     },
            {"type",      Value::string(type)      },
            {"installed", Value::boolean(installed)},
            {"weapon_id", Value::string(id)        }
        });
    };
    return Value::array({slot(0, true, "main_gun", true, "w400"),
                         slot(1, true, "sub_gun", false, ""), slot(2, true, "se", true, "w600"),
                         slot(3, false, "se", false, ""), slot(4, false, "sub_gun", false, "")});
}

// What a round of calls does with get_catalog.
enum class Catalog {
    skip,    // not called
    call,    // called; the answer must be a Dictionary with "sockets" and "weapons"
    compare, // called; the answer must deep-equal the reference (which the first one sets)
};

class SoakTest : public KorvelTest {
  protected:
    te::Snapshot reference_catalog;

    // version on `object`, resolve_slots when `resolve`, and get_catalog as `catalog` says; every
    // answer is checked.
    void call_round(const te::Instance& object, bool resolve, Catalog catalog,
                    const std::string& where) {
        te::CallError error{};
        Value version = extension.call(object, "version", {}, &error);
        ASSERT_EQ(error.error, te::CALL_OK) << where;
        ASSERT_EQ(version.snapshot(), Value::integer(1).snapshot()) << where;

        if (resolve) {
            const Value vehicle = vehicle_record();
            const Value defaults = Value::dictionary();
            Value slots = extension.call(object, "resolve_slots", {&vehicle, &defaults}, &error);
            ASSERT_EQ(error.error, te::CALL_OK) << where;
            ASSERT_EQ(slots.snapshot(), expected_slots().snapshot()) << where;
        }

        if (catalog == Catalog::skip) {
            return;
        }
        Value got = extension.call(object, "get_catalog", {}, &error);
        ASSERT_EQ(error.error, te::CALL_OK) << where;
        ASSERT_EQ(got.type(), te::TYPE_DICTIONARY) << where;
        ASSERT_EQ(got.keys(), (std::vector<std::string>{"sockets", "weapons"})) << where;
        if (catalog == Catalog::compare) {
            if (reference_catalog.type == te::TYPE_NIL) {
                reference_catalog = got.snapshot();
            } else {
                ASSERT_EQ(got.snapshot(), reference_catalog) << where;
            }
        }
    }
};

// 100 batches of 100 objects alive at once, released in another order than made (every other one
// first, then the rest from the last back): 10 000 objects made and released in all. Each object
// answers version; every tenth resolves a vehicle, every fiftieth hands out the catalog, and every
// five hundredth catalog is compared in full (which keeps the run short).
TEST_F(SoakTest, TenThousandObjectsMadeAndReleasedLeaveNothingBehind) {
    constexpr int kBatches = 100;
    constexpr int kBatchSize = 100;
    // Build the cache first: it stays alive across the run, so it belongs to the starting state.
    ASSERT_NO_FATAL_FAILURE(call_round(instance, true, Catalog::compare, "before the run"));
    const LiveCounts start = live_counts();
    const int64_t constructions = te::object_constructions();

    for (int batch = 0; batch < kBatches; ++batch) {
        std::vector<te::Instance> objects;
        for (int k = 0; k < kBatchSize; ++k) {
            const int number = batch * kBatchSize + k;
            const std::string where = "object " + std::to_string(number);
            objects.push_back(extension.create_instance(KORVEL_CLASS));
            ASSERT_NE(objects.back().object, nullptr) << where;
            ASSERT_NE(objects.back().binding, nullptr) << where;
            const Catalog catalog = number % 500 == 0  ? Catalog::compare
                                    : number % 50 == 0 ? Catalog::call
                                                       : Catalog::skip;
            ASSERT_NO_FATAL_FAILURE(call_round(objects.back(), number % 10 == 0, catalog, where));
        }
        for (int k = 0; k < kBatchSize; k += 2) {
            extension.free_instance(objects[static_cast<std::size_t>(k)]);
        }
        for (int k = kBatchSize - 1; k >= 0; --k) {
            if (objects[static_cast<std::size_t>(k)].object != nullptr) {
                extension.free_instance(objects[static_cast<std::size_t>(k)]);
            }
        }
        const std::string where = "batch " + std::to_string(batch);
        ASSERT_EQ(live_counts(), start) << "after " << where;
        ASSERT_TRUE(te::violations().empty()) << where << ": " << te::violations().front();
        te::clear_call_log(); // the log of the whole run would only cost memory
    }
    EXPECT_EQ(te::object_constructions() - constructions, kBatches * kBatchSize);
    EXPECT_EQ(live_counts(), start);
}

TEST_F(SoakTest, AHundredDeinitializeInitializeCyclesLeaveNothingBehind) {
    constexpr int kCycles = 100;
    // Start from the unloaded state: no object, no class, no catalog.
    extension.free_instance(instance);
    extension.deinitialize(te::LEVEL_SCENE);
    const LiveCounts start = live_counts();
    const int64_t registrations = te::class_registrations();
    const int64_t unregistrations = te::class_unregistrations();

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const std::string where = "cycle " + std::to_string(cycle);
        extension.initialize(te::LEVEL_SCENE);
        ASSERT_NE(te::find_class(KORVEL_CLASS), nullptr) << where;
        te::Instance object = extension.create_instance(KORVEL_CLASS);
        ASSERT_NE(object.object, nullptr) << where;
        // Every third cycle deinitializes before any get_catalog, with no cached catalog to drop;
        // the others build the catalog anew and must hand out the same one as the first cycle.
        ASSERT_NO_FATAL_FAILURE(
            call_round(object, true, cycle % 3 != 2 ? Catalog::compare : Catalog::skip, where));
        if (cycle % 3 == 0) {
            ASSERT_NO_FATAL_FAILURE(
                call_round(object, true, Catalog::compare, where + ", from the cache"));
        }
        extension.free_instance(object);
        extension.deinitialize(te::LEVEL_SCENE);
        ASSERT_EQ(te::find_class(KORVEL_CLASS), nullptr) << where;
        ASSERT_EQ(live_counts(), start) << "after " << where;
        ASSERT_TRUE(te::violations().empty()) << where << ": " << te::violations().front();
        te::clear_call_log();
    }
    EXPECT_EQ(te::class_registrations() - registrations, kCycles);
    EXPECT_EQ(te::class_unregistrations() - unregistrations, kCycles);
    EXPECT_EQ(live_counts(), start);

    // Back to the state the fixture tears down.
    extension.initialize(te::LEVEL_SCENE);
    instance = extension.create_instance(KORVEL_CLASS);
}

} // namespace
