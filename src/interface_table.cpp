// The library-wide interface table and the exported entry that fills it.
#include "korvel/engine_interface.h"
#include "korvel/registration.h"

// Filled by the library entry before the engine is given the initialize callback, so the callbacks
// can call through it without testing its slots.
InterfaceTable interface_table;

namespace {

// Pairs the name the engine is asked for with a captureless lambda that casts the generic pointer
// back to the slot's own signature.
struct InterfaceLookup {
    const char* name;
    void (*store)(InterfaceFunction function);
};

// One row per interface function, in lookup order, each storing into its typed slot.
#define KORVEL_INTERFACE_LOOKUP(name, result, parameters)                                          \
    {#name, [](InterfaceFunction function) {                                                       \
         interface_table.name = reinterpret_cast<result(*) parameters>(function);                  \
     }},
const InterfaceLookup interface_lookups[] = {KORVEL_INTERFACE_FUNCTIONS(KORVEL_INTERFACE_LOOKUP)};
#undef KORVEL_INTERFACE_LOOKUP

} // namespace

extern "C" KORVEL_EXPORT EngineBool vehicle_visual_library_init(LookupFunction lookup,
                                                                void* library_token,
                                                                InitializationRecord* record) {
    interface_table.lookup = lookup;
    interface_table.library_token = library_token;
    for (const InterfaceLookup& entry : interface_lookups) {
        InterfaceFunction function = lookup(entry.name);
        entry.store(function);
        // One unresolved name ends the start with 0, before any callback has been written into the
        // record.
        if (function == nullptr) {
            return 0;
        }
    }
    // The scene level requested here must agree with the level that both lifecycle callbacks test
    // for, or they would return without doing their work.
    record->minimum_initialization_level = INITIALIZATION_LEVEL_SCENE;
    record->userdata = nullptr;
    record->initialize = vehicle_visual_initialize;
    record->deinitialize = vehicle_visual_deinitialize;
    return 1;
}
