// The exported entry: the twenty lookups, the interface table and the initialization record.
#include "engine/test_engine.h"
#include "korvel/engine_interface.h"
#include "korvel/registration.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Runs the library's exported entry through te::Extension, which plays the engine's side, and
// checks what a call leaves behind. The entry's results land in two places: the global
// interface_table, read back here as raw pointers, and the initialization record held by the
// Extension. The table is shared by the tests, so those that inspect its slots first overwrite
// them with a byte pattern. A lookup refusal has to be set up before call_entry, since the lookups
// happen during that call.
static_assert(
    std::is_same_v<decltype(vehicle_visual_library_init(nullptr, nullptr, nullptr)), uint8_t>,
    "the entry answers a single byte");

// The interface table's twenty slots, in slot order.
std::vector<void*> table_slots() {
    std::vector<void*> slots(INTERFACE_FUNCTION_COUNT);
    // Copies the slots as one block, which relies on variant_new_nil being the first of twenty
    // adjacent members, each the size of a pointer.
    std::memcpy(slots.data(), &interface_table.variant_new_nil, slots.size() * sizeof(void*));
    return slots;
}

// A nonzero pattern lets a test tell a slot the entry never wrote from one it set to null.
void fill_table_slots(unsigned char byte) {
    std::memset(&interface_table.variant_new_nil, byte, INTERFACE_FUNCTION_COUNT * sizeof(void*));
}

// Gives the value a slot holds after fill_table_slots with the same byte: with 8-byte pointers,
// 0xAB yields 0xABABABABABABABAB.
void* pattern_pointer(unsigned char byte) {
    void* pointer;
    std::memset(&pointer, byte, sizeof pointer);
    return pointer;
}

te::EntryFn linked_entry() {
    return reinterpret_cast<te::EntryFn>(&vehicle_visual_library_init);
}

using EntryTest = te::EngineTest;

TEST_F(EntryTest, LooksUpTheTwentyFunctionsInOrderAndFillsTheRecord) {
    // The engine's own table of the twenty names, in interface-table order.
    const std::vector<std::string>& expected_names = te::interface_function_names();
    fill_table_slots(0xAB);
    te::Extension extension(linked_entry());
    EXPECT_EQ(extension.call_entry(), 1);

    // Compared before the loop below, which calls te::lookup itself, so that the names are those
    // the entry asked for.
    EXPECT_EQ(te::lookup_names(), expected_names);
    const std::vector<void*> slots = table_slots();
    for (std::size_t i = 0; i < expected_names.size(); ++i) {
        EXPECT_EQ(slots[i], reinterpret_cast<void*>(te::lookup(expected_names[i].c_str())))
            << expected_names[i];
    }
    EXPECT_EQ(reinterpret_cast<void*>(interface_table.lookup),
              reinterpret_cast<void*>(&te::lookup));
    EXPECT_EQ(interface_table.library_token, te::library_token());

    EXPECT_EQ(extension.minimum_level(), te::LEVEL_SCENE);
    EXPECT_EQ(extension.userdata(), nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(extension.initialize_callback()),
              reinterpret_cast<void*>(&vehicle_visual_initialize));
    EXPECT_EQ(reinterpret_cast<void*>(extension.deinitialize_callback()),
              reinterpret_cast<void*>(&vehicle_visual_deinitialize));
    // The entry itself makes no engine call besides the lookups.
    EXPECT_TRUE(te::call_log().empty());
}

struct Refusal {
    int64_t refused; // 1-based lookup that answers null
};

class EntryRefusalTest : public te::EngineTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(EntryRefusalTest, StopsAtTheMissingFunctionAndLeavesTheRecordUntouched) {
    const int64_t refused = GetParam().refused;
    fill_table_slots(0xAB);
    te::refuse_lookup(refused);
    te::Extension extension(linked_entry());

    EXPECT_EQ(extension.call_entry(), 0);
    // Equality proves that the entry stops at the first null answer: the refused lookup is counted
    // and no later one is made.
    EXPECT_EQ(te::lookup_count(), refused);
    EXPECT_TRUE(extension.record_untouched());

    const std::vector<void*> slots = table_slots();
    const std::vector<std::string>& names = te::interface_function_names();
    for (int64_t i = 0; i < INTERFACE_FUNCTION_COUNT; ++i) {
        const std::size_t slot = static_cast<std::size_t>(i);
        // The refusal number is 1-based and i is 0-based. With refused = 12, indices 0 to 10 hold
        // functions, 11 holds null, and 12 to 19 still hold the pattern.
        if (i < refused - 1) {
            EXPECT_EQ(slots[slot], reinterpret_cast<void*>(te::lookup(names[slot].c_str())))
                << "slot " << i + 1 << " is filled";
        } else if (i == refused - 1) {
            EXPECT_EQ(slots[slot], nullptr) << "the refused slot holds null";
        } else {
            EXPECT_EQ(slots[slot], pattern_pointer(0xAB)) << "slot " << i + 1 << " is untouched";
        }
    }
    EXPECT_TRUE(te::call_log().empty());
}

// The end values empty one branch each: refusing lookup 1 leaves no filled slot, and refusing
// lookup 20 leaves no untouched one.
INSTANTIATE_TEST_SUITE_P(FirstTwelfthLast, EntryRefusalTest,
                         ::testing::Values(Refusal{1}, Refusal{12}, Refusal{20}),
                         [](const ::testing::TestParamInfo<Refusal>& param_info) {
                             return "refused_" + std::to_string(param_info.param.refused);
                         });

TEST_F(EntryTest, TwelfthRefusalIsTheToTypeConstructor) {
    te::refuse_lookup(12);
    te::Extension extension(linked_entry());
    EXPECT_EQ(extension.call_entry(), 0);
    // An assertion rather than an expectation, because back() on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(te::lookup_names().size(), 12u);
    EXPECT_EQ(te::lookup_names().back(), "get_variant_to_type_constructor");
}

TEST_F(EntryTest, ASecondEntryLooksEverythingUpAgain) {
    te::Extension extension(linked_entry());
    ASSERT_EQ(extension.call_entry(), 1);
    ASSERT_EQ(extension.call_entry(), 1);
    // Two full passes make 40 lookups, so index 20 in the next check is the first name of the
    // second pass.
    EXPECT_EQ(te::lookup_count(), 2 * INTERFACE_FUNCTION_COUNT);
    EXPECT_EQ(te::lookup_names()[INTERFACE_FUNCTION_COUNT], "variant_new_nil");
}

} // namespace
