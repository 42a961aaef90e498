// Registration of VehicleVisualNative with the engine, and the lifecycle of its instances.
#include "korvel/registration.h"
#include "korvel/catalog.h"
#include "korvel/values.h"

#include <cstring>
#include <new>

namespace {

// Registration, unregistration and instance binding all look the class up by this text, so they
// have to share one constant.
constexpr const char* CLASS_NAME = "VehicleVisualNative";
constexpr const char* PARENT_CLASS_NAME = "RefCounted";

// The name is what scripts call, while the id is what the dispatcher switches on. The two travel
// together so that one callback can serve all rows.
struct MethodDescription {
    const char* name;
    MethodId id;
    VariantType return_type;
};

// In registration order.
const MethodDescription class_methods[] = {
    {"get_catalog",   METHOD_GET_CATALOG,   TYPE_DICTIONARY},
    {"resolve_slots", METHOD_RESOLVE_SLOTS, TYPE_ARRAY     },
    {"version",       METHOD_VERSION,       TYPE_INT       },
};

// Registers one method under the class name. The records hold pointers to the local names, so
// those locals must stay alive until the engine call returns.
void register_method(const MethodDescription& method) {
    StringStorage class_name;
    StringStorage method_name;
    StringStorage empty_name;
    StringStorage empty_hint;
    make_string_name(&class_name, CLASS_NAME);
    make_string_name(&method_name, method.name);
    make_string_name(&empty_name, "");
    make_native_string(&empty_hint, "");

    ReturnInfo return_info;
    // Zeroing first leaves the fields that are not assigned below at zero or null instead of stack
    // contents.
    std::memset(&return_info, 0, sizeof return_info);
    return_info.type = method.return_type;
    return_info.name = &empty_name;
    return_info.class_name = &empty_name;
    return_info.hint = PROPERTY_HINT_NONE;
    return_info.hint_string = &empty_hint;
    return_info.usage = PROPERTY_USAGE_NONE;

    MethodRecord record;
    std::memset(&record, 0, sizeof record);
    record.name = &method_name;
    // The id is carried in the pointer value itself, and nothing is allocated. vehicle_visual_call
    // casts it back to an integer and must never dereference it.
    record.method_userdata = reinterpret_cast<void*>(static_cast<uintptr_t>(method.id));
    record.call = vehicle_visual_call;
    // Vararg means no argument list is declared here, so a method's argument count is checked in
    // vehicle_visual_call.
    record.method_flags = METHOD_FLAG_NORMAL | METHOD_FLAG_VARARG;
    record.has_return_value = 1;
    record.return_value_info = &return_info;

    interface_table.classdb_register_extension_class_method(interface_table.library_token,
                                                            &class_name, &record);

    release_native_string(&empty_hint);
    release_string_name(&empty_name);
    release_string_name(&method_name);
    release_string_name(&class_name);
}

} // namespace

void vehicle_visual_initialize(void* /*userdata*/, int32_t level) {
    // The engine calls this for each initialization level, and the class must be registered only
    // once.
    if (level != INITIALIZATION_LEVEL_SCENE) {
        return;
    }
    StringStorage class_name;
    StringStorage parent_name;
    make_string_name(&class_name, CLASS_NAME);
    make_string_name(&parent_name, PARENT_CLASS_NAME);

    ClassCreationRecord record;
    std::memset(&record, 0, sizeof record);
    record.is_virtual = 0;
    record.is_abstract = 0;
    record.is_exposed = 1;
    record.is_runtime_class = 1;
    record.create_instance = vehicle_visual_create_instance;
    record.free_instance = vehicle_visual_free_instance;

    interface_table.classdb_register_extension_class4(interface_table.library_token, &class_name,
                                                      &parent_name, &record);
    // The class has to be known to the engine before methods can be attached to it by name.
    for (const MethodDescription& method : class_methods) {
        register_method(method);
    }

    release_string_name(&parent_name);
    release_string_name(&class_name);
}

void vehicle_visual_deinitialize(void* /*userdata*/, int32_t level) {
    if (level != INITIALIZATION_LEVEL_SCENE) {
        return;
    }
    if (catalog_cache.built != nullptr) {
        // The cached Dictionary is an engine value, so it is released here while the interface
        // functions can still be called. If get_catalog was never called, there is nothing to
        // release.
        destroy_value(catalog_cache.built);
        // Clearing the pointer prevents a second release and lets a later get_catalog build the
        // catalog again.
        catalog_cache.built = nullptr;
    }
    StringStorage class_name;
    make_string_name(&class_name, CLASS_NAME);
    interface_table.classdb_unregister_extension_class(interface_table.library_token, &class_name);
    release_string_name(&class_name);
}

// The binding is allocated before the object is constructed: the interface offers no way to
// destroy an engine object again, so a failed allocation must not leave one behind. When either
// step fails, nothing is kept and the engine gets no object.
void* vehicle_visual_create_instance(void* /*class_userdata*/,
                                     EngineBool /*notify_postinitialize*/) {
    StringStorage parent_name;
    StringStorage class_name;
    make_string_name(&parent_name, PARENT_CLASS_NAME);
    make_string_name(&class_name, CLASS_NAME);

    void* object = nullptr;
    // The nothrow form reports failure as null, so no exception leaves this function for the
    // engine that called it.
    InstanceBinding* binding = new (std::nothrow) InstanceBinding{nullptr};
    if (binding != nullptr) {
        object = interface_table.classdb_construct_object2(&parent_name);
        if (object != nullptr) {
            binding->object = object;
            // From here the engine holds the binding and hands it back to
            // vehicle_visual_free_instance.
            interface_table.object_set_instance(object, &class_name, binding);
        } else {
            // The engine has not seen the binding yet, so it must be freed here.
            delete binding;
        }
    }

    release_string_name(&class_name);
    release_string_name(&parent_name);
    return object;
}

// `instance` is the binding given to object_set_instance. Only the binding is deleted, as the
// engine object belongs to the engine.
void vehicle_visual_free_instance(void* /*class_userdata*/, void* instance) {
    delete static_cast<InstanceBinding*>(instance);
}
