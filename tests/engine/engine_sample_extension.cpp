// A small extension of our own, written against the interface the way an extension must be, so
// the self-tests can drive the harness end to end. It registers the class "SampleNative" with a
// handful of methods, a few of which misbehave on purpose so that the harness can be seen to catch
// them. Linked into the self-test as sample_extension_entry(); built as a loadable module with
// SAMPLE_EXPORT_ENTRY, where it exports vehicle_visual_library_init.
//
// It uses only the declarations of engine_abi.h, never the engine's functions: the module has no
// engine of its own and reaches the engine through the lookup alone.
#include "engine_abi.h"

#include <cstdint>
#include <cstring>

namespace {

// Resolves a fixed list of engine functions by name into g_functions, then does all later work
// through that table. The entry point stores the token and writes two callbacks into the caller's
// record. The initialize callback registers one class and its methods, and the deinitialize
// callback removes the class. Method calls all arrive in sample_call, which tells them apart by
// the userdata given at registration. Name, Text and Local own engine values in zeroed storage and
// release them by scope, so none may be created before the entry has filled the table.
enum Slot {
    NEW_NIL,
    NEW_COPY,
    DESTROY,
    CONSTRUCT,
    CALL,
    GET,
    SET,
    GET_TYPE,
    BOOLEANIZE,
    EVALUATE,
    FROM_TYPE,
    TO_TYPE,
    PTR_DESTRUCTOR,
    STRING_NEW,
    NAME_NEW,
    CONSTRUCT_OBJECT,
    SET_INSTANCE,
    REGISTER_CLASS,
    REGISTER_METHOD,
    UNREGISTER_CLASS,
    SLOT_COUNT
};

// Indexed by Slot, so the order here must follow the enum. A swapped pair would still resolve, but
// each function would then be called through the other's signature.
const char* const slot_names[SLOT_COUNT] = {
    "variant_new_nil",
    "variant_new_copy",
    "variant_destroy",
    "variant_construct",
    "variant_call",
    "variant_get",
    "variant_set",
    "variant_get_type",
    "variant_booleanize",
    "variant_evaluate",
    "get_variant_from_type_constructor",
    "get_variant_to_type_constructor",
    "variant_get_ptr_destructor",
    "string_new_with_utf8_chars",
    "string_name_new_with_utf8_chars",
    "classdb_construct_object2",
    "object_set_instance",
    "classdb_register_extension_class4",
    "classdb_register_extension_class_method",
    "classdb_unregister_extension_class",
};

te::GenericFn g_functions[SLOT_COUNT];
void* g_token = nullptr;

// The caller names the signature and nothing checks it against the slot, so each use must pair a
// slot with its own function type.
template <typename F> F fn(Slot slot) {
    return reinterpret_cast<F>(g_functions[slot]);
}

// The width written is the size of T: an int32_t fills four bytes and a pointer its full width.
// Callers cast where the literal's own type would give another width.
template <typename T> void put(unsigned char* base, std::size_t offset, T value) {
    std::memcpy(base + offset, &value, sizeof value);
}

// Owns one StringName at a fixed address. The storage is zeroed before construction because the
// engine reports a destination that is not zero-filled. Copying is deleted, since a second owner
// would destroy the same value again.
struct Name {
    alignas(16) unsigned char storage[te::STRING_SIZE];
    explicit Name(const char* text) {
        std::memset(storage, 0, sizeof storage);
        fn<te::StringNewFn>(NAME_NEW)(storage, text);
    }
    ~Name() { fn<te::GetPtrDestructorFn>(PTR_DESTRUCTOR)(te::TYPE_STRING_NAME)(storage); }
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
};

struct Text {
    alignas(16) unsigned char storage[te::STRING_SIZE];
    explicit Text(const char* text) {
        std::memset(storage, 0, sizeof storage);
        fn<te::StringNewFn>(STRING_NEW)(storage, text);
    }
    ~Text() { fn<te::GetPtrDestructorFn>(PTR_DESTRUCTOR)(te::TYPE_STRING)(storage); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
};

// Holds a live Variant from constructor to destructor, starting as nil. Each setter therefore
// destroys the old value first, then zeroes the storage, because destruction leaves it filled with
// a poison byte.
struct Local {
    alignas(16) unsigned char storage[te::VARIANT_SIZE];
    Local() {
        std::memset(storage, 0, sizeof storage);
        fn<te::VariantNewNilFn>(NEW_NIL)(storage);
    }
    ~Local() { fn<te::VariantDestroyFn>(DESTROY)(storage); }
    void set_int(int64_t v) {
        fn<te::VariantDestroyFn>(DESTROY)(storage);
        std::memset(storage, 0, sizeof storage);
        fn<te::GetFromTypeConstructorFn>(FROM_TYPE)(te::TYPE_INT)(storage, &v);
    }
    void set_copy(const void* source) {
        fn<te::VariantDestroyFn>(DESTROY)(storage);
        std::memset(storage, 0, sizeof storage);
        fn<te::VariantNewCopyFn>(NEW_COPY)(storage, source);
    }
};

// These values travel as the userdata pointer and start at 1, so method k of the tables below is
// registered as k + 1. METHOD_COUNT has to equal the last real value, as the tables and the
// registration loop use it as their size.
enum Method : uintptr_t {
    ARGUMENT_COUNT = 1, // the argument count as an integer
    FIRST_ARGUMENT = 2, // a copy of the first argument, nil without one
    KEEP_RESULT = 3,    // fault: copies into the result without destroying it first
    DROP_RESULT = 4,    // fault: destroys the result and writes nothing
    READ_PAST = 5,      // fault: reads the argument after the last one
    METHOD_COUNT = 5
};

const char* const method_names[METHOD_COUNT] = {"argument_count", "first_argument", "keep_result",
                                                "drop_result", "read_past"};
const int32_t method_types[METHOD_COUNT] = {te::TYPE_INT, te::TYPE_NIL, te::TYPE_INT, te::TYPE_NIL,
                                            te::TYPE_NIL};

// The result arrives holding a live value, which is why the normal path destroys it before copying
// the local one in. The methods that return early skip that shared ending.
void sample_call(void* method_userdata, void*, const void* const* args, int64_t argc, void* result,
                 te::CallError* error) {
    error->error = te::CALL_OK;
    Local local;
    switch (reinterpret_cast<uintptr_t>(method_userdata)) {
    case ARGUMENT_COUNT:
        local.set_int(argc);
        break;
    case FIRST_ARGUMENT:
        if (argc >= 1) {
            local.set_copy(args[0]);
        }
        break;
    case KEEP_RESULT:
        local.set_int(7);
        fn<te::VariantNewCopyFn>(NEW_COPY)(result, local.storage);
        return;
    case DROP_RESULT:
        fn<te::VariantDestroyFn>(DESTROY)(result);
        return;
    case READ_PAST:
        // With two arguments this reads args[2], one place beyond the last valid index 1.
        fn<te::VariantGetTypeFn>(GET_TYPE)(args[argc]);
        break;
    default:
        break;
    }
    fn<te::VariantDestroyFn>(DESTROY)(result);
    fn<te::VariantNewCopyFn>(NEW_COPY)(result, local.storage);
}

// Builds an object of the parent class and attaches a small heap cell holding the object's address
// as its instance. sample_free deletes that cell. When the engine refuses the object, null is
// returned before the cell is allocated, so nothing leaks.
void* sample_create(void*, uint8_t) {
    Name parent("RefCounted");
    Name cls("SampleNative");
    void* object = fn<te::ConstructObjectFn>(CONSTRUCT_OBJECT)(parent.storage);
    if (object == nullptr) {
        return nullptr;
    }
    void** binding = new void*(object);
    fn<te::ObjectSetInstanceFn>(SET_INSTANCE)(object, cls.storage, binding);
    return object;
}

void sample_free(void*, void* instance) {
    delete static_cast<void**>(instance);
}

// Acts at the scene level alone; a call for another level returns without registering anything.
void sample_initialize(void*, int32_t level) {
    if (level != te::LEVEL_SCENE) {
        return;
    }
    Name cls("SampleNative");
    Name parent("RefCounted");
    alignas(8) unsigned char record[te::CLASS_RECORD_SIZE] = {};
    record[2] = 1;
    record[3] = 1;
    put(record, 104, &sample_create);
    put(record, 112, &sample_free);
    fn<te::RegisterClassFn>(REGISTER_CLASS)(g_token, cls.storage, parent.storage, record);
    for (uintptr_t k = 0; k < METHOD_COUNT; ++k) {
        // The records below store only addresses of these values, which die at the end of the
        // iteration. They have to stay in scope until the register call has returned.
        Name name(method_names[k]);
        Name empty("");
        Text hint("");
        alignas(8) unsigned char info[te::PROPERTY_RECORD_SIZE] = {};
        put(info, 0, method_types[k]);
        put(info, 8, static_cast<void*>(empty.storage));
        put(info, 16, static_cast<void*>(empty.storage));
        put(info, 32, static_cast<void*>(hint.storage));
        alignas(8) unsigned char method[te::METHOD_RECORD_SIZE] = {};
        put(method, 0, static_cast<void*>(name.storage));
        // k is a uintptr_t, so k + 1 fills a whole pointer-sized field and comes back intact as
        // method_userdata.
        put(method, 8, k + 1);
        put(method, 16, &sample_call);
        put(method, 32, static_cast<uint32_t>(te::METHOD_FLAG_NORMAL | te::METHOD_FLAG_VARARG));
        method[36] = 1;
        put(method, 40, static_cast<void*>(info));
        fn<te::RegisterMethodFn>(REGISTER_METHOD)(g_token, cls.storage, method);
    }
}

void sample_deinitialize(void*, int32_t level) {
    if (level != te::LEVEL_SCENE) {
        return;
    }
    Name cls("SampleNative");
    fn<te::UnregisterClassFn>(UNREGISTER_CLASS)(g_token, cls.storage);
}

} // namespace

// Returns 0 at the first name the lookup cannot resolve, before the record is written, so a
// refused entry leaves no callbacks behind. On success it returns 1 with the scene level and both
// callbacks in place.
uint8_t sample_extension_entry(te::LookupFn lookup, void* token, void* record) {
    g_token = token;
    for (int k = 0; k < SLOT_COUNT; ++k) {
        g_functions[k] = lookup(slot_names[k]);
        if (g_functions[k] == nullptr) {
            return 0;
        }
    }
    unsigned char* r = static_cast<unsigned char*>(record);
    put(r, 0, static_cast<int32_t>(te::LEVEL_SCENE));
    put(r, 8, static_cast<void*>(nullptr));
    put(r, 16, &sample_initialize);
    put(r, 24, &sample_deinitialize);
    return 1;
}

#ifdef SAMPLE_EXPORT_ENTRY
#ifdef _WIN32
#define SAMPLE_EXPORT __declspec(dllexport)
#else
#define SAMPLE_EXPORT __attribute__((visibility("default")))
#endif
// C linkage keeps the exported name unmangled, so a symbol lookup by this plain name finds it.
extern "C" SAMPLE_EXPORT uint8_t vehicle_visual_library_init(te::LookupFn lookup, void* token,
                                                             void* record) {
    return sample_extension_entry(lookup, token, record);
}
#endif
