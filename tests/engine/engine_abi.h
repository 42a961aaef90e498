// The engine side of the GDExtension interface as binary facts: type numbers, codes, record sizes,
// and the signatures of the entry, the callbacks and the twenty interface functions. Free of any
// test framework, so that extensions built for the self-tests can use it too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace te {

// ---------------------------------------------------------------------------------------------
// Binary interface
// ---------------------------------------------------------------------------------------------

enum : int32_t {
    // The numbers cross a binary boundary, so they are written out and must match the engine. They
    // run without gaps from 0 to 38; inserting a name in the middle and renumbering would make
    // later types be read as their neighbours.
    TYPE_NIL = 0,
    TYPE_BOOL = 1,
    TYPE_INT = 2,
    TYPE_FLOAT = 3,
    TYPE_STRING = 4,
    TYPE_VECTOR2 = 5,
    TYPE_VECTOR2I = 6,
    TYPE_RECT2 = 7,
    TYPE_RECT2I = 8,
    TYPE_VECTOR3 = 9,
    TYPE_VECTOR3I = 10,
    TYPE_TRANSFORM2D = 11,
    TYPE_VECTOR4 = 12,
    TYPE_VECTOR4I = 13,
    TYPE_PLANE = 14,
    TYPE_QUATERNION = 15,
    TYPE_AABB = 16,
    TYPE_BASIS = 17,
    TYPE_TRANSFORM3D = 18,
    TYPE_PROJECTION = 19,
    TYPE_COLOR = 20,
    TYPE_STRING_NAME = 21,
    TYPE_NODE_PATH = 22,
    TYPE_RID = 23,
    TYPE_OBJECT = 24,
    TYPE_CALLABLE = 25,
    TYPE_SIGNAL = 26,
    // Dictionary and Array values are handles: copying the variant shares the container, and only
    // a duplicate call separates the contents.
    TYPE_DICTIONARY = 27,
    TYPE_ARRAY = 28,
    TYPE_PACKED_BYTE_ARRAY = 29,
    TYPE_PACKED_INT32_ARRAY = 30,
    TYPE_PACKED_INT64_ARRAY = 31,
    TYPE_PACKED_FLOAT32_ARRAY = 32,
    TYPE_PACKED_FLOAT64_ARRAY = 33,
    TYPE_PACKED_STRING_ARRAY = 34,
    TYPE_PACKED_VECTOR2_ARRAY = 35,
    TYPE_PACKED_VECTOR3_ARRAY = 36,
    TYPE_PACKED_COLOR_ARRAY = 37,
    // The packed types do not follow the order of their element types: Vector4 (12) comes before
    // Color (20), but its packed array comes after the packed colours. One number cannot be
    // computed from the other by a fixed offset.
    TYPE_PACKED_VECTOR4_ARRAY = 38,
};

// Passed as the op argument of variant_evaluate. The enum is unscoped with an int32_t base, so it
// converts without a cast.
enum : int32_t { OP_EQUAL = 0 };

enum : int32_t {
    // The engine raises levels in ascending order and lowers them in descending order, calling the
    // same callback for each level, so a callback has to check which level it was given.
    LEVEL_CORE = 0,
    LEVEL_SERVERS = 1,
    LEVEL_SCENE = 2,
    LEVEL_EDITOR = 3,
};

enum : int32_t {
    CALL_OK = 0,
    CALL_ERROR_INVALID_METHOD = 1,
    // With this code, argument holds the index of the offending argument and expected the type
    // number wanted there.
    CALL_ERROR_INVALID_ARGUMENT = 2,
    CALL_ERROR_TOO_MANY_ARGUMENTS = 3,
    CALL_ERROR_TOO_FEW_ARGUMENTS = 4,
    CALL_ERROR_INSTANCE_IS_NULL = 5,
    CALL_ERROR_METHOD_NOT_CONST = 6,
};

enum : uint32_t {
    // These are bits to be combined with OR, unlike the codes above: a normal vararg method
    // carries 1 | 16 = 17.
    METHOD_FLAG_NORMAL = 1,
    METHOD_FLAG_EDITOR = 2,
    METHOD_FLAG_CONST = 4,
    METHOD_FLAG_VIRTUAL = 8,
    METHOD_FLAG_VARARG = 16,
    METHOD_FLAG_STATIC = 32,
};

constexpr std::size_t VARIANT_SIZE = 64;
constexpr std::size_t STRING_SIZE = 32;
// With 8-byte pointers this is a 4-byte level padded to 8, followed by three pointers: 8 + 24 =
// 32. The record sizes here therefore hold for 64-bit builds only.
constexpr std::size_t INIT_RECORD_SIZE = 32;
constexpr std::size_t CLASS_RECORD_SIZE = 160;
constexpr std::size_t METHOD_RECORD_SIZE = 88;
// Six 8-byte steps: the type, two name pointers, the hint, the hint string pointer and the usage
// flags, with the 4-byte fields padded.
constexpr std::size_t PROPERTY_RECORD_SIZE = 48;

// Call-error record: error code @0, argument index @4, expected @8.
struct CallError {
    int32_t error;
    int32_t argument;
    int32_t expected;
};
// Widening one field to 64 bits would give 16 bytes and shift the offsets that both sides rely on,
// so the build stops here instead.
static_assert(sizeof(CallError) == 12, "call-error record is three 32-bit fields");

using GenericFn = void (*)();
using LookupFn = GenericFn (*)(const char* name);
using EntryFn = uint8_t (*)(LookupFn lookup, void* library_token, void* initialization_record);
using InitCallbackFn = void (*)(void* userdata, int32_t level);
using CreateInstanceFn = void* (*)(void* class_userdata, uint8_t notify_postinitialize);
using FreeInstanceFn = void (*)(void* class_userdata, void* instance);
using MethodCallFn = void (*)(void* method_userdata, void* instance, const void* const* args,
                              int64_t argc, void* result, CallError* error);

// The twenty interface functions.
using VariantNewNilFn = void (*)(void* dest);
using VariantNewCopyFn = void (*)(void* dest, const void* src);
using VariantDestroyFn = void (*)(void* value);
using VariantConstructFn = void (*)(int32_t type, void* dest, const void* const* args, int32_t argc,
                                    CallError* error);
using VariantCallFn = void (*)(void* self, const void* method, const void* const* args,
                               int64_t argc, void* dest, CallError* error);
using VariantGetFn = void (*)(const void* self, const void* key, void* dest, uint8_t* valid);
using VariantSetFn = void (*)(void* self, const void* key, const void* value, uint8_t* valid);
using VariantGetTypeFn = int32_t (*)(const void* value);
using VariantBooleanizeFn = uint8_t (*)(const void* value);
using VariantEvaluateFn = void (*)(int32_t op, const void* left, const void* right, void* dest,
                                   uint8_t* valid);
using FromTypeFn = void (*)(void* dest, void* native);
using ToTypeFn = void (*)(void* native, void* value);
using PtrDestructorFn = void (*)(void* native);
using GetFromTypeConstructorFn = FromTypeFn (*)(int32_t type);
using GetToTypeConstructorFn = ToTypeFn (*)(int32_t type);
using GetPtrDestructorFn = PtrDestructorFn (*)(int32_t type);
using StringNewFn = void (*)(void* dest, const char* utf8);
using ConstructObjectFn = void* (*)(const void* class_name);
using ObjectSetInstanceFn = void (*)(void* object, const void* class_name, void* instance);
using RegisterClassFn = void (*)(void* library, const void* class_name, const void* parent_name,
                                 const void* record);
using RegisterMethodFn = void (*)(void* library, const void* class_name, const void* record);
using UnregisterClassFn = void (*)(void* library, const void* class_name);

// Direct, typed access to the engine's interface functions (what lookup() hands out). Calls made
// through these are checked and logged exactly like korvel's.
struct Interface {
    // The destination is raw memory that the call turns into a live variant, which must later be
    // released with variant_destroy. Writing over a live variant this way would leak what it held.
    VariantNewNilFn variant_new_nil;
    VariantNewCopyFn variant_new_copy;
    VariantDestroyFn variant_destroy;
    VariantConstructFn variant_construct;
    // Success is reported through the error record, not a return value, so the caller has to read
    // it before relying on the result.
    VariantCallFn variant_call;
    VariantGetFn variant_get;
    VariantSetFn variant_set;
    VariantGetTypeFn variant_get_type;
    VariantBooleanizeFn variant_booleanize;
    VariantEvaluateFn variant_evaluate;
    // Conversion takes two steps: ask once with a type number, then use the returned function for
    // that type. The two getters differ in direction, native to variant here and variant to native
    // in the next.
    GetFromTypeConstructorFn get_variant_from_type_constructor;
    GetToTypeConstructorFn get_variant_to_type_constructor;
    // Native values such as strings are released through the function this returns, not through
    // variant_destroy, which expects a variant.
    GetPtrDestructorFn variant_get_ptr_destructor;
    StringNewFn string_new_with_utf8_chars;
    // The signature equals that of the String maker above, so the compiler will not notice if the
    // two are swapped, although they build different native types.
    StringNewFn string_name_new_with_utf8_chars;
    // This variant of the call does not send the post-initialize notification itself, which is why
    // the create callback is told whether to send it.
    ConstructObjectFn classdb_construct_object2;
    // Ties the extension's own instance pointer to the engine object; the engine hands that
    // pointer back as the instance argument of method calls.
    ObjectSetInstanceFn object_set_instance;
    // A class must be registered before its methods. The record is passed untyped, so nothing but
    // its layout tells the engine where the callbacks are.
    RegisterClassFn classdb_register_extension_class4;
    RegisterMethodFn classdb_register_extension_class_method;
    // Classes go by name, and a derived class has to be unregistered before its parent.
    UnregisterClassFn classdb_unregister_extension_class;
};

} // namespace te
