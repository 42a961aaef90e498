// Self-tests of the lookup, the ClassDB model, the lifecycle harness and the loader, driven through
// the sample extension.
#include "test_engine.h"

#include <cstring>
#include <functional>
#include <set>

// Drives a sample extension and hand-written records against the test engine, and checks what the
// engine recorded: lookups, calls, registered classes, live objects and violations. The entry
// declared here is called through te::Extension, which first lets it fetch its functions, then
// initializes it so that it registers its class, and finally creates instances and calls methods
// on them. That engine state is global to te, so tests that change it inside a loop reset it or
// clear the violations between rounds. Cases that provoke a violation look for its message text
// and then clear it.
uint8_t sample_extension_entry(te::LookupFn lookup, void* token, void* record);

namespace {

using te::CallError;
using te::Value;

// Bound once at namespace scope, so the lambdas in the misuse table can call through it without
// capturing it.
const te::Interface& I = te::iface();

// TEST_F takes the suite name from its fixture class, so these empty types exist to group the
// tests. Harness is also the base of Started further down.
class Lookup : public te::EngineTest {};
class ClassDb : public te::EngineTest {};
class Harness : public te::EngineTest {};

// ---------------------------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------------------------

TEST_F(Lookup, AnswersTheTwentyFunctionsByNameAndNullOtherwise) {
    const auto& names = te::interface_function_names();
    ASSERT_EQ(names.size(), 20u);
    // Two names answered with the same function would collapse into one entry and leave the set
    // short of twenty. A null would still count as an entry, hence the separate null check in the
    // loop.
    std::set<te::GenericFn> distinct;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        te::GenericFn f = te::lookup(name.c_str());
        EXPECT_NE(f, nullptr);
        distinct.insert(f);
    }
    EXPECT_EQ(distinct.size(), 20u);
    EXPECT_EQ(te::lookup("variant_new_nil"), reinterpret_cast<te::GenericFn>(I.variant_new_nil));
    // Near misses of real names: empty, a name cut short, other endings and another letter case.
    // The match therefore has to be exact, not by prefix and not case-blind.
    for (const char* unknown : {"", "variant_new", "classdb_register_extension_class3",
                                "classdb_construct_object", "VARIANT_NEW_NIL"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(te::lookup(unknown), nullptr);
    }
    EXPECT_EQ(te::lookup_count(), 26); // twenty, the second variant_new_nil, five unknown
    // The list keeps request order and includes names that were answered with null. The first loop
    // walks the interface list, so this also pins variant_new_nil as that list's first name.
    EXPECT_EQ(te::lookup_names().front(), "variant_new_nil");
    EXPECT_EQ(te::lookup_names().back(), "VARIANT_NEW_NIL");
}

TEST_F(Lookup, RefusesTheKthLookupOnly) {
    const auto& names = te::interface_function_names();
    for (int64_t k : {1, 12, 20}) {
        SCOPED_TRACE(k);
        te::reset();
        te::refuse_lookup(k);
        for (std::size_t n = 0; n < names.size(); ++n) {
            // k counts from 1 and n from 0. With k = 12 the lookup at n = 11 must give null while
            // n = 12 and later succeed again, so a refusal hits one lookup and does not stick.
            const bool refused = static_cast<int64_t>(n) + 1 == k;
            EXPECT_EQ(te::lookup(names[n].c_str()) == nullptr, refused) << names[n];
        }
    }
}

TEST_F(Lookup, EntryStopsAtTheRefusedLookupAndLeavesTheRecord) {
    // One row per run of the entry: which lookup to refuse, what the entry must return, and how
    // many lookups it may have made by then.
    struct Case {
        int64_t refuse;
        uint8_t result;
        int64_t lookups;
    };
    std::vector<Case> cases;
    const auto row = [&cases](int64_t refuse, uint8_t result, int64_t lookups) {
        cases.push_back(Case{refuse, result, lookups});
    };
    row(1, 0, 1);
    row(12, 0, 12);
    row(20, 0, 20);
    // Zero refuses nothing, as lookups count from 1, so this is the successful run with all twenty
    // lookups.
    row(0, 1, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refuse);
        // The reset restarts the lookup count. Without it the second row would refuse relative to
        // lookups left over from the first, and lookup_count() would add up across rows.
        te::reset();
        te::refuse_lookup(c.refuse);
        te::Extension ext(&sample_extension_entry);
        EXPECT_EQ(ext.call_entry(), c.result);
        EXPECT_EQ(te::lookup_count(), c.lookups);
        // The entry may fill the record only once every lookup has succeeded; on failure the
        // caller must find it as it was.
        EXPECT_EQ(ext.record_untouched(), c.result == 0);
        if (c.result == 1) {
            EXPECT_EQ(ext.minimum_level(), te::LEVEL_SCENE);
            EXPECT_EQ(ext.userdata(), nullptr);
            EXPECT_NE(ext.initialize_callback(), nullptr);
            EXPECT_NE(ext.deinitialize_callback(), nullptr);
            // Compares order as well as content: the entry has to ask for the functions in the
            // order of the interface list, so reordering its lookups fails here.
            EXPECT_EQ(te::lookup_names(), te::interface_function_names());
        }
        // Lookups are not part of the call log. It stays empty even after the successful run, so
        // the entry may fetch functions but not call them yet.
        EXPECT_TRUE(te::call_log().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Registration through the sample extension
// ---------------------------------------------------------------------------------------------

TEST_F(ClassDb, InitializationAtOtherLevelsMakesNoEngineCall) {
    te::Extension ext(&sample_extension_entry);
    ASSERT_EQ(ext.call_entry(), 1);
    // Scene is the level left out, being the one the entry reports as its minimum. The extension
    // has to ignore the others in both directions, including a deinitialize with nothing
    // registered before it.
    for (int32_t level : {te::LEVEL_CORE, te::LEVEL_SERVERS, te::LEVEL_EDITOR}) {
        ext.initialize(level);
        ext.deinitialize(level);
    }
    EXPECT_TRUE(te::call_log().empty());
    EXPECT_TRUE(te::registered_classes().empty());
}

TEST_F(ClassDb, RegistrationIsReadFromTheRecords) {
    te::Extension ext(&sample_extension_entry);
    ext.startup();
    ASSERT_EQ(te::registered_classes(), (std::vector<std::string>{"SampleNative"}));
    EXPECT_EQ(te::count_calls("classdb_register_extension_class4"), 1u);
    EXPECT_EQ(te::count_calls("classdb_register_extension_class_method"), 5u);
    const te::RegisteredClass* c = te::find_class("SampleNative");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->parent, "RefCounted");
    EXPECT_EQ((std::vector<int>{c->is_virtual, c->is_abstract, c->is_exposed, c->is_runtime}),
              (std::vector<int>{0, 0, 1, 1}));
    EXPECT_NE(c->create_instance, nullptr);
    EXPECT_NE(c->free_instance, nullptr);
    // Starts at 8 because the first bytes hold the four flags. Offsets 104 and 112 are the create
    // and free functions checked above; every other pointer-sized field, the class userdata at 152
    // among them, must be zero.
    for (std::size_t offset = 8; offset < te::CLASS_RECORD_SIZE; offset += 8) {
        if (offset != 104 && offset != 112) {
            EXPECT_EQ(c->pointer_field(offset), 0u) << "offset " << offset;
        }
    }
    const std::vector<std::string> names = {"argument_count", "first_argument", "keep_result",
                                            "drop_result", "read_past"};
    ASSERT_EQ(c->methods.size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        const te::RegisteredMethod& m = c->methods[k];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.name, names[k]);
        // The userdata is a plain number used as method id, not an address: argument_count is 1
        // and read_past is 5. Reordering the registrations changes the ids and breaks this check.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.userdata), k + 1);
        EXPECT_EQ(m.flags, 17u);
        EXPECT_EQ(m.has_return, 1);
        ASSERT_TRUE(m.has_return_info);
        EXPECT_EQ(m.return_info.name, "");
        EXPECT_EQ(m.return_info.hint_string, "");
        EXPECT_EQ(m.argument_count, 0u);
        // All five methods share one call function, which can tell them apart only by the userdata
        // id.
        EXPECT_EQ(m.call, c->methods[0].call);
    }
    EXPECT_EQ(c->methods[0].return_info.type, te::TYPE_INT);
    // Everything the extension made for the registration is gone again.
    EXPECT_EQ(te::live_string_names() + te::live_strings(), 0u);
    ext.shutdown();
    EXPECT_TRUE(te::registered_classes().empty());
    EXPECT_EQ(te::class_unregistrations(), 1);
}

// Records written field by field at distinct values, to prove every offset is read where the
// interface puts it.
TEST_F(ClassDb, EveryRecordFieldIsReadAtItsOffset) {
    te::NativeString cls("Probe", true);
    te::NativeString parent("Object", true);
    alignas(8) unsigned char record[te::CLASS_RECORD_SIZE] = {};
    for (std::size_t offset = 8; offset < te::CLASS_RECORD_SIZE; offset += 8) {
        // Each slot holds a value derived from its own offset, so a read from the wrong place
        // shows up: offset 104 is 0x68 and must come back as 0x1068. These are not real addresses,
        // so nothing here may create an instance of Probe or call its method.
        const uint64_t v = 0x1000 + offset;
        std::memcpy(record + offset, &v, 8);
    }
    // The pattern 1,0,1,0 complements the sample's 0,0,1,1. Across both tests virtual reads 0 then
    // 1, abstract 0 then 0, exposed 1 then 1 and runtime 1 then 0, four different pairs, so
    // swapping any two flags fails one of the tests.
    record[0] = 1;
    record[1] = 0;
    record[2] = 1;
    record[3] = 0;
    I.classdb_register_extension_class4(te::library_token(), cls.ptr(), parent.ptr(), record);
    const te::RegisteredClass* c = te::find_class("Probe");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((std::vector<int>{c->is_virtual, c->is_abstract, c->is_exposed, c->is_runtime}),
              (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->create_instance), 0x1000u + 104);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->free_instance), 0x1000u + 112);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->class_userdata), 0x1000u + 152);
    EXPECT_EQ(c->pointer_field(8), 0x1000u + 8);

    te::NativeString method_name("probe", true);
    te::NativeString arg_name("amount", true);
    te::NativeString ret_class("RefCounted", true);
    te::NativeString hint("0,10", false);
    const Value default_value = Value::integer(4);
    const void* defaults[] = {default_value.ptr()};
    const auto put32 = [](unsigned char* base, std::size_t offset, int32_t v) {
        std::memcpy(base + offset, &v, 4);
    };
    // Stores the pointer itself, not what it points to, hence the address of p. Copying bytes also
    // avoids writing through a pointer of another type into a char buffer.
    const auto putp = [](unsigned char* base, std::size_t offset, const void* p) {
        std::memcpy(base + offset, &p, sizeof p);
    };
    // Property layout as the checks below read it back: type at 0, name at 8, class name at 16,
    // hint at 24, hint string at 32, usage at 40.
    alignas(8) unsigned char ret[te::PROPERTY_RECORD_SIZE] = {};
    put32(ret, 0, te::TYPE_OBJECT);
    putp(ret, 8, method_name.ptr());
    putp(ret, 16, ret_class.ptr());
    put32(ret, 24, 17);
    putp(ret, 32, hint.ptr());
    put32(ret, 40, 6);
    // Two property records back to back. They differ in type and usage, so checking the second one
    // (usage 2 + 1 = 3) proves that the reader steps by the full record size.
    alignas(8) unsigned char args[2 * te::PROPERTY_RECORD_SIZE] = {};
    for (int k = 0; k < 2; ++k) {
        unsigned char* a = args + k * te::PROPERTY_RECORD_SIZE;
        put32(a, 0, k == 0 ? te::TYPE_INT : te::TYPE_STRING);
        putp(a, 8, arg_name.ptr());
        putp(a, 16, arg_name.ptr());
        putp(a, 32, hint.ptr());
        put32(a, 40, 2 + k);
    }
    alignas(8) unsigned char method[te::METHOD_RECORD_SIZE] = {};
    putp(method, 0, method_name.ptr());
    putp(method, 8, reinterpret_cast<const void*>(uintptr_t{0x88}));
    putp(method, 16, reinterpret_cast<const void*>(uintptr_t{0x1616}));
    putp(method, 24, reinterpret_cast<const void*>(uintptr_t{0x2424}));
    put32(method, 32, 5);
    method[36] = 1;
    putp(method, 40, ret);
    put32(method, 48, 3);
    put32(method, 52, 2);
    putp(method, 56, args);
    putp(method, 64, reinterpret_cast<const void*>(uintptr_t{0x6464}));
    put32(method, 72, 1);
    putp(method, 80, defaults);
    I.classdb_register_extension_class_method(te::library_token(), cls.ptr(), method);
    ASSERT_EQ(c->methods.size(), 1u);
    // Taken after the registration, as the method list grows during it. c was fetched before, so
    // the class entry itself has to stay in place while methods are added.
    const te::RegisteredMethod& m = c->methods[0];
    EXPECT_EQ(m.name, "probe");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.userdata), 0x88u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.call), 0x1616u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.ptrcall), 0x2424u);
    EXPECT_EQ(m.flags, 5u);
    EXPECT_EQ(m.has_return, 1);
    EXPECT_EQ(m.return_info.type, te::TYPE_OBJECT);
    EXPECT_EQ(m.return_info.name, "probe");
    EXPECT_EQ(m.return_info.class_name, "RefCounted");
    EXPECT_EQ(m.return_info.hint, 17);
    EXPECT_EQ(m.return_info.hint_string, "0,10");
    EXPECT_EQ(m.return_info.usage, 6);
    EXPECT_EQ(m.return_metadata, 3);
    EXPECT_EQ(m.argument_count, 2u);
    ASSERT_EQ(m.arguments.size(), 2u);
    EXPECT_EQ(m.arguments[1].type, te::TYPE_STRING);
    EXPECT_EQ(m.arguments[1].usage, 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.argument_metadata), 0x6464u);
    EXPECT_EQ(m.default_argument_count, 1u);
    // Compares the address of the array, not its contents: the registered method refers to the
    // caller's defaults, which must outlive its use.
    EXPECT_EQ(m.default_arguments, static_cast<const void*>(defaults));
    EXPECT_TRUE(te::violations().empty()) << ::testing::PrintToString(te::violations());
    I.classdb_unregister_extension_class(te::library_token(), cls.ptr());
}

TEST_F(ClassDb, CatchesMisuse) {
    struct Case {
        const char* what;
        // Commits capture locals by reference and run in the loop at the end, so all records and
        // names they use must be declared before the table and live as long as it does.
        std::function<void()> commit;
        const char* message;
    };
    te::NativeString cls("Probe", true);
    te::NativeString other("Unknown", true);
    te::NativeString parent("RefCounted", true);
    alignas(8) unsigned char record[te::CLASS_RECORD_SIZE] = {};
    // Apart from the name, this record stays zero, so it has no call function and no return info.
    // The method cases below rely on that.
    alignas(8) unsigned char method[te::METHOD_RECORD_SIZE] = {};
    void* method_name = cls.ptr();
    std::memcpy(method, &method_name, sizeof method_name);
    unsigned char wrong_token = 0;
    const auto register_probe = [&] {
        I.classdb_register_extension_class4(te::library_token(), cls.ptr(), parent.ptr(), record);
    };
    const auto unregister_probe = [&] {
        I.classdb_unregister_extension_class(te::library_token(), cls.ptr());
    };
    std::vector<Case> cases;
    const auto row = [&cases](const char* what, std::function<void()> commit, const char* message) {
        cases.push_back(Case{what, std::move(commit), message});
    };
    row(
        "foreign library token",
        [&] {
            I.classdb_register_extension_class4(&wrong_token, cls.ptr(), parent.ptr(), record);
            // Cleans up whether or not the engine accepted the class, so that the next case starts
            // without Probe. A further complaint from this call does no harm, as the loop only
            // asks for at least one violation with the expected text.
            unregister_probe();
        },
        "is not the one handed to the entry");
    row(
        "class registered twice",
        [&] {
            register_probe();
            register_probe();
            unregister_probe();
        },
        "is already registered");
    row(
        "unknown parent",
        [&] {
            I.classdb_register_extension_class4(te::library_token(), cls.ptr(), other.ptr(),
                                                record);
            unregister_probe();
        },
        "parent class \"Unknown\" is unknown");
    row(
        "method on an unregistered class",
        [&] {
            I.classdb_register_extension_class_method(te::library_token(), other.ptr(), method);
        },
        "class \"Unknown\" is not registered");
    row(
        "method without call function",
        [&] {
            register_probe();
            I.classdb_register_extension_class_method(te::library_token(), cls.ptr(), method);
            unregister_probe();
        },
        "has no call function");
    row(
        "return value declared without info",
        [&] {
            register_probe();
            // Sets the has-return flag while the info pointer at offset 40 stays null. The record
            // is shared between cases, so the flag has to go back to zero afterwards. The call
            // function is missing here too, and the return-value complaint must appear all the
            // same.
            method[36] = 1;
            I.classdb_register_extension_class_method(te::library_token(), cls.ptr(), method);
            method[36] = 0;
            unregister_probe();
        },
        "declares a return value but no return-value info");
    row(
        "unregistering an unknown class",
        [&] { I.classdb_unregister_extension_class(te::library_token(), other.ptr()); },
        "is not registered");
    row(
        "instance set on something that is no object",
        [&] {
            register_probe();
            int not_an_object = 0;
            I.object_set_instance(&not_an_object, cls.ptr(), nullptr);
            unregister_probe();
        },
        "is not a live object");
    row(
        "instance bound under an unregistered class",
        [&] {
            void* object = I.classdb_construct_object2(parent.ptr());
            I.object_set_instance(object, other.ptr(), nullptr);
        },
        "is not a registered extension class");
    row(
        "object of an unknown class", [&] { I.classdb_construct_object2(other.ptr()); },
        "no engine class named \"Unknown\"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before the commit so that only this case can satisfy the check, and again after
        // it so that the provoked violations do not outlive the case.
        te::clear_violations();
        c.commit();
        EXPECT_GE(te::count_violations(c.message), 1u)
            << ::testing::PrintToString(te::violations());
        te::clear_violations();
    }
    te::reset(); // drops the objects made above
}

// ---------------------------------------------------------------------------------------------
// Instances and method calls
// ---------------------------------------------------------------------------------------------

class Started : public Harness {
  protected:
    // The base fixture goes first, so the extension registers its class with an engine that is
    // already set up. TearDown mirrors this and shuts the extension down before the base cleans
    // up.
    void SetUp() override {
        Harness::SetUp();
        ext.startup();
    }
    void TearDown() override {
        ext.shutdown();
        Harness::TearDown();
    }
    te::Extension ext{&sample_extension_entry};
};

TEST_F(Started, InstancesAreBoundObjects) {
    te::Instance instance = ext.create_instance("SampleNative");
    ASSERT_NE(instance.object, nullptr);
    EXPECT_TRUE(te::is_live_object(instance.object));
    // The object is built as the engine class the extension derives from; the extension's own
    // class name is recorded separately, by binding the instance.
    EXPECT_EQ(te::object_class(instance.object), "RefCounted");
    EXPECT_EQ(te::object_instance_class(instance.object), "SampleNative");
    ASSERT_NE(instance.binding, nullptr);
    void* bound_object = nullptr;
    // Reads the start of the extension's instance data without knowing its type. The sample must
    // therefore keep its object pointer as the first member.
    std::memcpy(&bound_object, instance.binding, sizeof bound_object);
    EXPECT_EQ(bound_object, instance.object);
    EXPECT_EQ(te::live_objects(), 1u);
    ext.free_instance(instance);
    EXPECT_EQ(te::live_objects(), 0u);
    // Constructions are a running total, unlike live_objects(), so freeing the instance does not
    // lower it.
    EXPECT_EQ(te::object_constructions(), 1);
}

TEST_F(Started, KthObjectConstructionIsRefused) {
    te::refuse_object(2);
    te::Instance first = ext.create_instance("SampleNative");
    EXPECT_NE(first.object, nullptr);
    te::Instance second = ext.create_instance("SampleNative");
    EXPECT_EQ(second.object, nullptr);
    // The refused construction makes the second creation fail with exactly one violation; it is
    // expected, so it is cleared before going on.
    EXPECT_EQ(te::count_violations("which is no live engine object"), 1u)
        << ::testing::PrintToString(te::violations());
    te::clear_violations();
    te::Instance third = ext.create_instance("SampleNative");
    EXPECT_NE(third.object, nullptr);
    // The refused attempt counts too: first, refused second, third. Only the first and third have
    // an object to free.
    EXPECT_EQ(te::object_constructions(), 3);
    ext.free_instance(first);
    ext.free_instance(third);
}

TEST_F(Started, CallsHandTheArgumentsAndTakeTheResult) {
    te::Instance instance = ext.create_instance("SampleNative");
    const Value a = Value::dictionary({
        {"k", Value::array()}
    });
    const Value b = Value::integer(2);
    const Value c = Value::nil();
    for (std::size_t argc = 0; argc <= 3; ++argc) {
        SCOPED_TRACE(argc);
        std::vector<const Value*> args = {&a, &b, &c};
        // Cuts the list to its first argc entries: argc = 2 leaves a and b, and argc = 0 passes no
        // arguments at all.
        args.resize(argc);
        CallError error = te::sentinel_call_error();
        Value result = ext.call(instance, "argument_count", args, &error);
        EXPECT_EQ(result.as_int(), static_cast<int64_t>(argc));
        EXPECT_EQ(error.error, te::CALL_OK);
        // Both fields must still hold the values set before the call, so a successful call has to
        // leave the error details alone.
        EXPECT_EQ(error.argument, te::SENTINEL_ARGUMENT);
        EXPECT_EQ(error.expected, te::SENTINEL_EXPECTED);
    }
    Value first = ext.call(instance, "first_argument", {&a});
    // Same identity means that the result shares the dictionary passed in; an equal but rebuilt
    // one would fail.
    EXPECT_EQ(first.container_identity(), a.container_identity());
    EXPECT_TRUE(ext.call(instance, "first_argument").type() == te::TYPE_NIL);
    // Unknown ids go through the same call function.
    const te::RegisteredMethod* m = te::find_class("SampleNative")->find_method("first_argument");
    // Registered ids run from 1 to 5, so 0 and 9 fall on either side. Passing them by hand as
    // userdata reaches the shared call function without a name lookup, and it must answer nil
    // without an error.
    for (uintptr_t id : {uintptr_t{0}, uintptr_t{9}}) {
        CallError error = te::sentinel_call_error();
        Value r =
            ext.call_raw(m->call, reinterpret_cast<void*>(id), instance.binding, {&a}, &error);
        EXPECT_EQ(r.type(), te::TYPE_NIL);
        EXPECT_EQ(error.error, te::CALL_OK);
    }
    EXPECT_TRUE(te::violations().empty()) << ::testing::PrintToString(te::violations());
    ext.free_instance(instance);
}

TEST_F(Started, CatchesCallFunctionsThatMishandleTheResultOrArguments) {
    te::Instance instance = ext.create_instance("SampleNative");
    struct Case {
        const char* method;
        const char* message;
    };
    std::vector<Case> cases;
    const auto row = [&cases](const char* method, const char* message) {
        cases.push_back(Case{method, message});
    };
    // These sample methods break the calling rules on purpose. Each row pairs one with the text of
    // the violation it has to cause.
    row("keep_result", "variant_new_copy: destination Variant storage");
    row("drop_result", "left the engine's result value destroyed");
    row("read_past", "variant_get_type: value");
    const Value arg = Value::integer(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        te::clear_violations();
        Value result = ext.call(instance, c.method, {&arg});
        // Even when the method destroyed the result storage, the caller must get back a usable
        // Value.
        EXPECT_TRUE(result.alive());
        EXPECT_GE(te::count_violations(c.message), 1u)
            << ::testing::PrintToString(te::violations());
    }
    te::clear_violations();
    ext.free_instance(instance);
}

// ---------------------------------------------------------------------------------------------
// Loader
// ---------------------------------------------------------------------------------------------

TEST_F(Harness, LoadsABuiltLibraryAndDrivesIt) {
    te::EntryFn entry = te::load_entry_from_library(SAMPLE_MODULE_PATH);
    ASSERT_NE(entry, nullptr);
    // The sample entry is also linked into the test itself. A different address proves that this
    // one came from the library, not from the linked copy.
    EXPECT_NE(entry, &sample_extension_entry);
    {
        // The inner scope destroys the Extension before the libraries are unloaded, since its
        // entry and callbacks are code inside the library.
        te::Extension ext(entry);
        ext.startup();
        ASSERT_NE(te::find_class("SampleNative"), nullptr);
        te::Instance instance = ext.create_instance("SampleNative");
        const Value a = Value::string("x");
        // The same value passed twice still counts as two arguments.
        Value r = ext.call(instance, "argument_count", {&a, &a});
        EXPECT_EQ(r.as_int(), 2);
        ext.free_instance(instance);
        ext.shutdown();
    }
    te::unload_all_libraries();
}

TEST_F(Harness, ReportsLibrariesThatCannotBeLoaded) {
    te::LoadedLibrary missing = te::load_library("no_such_library_for_the_test_engine.so");
    EXPECT_EQ(missing.handle, nullptr);
    EXPECT_EQ(missing.entry, nullptr);
    EXPECT_FALSE(missing.error.empty());
    // Here the file loads but the symbol is absent. The handle must be null as well, so a failed
    // load leaves the caller nothing to release, and the reason is in the error text.
    te::LoadedLibrary no_symbol = te::load_library(SAMPLE_MODULE_PATH, "no_such_symbol");
    EXPECT_EQ(no_symbol.handle, nullptr);
    EXPECT_FALSE(no_symbol.error.empty());
}

} // namespace
