// Class registration, unregistration and the instance lifecycle, as the engine sees them.
#include "korvel/catalog.h"
#include "korvel/registration.h"
#include "korvel_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using RegistrationTest = EnteredKorvelTest;

// Checks the engine calls korvel makes when its class is registered, used and taken down again.
// The fixture has already run the entry and emptied the call log, but it does not initialize any
// level, so each test does that itself. Tests that create an object free it before they
// deinitialize the scene level. Two sources of evidence are combined: the test engine's log and
// records, and korvel's own catalog_cache, which outlives single objects and is emptied on
// deinitialization.
TEST_F(RegistrationTest, LevelsOtherThanSceneMakeNoEngineCall) {
    for (int32_t level : {te::LEVEL_CORE, te::LEVEL_SERVERS, te::LEVEL_EDITOR}) {
        extension.initialize(level);
        extension.deinitialize(level);
    }
    // The log was cleared after the entry, so an empty log covers both directions of all three
    // levels.
    EXPECT_TRUE(te::call_log().empty());
    EXPECT_TRUE(te::registered_classes().empty());
}

TEST_F(RegistrationTest, SceneLevelRegistersTheClassThenItsThreeMethods) {
    extension.initialize(te::LEVEL_SCENE);
    EXPECT_EQ(te::class_registrations(), 1);
    EXPECT_EQ(te::count_calls("classdb_register_extension_class4"), 1u);
    EXPECT_EQ(te::count_calls("classdb_register_extension_class_method"), 3u);
    EXPECT_EQ(te::registered_classes(), std::vector<std::string>{KORVEL_CLASS});

    // The class record stays readable only while the class is registered, so all checks on it come
    // before the deinitialization at the end.
    const te::RegisteredClass* cls = te::find_class(KORVEL_CLASS);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->parent, "RefCounted");
    EXPECT_EQ(cls->is_virtual, 0);
    EXPECT_EQ(cls->is_abstract, 0);
    EXPECT_EQ(cls->is_exposed, 1);
    EXPECT_EQ(cls->is_runtime, 1);
    // The function pointers are cast to void pointers so that they are compared as plain
    // addresses.
    EXPECT_EQ(reinterpret_cast<void*>(cls->create_instance),
              reinterpret_cast<void*>(&vehicle_visual_create_instance));
    EXPECT_EQ(reinterpret_cast<void*>(cls->free_instance),
              reinterpret_cast<void*>(&vehicle_visual_free_instance));
    // Walks the record's pointer-sized fields after the flags. Offsets 104 and 112 hold the create
    // and free functions checked above; the others must be null, so the class supplies no other
    // callbacks or data.
    for (std::size_t offset = 8; offset < te::CLASS_RECORD_SIZE; offset += 8) {
        if (offset != 104 && offset != 112) {
            EXPECT_EQ(cls->pointer_field(offset), 0u) << "creation record field at " << offset;
        }
    }
    // The four one-byte flags fill offsets 0 to 3, and the first pointer field starts at 8, which
    // leaves bytes 4 to 7 as padding.
    for (std::size_t offset = 4; offset < 8; ++offset) {
        EXPECT_EQ(cls->raw[offset], 0) << "padding after the flags at " << offset;
    }

    struct Expected {
        const char* name;
        uintptr_t id;
        int32_t return_type;
    };
    // The id travels as the method's userdata, an integer stored in a pointer. All three methods
    // share vehicle_visual_call, so the id is what tells them apart. The table's order is also the
    // required registration order.
    const Expected expected[] = {
        {"get_catalog",   1, te::TYPE_DICTIONARY},
        {"resolve_slots", 2, te::TYPE_ARRAY     },
        {"version",       3, te::TYPE_INT       },
    };
    // An ASSERT, because the loop below indexes three entries without a further bounds check.
    ASSERT_EQ(cls->methods.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const te::RegisteredMethod& method = cls->methods[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(method.name, expected[i].name);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(method.userdata), expected[i].id);
        EXPECT_EQ(reinterpret_cast<void*>(method.call),
                  reinterpret_cast<void*>(&vehicle_visual_call));
        // No ptrcall is offered, so calls go through the Variant-based call function.
        EXPECT_EQ(method.ptrcall, nullptr);
        EXPECT_EQ(method.flags, te::METHOD_FLAG_NORMAL | te::METHOD_FLAG_VARARG);
        // The combination is pinned as a number too: 1 for normal plus 16 for vararg gives 17.
        EXPECT_EQ(method.flags, 17u);
        EXPECT_EQ(method.has_return, 1);
        ASSERT_TRUE(method.has_return_info);
        EXPECT_EQ(method.return_info.type, expected[i].return_type);
        EXPECT_EQ(method.return_info.name, "");
        EXPECT_EQ(method.return_info.class_name, "");
        EXPECT_EQ(method.return_info.hint, 0);
        EXPECT_EQ(method.return_info.hint_string, "");
        EXPECT_EQ(method.return_info.usage, 0);
        EXPECT_EQ(method.return_metadata, 0);
        // Registration declares no arguments, so the argument count has to be checked when a
        // method is called.
        EXPECT_EQ(method.argument_count, 0u);
        EXPECT_EQ(method.argument_info, nullptr);
        EXPECT_EQ(method.argument_metadata, nullptr);
        EXPECT_EQ(method.default_argument_count, 0u);
        EXPECT_EQ(method.default_arguments, nullptr);
    }
    // Every name and String handed to the registrations is released again.
    EXPECT_EQ(te::live_string_names(), 0u);
    EXPECT_EQ(te::live_strings(), 0u);
    extension.deinitialize(te::LEVEL_SCENE);
}

TEST_F(RegistrationTest, DeinitializationBeforeAnyCatalogOnlyUnregisters) {
    extension.initialize(te::LEVEL_SCENE);
    // Marks the log's current end, so the count below leaves out calls made during initialization.
    const std::size_t mark = te::log_mark();
    extension.deinitialize(te::LEVEL_SCENE);
    EXPECT_EQ(te::count_calls("variant_destroy", mark), 0u);
    EXPECT_EQ(te::class_unregistrations(), 1);
    EXPECT_TRUE(te::registered_classes().empty());
    // No catalog was requested, so the cache was never filled and there is nothing to destroy.
    EXPECT_EQ(catalog_cache.built, nullptr);
}

TEST_F(RegistrationTest, DeinitializationDestroysTheCachedCatalogBeforeUnregistering) {
    extension.initialize(te::LEVEL_SCENE);
    te::Instance instance = extension.create_instance(KORVEL_CLASS);
    // The returned value is dropped at once, yet the cache keeps its own catalog, which also
    // survives the release of the object below.
    extension.call(instance, "get_catalog");
    extension.free_instance(instance);
    // The pointer doubles as the filled flag: it points at the cache's own storage when a catalog
    // exists and is null otherwise.
    ASSERT_EQ(catalog_cache.built, &catalog_cache.storage);
    ASSERT_TRUE(te::is_live_variant(&catalog_cache.storage));

    const std::size_t mark = te::log_mark();
    extension.deinitialize(te::LEVEL_SCENE);
    EXPECT_EQ(catalog_cache.built, nullptr);
    EXPECT_FALSE(te::is_live_variant(&catalog_cache.storage));
    // The whole order is fixed: the cached catalog goes first, then a name is made for the class,
    // the class is unregistered, and the name's destructor is fetched and run.
    EXPECT_EQ(te::call_sequence(mark),
              (std::vector<std::string>{"variant_destroy", "string_name_new_with_utf8_chars",
                                        "classdb_unregister_extension_class",
                                        "variant_get_ptr_destructor", "ptr_destructor"}));
    EXPECT_EQ(te::live_variants(), 0u);
}

TEST_F(RegistrationTest, AnInstanceIsARefCountedObjectBoundToAnEightByteBinding) {
    extension.initialize(te::LEVEL_SCENE);
    // Drops the registration calls from the log, so that the count of object_set_instance belongs
    // to this one creation.
    te::clear_call_log();
    te::Instance instance = extension.create_instance(KORVEL_CLASS);
    ASSERT_NE(instance.object, nullptr);
    EXPECT_EQ(te::object_constructions(), 1);
    // The engine object is built as the parent class, and attaching the instance is what makes it
    // a korvel object.
    EXPECT_EQ(te::object_class(instance.object), "RefCounted");
    EXPECT_EQ(te::object_instance_class(instance.object), KORVEL_CLASS);
    ASSERT_NE(instance.binding, nullptr);
    void* bound_object;
    // Copies the binding's bytes into a pointer, so the test needs no type for the binding.
    std::memcpy(&bound_object, instance.binding, sizeof bound_object);
    EXPECT_EQ(bound_object, instance.object) << "the binding holds its object's address";
    EXPECT_EQ(te::count_calls("object_set_instance"), 1u);
    EXPECT_EQ(te::live_string_names(), 0u);
    extension.free_instance(instance);
    extension.deinitialize(te::LEVEL_SCENE);
}

TEST_F(RegistrationTest, AnObjectTheEngineCannotMakeGivesNoInstanceAndLeavesNothing) {
    extension.initialize(te::LEVEL_SCENE);
    te::refuse_object(1);
    EXPECT_EQ(vehicle_visual_create_instance(nullptr, 1), nullptr);
    // With no object to attach to, creation must stop before the binding step.
    EXPECT_EQ(te::count_calls("object_set_instance"), 0u);
    EXPECT_EQ(te::live_objects(), 0u);
    EXPECT_EQ(te::live_string_names(), 0u);
    // The next object is made normally.
    te::Instance instance = extension.create_instance(KORVEL_CLASS);
    EXPECT_NE(instance.object, nullptr);
    extension.free_instance(instance);
    extension.deinitialize(te::LEVEL_SCENE);
}

TEST_F(RegistrationTest, InitializeAgainAfterDeinitializeRegistersAgain) {
    extension.initialize(te::LEVEL_SCENE);
    extension.deinitialize(te::LEVEL_SCENE);
    extension.initialize(te::LEVEL_SCENE);
    // The count adds up over both initializations, while the registry holds the class just once
    // with a fresh set of three methods.
    EXPECT_EQ(te::class_registrations(), 2);
    ASSERT_NE(te::find_class(KORVEL_CLASS), nullptr);
    EXPECT_EQ(te::find_class(KORVEL_CLASS)->methods.size(), 3u);
    extension.deinitialize(te::LEVEL_SCENE);
}

} // namespace
