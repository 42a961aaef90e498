// The engine's whole road with korvel: entry, initialization at every level, objects, the three
// methods, release, deinitialization at every level, and the same again.
#include "korvel_fixture.h"

#include <vector>

namespace {

using LifecycleTest = te::EngineTest;

// Runs two rounds over a single entry call, so state left behind by the first round would show in
// the second. One helper supplies the vehicle for slot resolution, and two others walk the levels
// up and then down. Within a round three objects must give equal answers, and they are freed
// before deinitialization, which must leave no class registered. The first catalog is kept as a
// snapshot across the rounds, so the second round's catalog has to equal it.
te::Value typical_vehicle() {
    using te::Value;
    // Slot 0 is open without equipment, slot 1 is open and matches the only record in position and
    // type, and slot 2 is closed. Resolution therefore installs w501 in slot 1 alone.
    return Value::dictionary({
        {"weapon_slots", Value::array({Value::dictionary({{"open", Value::boolean(true)},
                                                          {"type", Value::string("main_gun")}}),
                                       Value::dictionary({{"open", Value::boolean(true)},
                                                          {"type", Value::string("sub_gun")}}),
                                       Value::dictionary({{"open", Value::boolean(false)},
                                                          {"type", Value::string("se")}})})},
        {"equips",       Value::array({Value::dictionary({{"equip_pos", Value::integer(1)},
                                                    {"equip_type", Value::string("sub_gun")},
                                                    {"equip_temp_id", Value::string("w501")}})}) },
    });
}

// Walks upward with both ends included, so the scene level is reached after the levels below it.
void initialize_all(te::Extension& extension) {
    for (int32_t level = te::LEVEL_CORE; level <= te::LEVEL_EDITOR; ++level) {
        extension.initialize(level);
    }
}

// The exact reverse of initialize_all, so levels are taken down in the opposite order to their
// setup.
void deinitialize_all(te::Extension& extension) {
    for (int32_t level = te::LEVEL_EDITOR; level >= te::LEVEL_CORE; --level) {
        extension.deinitialize(level);
    }
}

TEST_F(LifecycleTest, TheWholeRoadTwiceLeavesNothingAlive) {
    te::Extension extension(korvel_entry());
    ASSERT_NE(korvel_entry(), nullptr);
    ASSERT_EQ(extension.call_entry(), 1);
    EXPECT_EQ(extension.minimum_level(), te::LEVEL_SCENE);

    // Declared outside the loop so that the second round is compared with the first round's
    // catalog.
    te::Snapshot first_catalog;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first initialization" : "second initialization");
        initialize_all(extension);
        EXPECT_EQ(te::registered_classes(), std::vector<std::string>{KORVEL_CLASS});

        std::vector<te::Instance> instances;
        for (int i = 0; i < 3; ++i) {
            instances.push_back(extension.create_instance(KORVEL_CLASS));
            ASSERT_NE(instances.back().object, nullptr);
        }
        const te::Value vehicle = typical_vehicle();
        const te::Value defaults = te::Value::dictionary();
        const te::Value extra = te::Value::integer(9);
        for (const te::Instance& instance : instances) {
            te::CallError error = te::sentinel_call_error();
            te::Value catalog = extension.call(instance, "get_catalog", {}, &error);
            EXPECT_EQ(error.error, te::CALL_OK);
            // get_catalog accepts surplus arguments and ignores them: the answer must equal the
            // one given without arguments.
            te::Value with_arguments =
                extension.call(instance, "get_catalog", {&extra, &vehicle}, &error);
            EXPECT_EQ(with_arguments.snapshot(), catalog.snapshot());
            // Filled once, by the first object of the first round; the other five passes only
            // compare against it.
            if (round == 0 && first_catalog.type == te::TYPE_NIL) {
                first_catalog = catalog.snapshot();
            }
            EXPECT_EQ(catalog.snapshot(), first_catalog);
            EXPECT_EQ(catalog.get("weapons").size(), 70);
            EXPECT_EQ(catalog.get("sockets").size(), 9);

            te::Value slots =
                extension.call(instance, "resolve_slots", {&vehicle, &defaults}, &error);
            EXPECT_EQ(error.error, te::CALL_OK);
            // The result has five entries although the vehicle defines three slots. This is an
            // ASSERT because the entries are indexed next.
            ASSERT_EQ(slots.size(), 5);
            EXPECT_TRUE(slots.at(1).get("installed").as_bool());
            EXPECT_EQ(slots.at(1).get("weapon_id").as_string(), "w501");
            EXPECT_FALSE(slots.at(2).get("open").as_bool());

            // One argument is too few for resolve_slots: the call reports an invalid argument and
            // returns nil instead of a partial result.
            te::Value refused = extension.call(instance, "resolve_slots", {&vehicle}, &error);
            EXPECT_EQ(error.error, te::CALL_ERROR_INVALID_ARGUMENT);
            EXPECT_EQ(refused.type(), te::TYPE_NIL);

            te::Value version = extension.call(instance, "version", {&extra}, &error);
            EXPECT_EQ(error.error, te::CALL_OK);
            EXPECT_EQ(version.snapshot(), te::Value::integer(1).snapshot());
        }
        // The objects go before the class is unregistered, which is the order the live-object
        // count below relies on.
        for (te::Instance& instance : instances) {
            extension.free_instance(instance);
        }
        deinitialize_all(extension);
        EXPECT_TRUE(te::registered_classes().empty());
        EXPECT_EQ(te::live_objects(), 0u);
    }
    // Only the test's own values remain until the fixture checks that nothing else is alive.
}

} // namespace
