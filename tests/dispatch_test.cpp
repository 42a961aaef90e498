// The call function behind get_catalog, resolve_slots and version: error codes, results, the
// deep copy of the cached catalog.
#include "korvel_fixture.h"

#include <vector>

namespace {

using DispatchTest = KorvelTest;

// Argument lists of assorted lengths and types.
std::vector<std::vector<te::Value>> assorted_arguments() {
    // List 0 stays empty and the others hold one, two and three values, so callers cover lengths 0
    // to 3 in one loop.
    std::vector<std::vector<te::Value>> lists(4);
    lists[1].push_back(te::Value::nil());
    lists[2].push_back(te::Value::integer(3));
    lists[2].push_back(te::Value::string("x"));
    lists[3].push_back(te::Value::dictionary({
        {"weapon_slots", te::Value::array()}
    }));
    lists[3].push_back(te::Value::array());
    lists[3].push_back(te::Value::real(2.5));
    return lists;
}

// The pointers refer to the elements of the vector passed in, so it must outlive the result and
// must not grow meanwhile. The loops below meet this because a range-for keeps its temporary list
// alive until the loop ends.
std::vector<const te::Value*> pointers(const std::vector<te::Value>& values) {
    std::vector<const te::Value*> result;
    for (const te::Value& value : values) {
        result.push_back(&value);
    }
    return result;
}

TEST_F(DispatchTest, VersionIsTheIntegerOneWhateverTheArguments) {
    for (const std::vector<te::Value>& args : assorted_arguments()) {
        // Seeding the record with sentinels shows which fields the call writes: the code must come
        // back as CALL_OK, while argument and expected must keep their seeded values.
        te::CallError error = te::sentinel_call_error();
        te::Value result = call("version", pointers(args), &error);
        EXPECT_EQ(result.snapshot(), te::Value::integer(1).snapshot())
            << args.size() << " arguments";
        EXPECT_EQ(error.error, te::CALL_OK);
        EXPECT_EQ(error.argument, te::SENTINEL_ARGUMENT);
        EXPECT_EQ(error.expected, te::SENTINEL_EXPECTED);
    }
}

TEST_F(DispatchTest, ResolveSlotsWithOtherThanTwoArgumentsIsAnInvalidArgument) {
    te::Value vehicle = te::Value::dictionary({
        {"equips", te::Value::array()}
    });
    // Two is left out because it is the accepted count; 0 and 1 lie below it, 3 and 5 above.
    for (std::size_t count : {0u, 1u, 3u, 5u}) {
        std::vector<const te::Value*> args(count, &vehicle);
        te::CallError error = te::sentinel_call_error();
        // The mark is taken after the arguments are built, so the counts below leave out log
        // entries made while preparing them.
        const std::size_t mark = te::log_mark();
        te::Value result = call("resolve_slots", args, &error);
        EXPECT_EQ(result.type(), te::TYPE_NIL) << count << " arguments";
        EXPECT_EQ(error.error, te::CALL_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(error.argument, te::SENTINEL_ARGUMENT);
        EXPECT_EQ(error.expected, te::SENTINEL_EXPECTED);
        // The arguments are not read: no type query, copy or method call.
        EXPECT_EQ(te::count_calls("variant_get_type", mark), 0u);
        EXPECT_EQ(te::count_calls("variant_call", mark), 0u);
    }
}

TEST_F(DispatchTest, ResolveSlotsWithTwoArgumentsOfAnyTypeGivesFiveSlots) {
    // Six kinds on both sides give 36 pairs. When both loops reach the same element, the call
    // receives one address twice, so aliased arguments are covered too.
    const std::vector<te::Value> kinds = {te::Value::nil(),        te::Value::integer(2),
                                          te::Value::string("s"),  te::Value::array(),
                                          te::Value::dictionary(), te::Value::packed_int32({1})};
    for (const te::Value& first : kinds) {
        for (const te::Value& second : kinds) {
            te::CallError error = te::sentinel_call_error();
            te::Value result = call("resolve_slots", {&first, &second}, &error);
            EXPECT_EQ(error.error, te::CALL_OK);
            // This must stop the test on failure, since asking for the size only makes sense once
            // the result is known to be an array.
            ASSERT_EQ(result.type(), te::TYPE_ARRAY);
            EXPECT_EQ(result.size(), 5);
        }
    }
}

TEST_F(DispatchTest, UnknownMethodIdsAnswerNilWithoutError) {
    // Only the call pointer of this registration is used. The id under test takes the place of the
    // method userdata, so the function is entered as the engine would enter it, but with an id
    // that matches no method.
    const te::RegisteredMethod* version = te::find_class(KORVEL_CLASS)->find_method("version");
    ASSERT_NE(version, nullptr);
    for (uintptr_t id : {uintptr_t{0}, uintptr_t{4}, ~uintptr_t{0}}) {
        te::CallError error = te::sentinel_call_error();
        te::Value result = extension.call_raw(version->call, reinterpret_cast<void*>(id),
                                              instance.binding, {}, &error);
        EXPECT_EQ(result.type(), te::TYPE_NIL) << "method id " << id;
        EXPECT_EQ(error.error, te::CALL_OK);
        EXPECT_EQ(error.argument, te::SENTINEL_ARGUMENT);
    }
}

TEST_F(DispatchTest, GetCatalogIgnoresItsArguments) {
    te::Value plain = call("get_catalog");
    for (const std::vector<te::Value>& args : assorted_arguments()) {
        te::CallError error = te::sentinel_call_error();
        te::Value result = call("get_catalog", pointers(args), &error);
        EXPECT_EQ(error.error, te::CALL_OK);
        EXPECT_EQ(result.snapshot(), plain.snapshot()) << args.size() << " arguments";
    }
}

TEST_F(DispatchTest, EachCatalogIsADeepCopyTheCallerMayChange) {
    te::Value first = call("get_catalog");
    // Taken before the edits, this records the untouched content that later catalogs are compared
    // with.
    const te::Snapshot original = first.snapshot();
    ASSERT_EQ(first.type(), te::TYPE_DICTIONARY);

    // Change the copy at every depth the catalog has.
    first.set("added", te::Value::integer(1));
    // Dictionaries and arrays are shared by reference in Godot, so edits through these handles
    // reach the containers nested inside the first catalog. A shallow copy would leak them into
    // the cache.
    te::Value sockets = first.get("sockets");
    te::Value weapons = first.get("weapons");
    sockets.set("added", te::Value::integer(2));
    weapons.set("added", te::Value::integer(3));
    // The entry just added counts as one, so a size above 1 means there is an original entry too.
    // Dictionaries keep insertion order, which puts that original at position 0.
    if (sockets.size() > 1) {
        te::Value layout = sockets.value_at(0);
        layout.set("chassis_id", te::Value::string("changed"));
        te::Value points = layout.get("main_points");
        points.append(te::Value::nil());
        te::Value point = points.at(0);
        // This is the deepest edit: catalog, sockets, layout, main_points, point.
        point.set_at(0, te::Value::real(99.0));
    }
    if (weapons.size() > 1) {
        weapons.value_at(0).set("name", te::Value::string("changed"));
    }

    te::Value second = call("get_catalog");
    EXPECT_EQ(second.snapshot(), original);
    // The first catalog is still alive here, so its identity cannot have been reused for the
    // second.
    EXPECT_NE(second.container_identity(), first.container_identity());
    te::Value third = call("get_catalog");
    EXPECT_EQ(third.snapshot(), original);
}

TEST_F(DispatchTest, TheCatalogIsBuiltOnceAndEachCallDuplicatesItDeeply) {
    // This call makes sure the catalog exists before the mark, so the log after it holds the work
    // of the second call alone.
    te::Value first = call("get_catalog");
    const std::size_t mark = te::log_mark();
    te::Value second = call("get_catalog");
    // A single call is expected because the engine copies nested containers within it. The count
    // does not show that the copy is deep; the test above does that.
    EXPECT_EQ(te::count_method_calls("duplicate", mark), 1u);
    EXPECT_EQ(te::count_calls("variant_set", mark), 0u) << "no catalog is built on the second call";
    EXPECT_EQ(te::count_calls("variant_construct", mark), 0u);
}

TEST_F(DispatchTest, ACatalogBuiltAfterReinitializationEqualsTheFirst) {
    te::Value before = call("get_catalog");
    // The instance goes before its class is torn down, and a new one is stored in the fixture's
    // member so that later calls do not use the freed one.
    extension.free_instance(instance);
    extension.deinitialize(te::LEVEL_SCENE);
    extension.initialize(te::LEVEL_SCENE);
    instance = extension.create_instance(KORVEL_CLASS);
    te::Value after = call("get_catalog");
    EXPECT_EQ(after.snapshot(), before.snapshot());
}

} // namespace
