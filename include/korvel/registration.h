// The callbacks the engine calls for initialization, deinitialization and instances, and the
// method call function behind VehicleVisualNative's three methods.
#pragma once

#include "korvel/engine_interface.h"

#include <cstdint>

// Method userdata: which of the three methods the engine is calling.
enum MethodId : uintptr_t {
    METHOD_GET_CATALOG = 1,
    METHOD_RESOLVE_SLOTS = 2,
    METHOD_VERSION = 3,
};

// Heap record bound to each VehicleVisualNative object: the address of that object.
struct InstanceBinding {
    void* object;
};

void vehicle_visual_initialize(void* userdata, int32_t level);
void vehicle_visual_deinitialize(void* userdata, int32_t level);
void* vehicle_visual_create_instance(void* class_userdata, EngineBool notify_postinitialize);
void vehicle_visual_free_instance(void* class_userdata, void* instance);
void vehicle_visual_call(void* method_userdata, void* instance, const void* const* arguments,
                         int64_t argument_count, void* result, CallErrorRecord* error);
