// Fixture for tests that drive korvel as the engine does: entry, level-2 initialization, one
// VehicleVisualNative object, method calls, then release and deinitialization.
//
// Built with KORVEL_LIBRARY_PATH, the fixture loads the built shared library by name and resolves
// its entry as the engine does; without it, korvel is linked into the test.
#pragma once

#include "engine/test_engine.h"

#include <vector>

#if !defined(KORVEL_LIBRARY_PATH)
#include "korvel/engine_interface.h"
#endif

inline te::EntryFn korvel_entry() {
#if defined(KORVEL_LIBRARY_PATH)
    static te::EntryFn entry = te::load_entry_from_library(KORVEL_LIBRARY_PATH);
    return entry;
#else
    return reinterpret_cast<te::EntryFn>(&vehicle_visual_library_init);
#endif
}

// A test-owned handle on the value in `storage` (a container is shared, not copied).
inline te::Value view_of(const void* storage) {
    auto* slot = new te::VariantStorage{};
    te::iface().variant_new_copy(slot, storage);
    return te::Value::adopt(slot);
}

constexpr const char* KORVEL_CLASS = "VehicleVisualNative";

// Fixture for tests that need korvel's entry to have run (its interface table filled); the call
// log starts empty after the entry.
class EnteredKorvelTest : public te::EngineTest {
  protected:
    te::Extension extension{korvel_entry()};

    void SetUp() override {
        te::EngineTest::SetUp();
        ASSERT_NE(korvel_entry(), nullptr) << "korvel's entry could not be resolved";
        ASSERT_EQ(extension.call_entry(), 1);
        te::clear_call_log();
    }
};

class KorvelTest : public EnteredKorvelTest {
  protected:
    te::Instance instance;

    void SetUp() override {
        EnteredKorvelTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        extension.initialize(te::LEVEL_SCENE);
        instance = extension.create_instance(KORVEL_CLASS);
        ASSERT_NE(instance.object, nullptr);
    }

    void TearDown() override {
        if (instance.object != nullptr) {
            extension.free_instance(instance);
        }
        extension.deinitialize(te::LEVEL_SCENE);
        te::EngineTest::TearDown();
    }

    te::Value call(const char* method, const std::vector<const te::Value*>& args = {},
                   te::CallError* error = nullptr) {
        return extension.call(instance, method, args, error);
    }
};
