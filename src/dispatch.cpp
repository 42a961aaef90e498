// The one call function behind get_catalog, resolve_slots and version.
#include "korvel/catalog.h"
#include "korvel/registration.h"
#include "korvel/slots.h"
#include "korvel/values.h"

namespace {

// Replaces the local result with `value` and destroys `value`.
void set_local_result(VariantStorage* local_result, VariantStorage* value) {
    // The old local value is destroyed first because the copy is built over the same storage and
    // would otherwise lose it.
    destroy_value(local_result);
    copy_value(local_result, value);
    // This ends the caller's value too, so `one`, `slots` and `copy` are not destroyed again by
    // the code that made them.
    destroy_value(value);
}

void serve_get_catalog(VariantStorage* local_result) {
    // The pointer is null until the first request and again after deinitialization, so the catalog
    // is built on demand and then reused.
    if (catalog_cache.built == nullptr) {
        build_catalog();
        catalog_cache.built = &catalog_cache.storage;
    }
    VariantStorage deep;
    make_bool_value(&deep, 1);
    const VariantStorage* arguments[] = {&deep};
    VariantStorage copy;
    // With the argument true, "duplicate" also copies nested containers, so a script that edits
    // its catalog does not change the cached one.
    call_value_method(&copy, catalog_cache.built, "duplicate", arguments, 1);
    set_local_result(local_result, &copy);
    destroy_value(&deep);
}

} // namespace

void vehicle_visual_call(void* method_userdata, void* /*instance*/, const void* const* arguments,
                         int64_t argument_count, void* result, CallErrorRecord* error) {
    error->error = CALL_OK;
    VariantStorage local_result;
    make_nil_value(&local_result);

    switch (reinterpret_cast<uintptr_t>(method_userdata)) {
    case METHOD_VERSION: {
        VariantStorage one;
        make_int_value(&one, 1);
        set_local_result(&local_result, &one);
        break;
    }
    case METHOD_RESOLVE_SLOTS:
        // The methods are registered as vararg, so the count is checked here before both arguments
        // are read. One argument, for example, gives the error and a nil result.
        if (argument_count != 2) {
            error->error = CALL_ERROR_INVALID_ARGUMENT;
        } else {
            VariantStorage slots;
            resolve_slots(&slots, static_cast<const VariantStorage*>(arguments[0]),
                          static_cast<const VariantStorage*>(arguments[1]));
            set_local_result(&local_result, &slots);
        }
        break;
    case METHOD_GET_CATALOG:
        serve_get_catalog(&local_result);
        break;
    default:
        break;
    }

    // The engine's result storage is emptied before a new copy is constructed in it.
    interface_table.variant_destroy(result);
    interface_table.variant_new_copy(result, &local_result);
    destroy_value(&local_result);
}
