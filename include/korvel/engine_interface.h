// korvel's own declarations of the engine interface: scalar types and numbers, the records the
// engine and korvel exchange, and the twenty interface functions korvel looks up by name.
//
// Every record layout is checked at compile time against the byte offsets the engine uses, so a
// layout mistake fails the build on every compiler instead of corrupting memory at load time.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// On Windows a DLL symbol can be found by name from outside once it is in the export table, and
// dllexport puts it there.
#define KORVEL_EXPORT __declspec(dllexport)
#else
// Default visibility keeps the symbol in the dynamic symbol table even when the library is
// compiled with hidden visibility as the general setting.
#define KORVEL_EXPORT __attribute__((visibility("default")))
#endif

// Engine booleans are one byte, 0 or 1, in and out of every call.
using EngineBool = uint8_t;

// Variant type numbers korvel uses.
enum VariantType : int32_t {
    // The numbers are written out because they cross the interface as plain int32_t arguments,
    // such as the type of variant_construct. The gaps, as from 4 to 21, are part of the numbering,
    // so a new entry needs its own explicit number and cannot simply follow the previous one.
    TYPE_NIL = 0,
    TYPE_BOOL = 1,
    TYPE_INT = 2,
    TYPE_FLOAT = 3,
    TYPE_STRING = 4,
    TYPE_STRING_NAME = 21,
    TYPE_DICTIONARY = 27,
    TYPE_ARRAY = 28,
};

// Passed as the op argument of variant_evaluate, which writes its answer as a value into the
// destination and reports through valid whether the evaluation worked.
enum VariantOperator : int32_t {
    OP_EQUAL = 0,
};

// The initialize and deinitialize callbacks receive one of these as a bare int32_t, so a callback
// that acts at one level has to compare its argument first. The benchmark session, for example,
// drives both at level 2.
enum InitializationLevel : int32_t {
    INITIALIZATION_LEVEL_CORE = 0,
    INITIALIZATION_LEVEL_SERVERS = 1,
    INITIALIZATION_LEVEL_SCENE = 2,
    INITIALIZATION_LEVEL_EDITOR = 3,
};

// Values of the error field of CallErrorRecord. The field itself is a plain int32_t, so a code
// without a name here can still be stored and compared.
enum CallErrorCode : int32_t {
    CALL_OK = 0,
    CALL_ERROR_INVALID_METHOD = 1,
    CALL_ERROR_INVALID_ARGUMENT = 2,
};

// Each flag is a single bit, so flags combine with a bitwise or: 1 | 16 gives 17. The underlying
// type matches the method_flags field of MethodRecord.
enum MethodFlags : uint32_t {
    METHOD_FLAG_NORMAL = 1,
    METHOD_FLAG_VARARG = 16,
};

enum PropertyHint : uint32_t { PROPERTY_HINT_NONE = 0 };
enum PropertyUsage : uint32_t { PROPERTY_USAGE_NONE = 0 };

// Opaque storage for one engine value, String or StringName. korvel never looks inside.
constexpr std::size_t VARIANT_STORAGE_SIZE = 64;
// One size serves both String and StringName, so make_native_string and make_string_name write
// into the same storage type. The type alone does not tell which of the two it holds; the caller
// must pair each with its own release function.
constexpr std::size_t STRING_STORAGE_SIZE = 32;

// There is no constructor or destructor: a local starts with indeterminate bytes, and leaving the
// scope releases nothing. Whoever made a value in it must call destroy_value. Assigning the struct
// copies raw bytes without the engine knowing, so a second value is made with copy_value.
struct alignas(16) VariantStorage {
    unsigned char bytes[VARIANT_STORAGE_SIZE];
};

// As with VariantStorage, scope exit releases nothing. The alignment of 16 lets the engine
// construct its own object in the bytes.
struct alignas(16) StringStorage {
    unsigned char bytes[STRING_STORAGE_SIZE];
};

// 64 is a multiple of 16, so the compiler adds no padding and array elements lie exactly 64 bytes
// apart. ValueRun and destroy_values depend on this stride: element 3 of a run starts at byte 192.
static_assert(sizeof(VariantStorage) == 64 && alignof(VariantStorage) == 16, "VariantStorage");
static_assert(sizeof(StringStorage) == 32 && alignof(StringStorage) == 16, "StringStorage");

// Written by the callee through a pointer. The record has no default values, so a caller that
// reads error afterwards should start it from a known state, as the benchmark does with its own
// error record.
struct CallErrorRecord {
    int32_t error;
    int32_t argument;
    int32_t expected;
};

using InitializeCallback = void (*)(void* userdata, int32_t level);

// The entry gets a pointer to this record and fills it for the engine. The userdata stored here
// comes back as the first argument of both callbacks. Four bytes of padding follow the level,
// which puts the first pointer at byte 8.
struct InitializationRecord {
    int32_t minimum_initialization_level;
    void* userdata;
    InitializeCallback initialize;
    InitializeCallback deinitialize;
};

using CreateInstanceCallback = void* (*)(void* class_userdata, EngineBool notify_postinitialize);
using FreeInstanceCallback = void (*)(void* class_userdata, void* instance);
using MethodCallFunction = void (*)(void* method_userdata, void* instance,
                                    const void* const* arguments, int64_t argument_count,
                                    void* result, CallErrorRecord* error);

// Any callback slot korvel leaves null.
using UnusedCallback = void (*)();

// Field order is the contract here: the engine reads by byte offset, not by name. Four one-byte
// flags and four bytes of padding come first, then 19 pointers from byte 8, which gives 8 + 19 * 8
// = 160 bytes. The slots korvel does not use must stay in place to keep the later ones at their
// offsets.
struct ClassCreationRecord {
    EngineBool is_virtual;
    EngineBool is_abstract;
    EngineBool is_exposed;
    EngineBool is_runtime_class;
    const void* icon_path;
    // The UnusedCallback slots have a placeholder signature that only makes them pointer-sized. To
    // put one to use, first give it its real function type, since calling a function through a
    // mismatched type is undefined behaviour.
    UnusedCallback set;
    UnusedCallback get;
    UnusedCallback get_property_list;
    UnusedCallback free_property_list;
    UnusedCallback property_can_revert;
    UnusedCallback property_get_revert;
    UnusedCallback validate_property;
    UnusedCallback notification;
    UnusedCallback to_string;
    UnusedCallback reference;
    UnusedCallback unreference;
    // Instance creation and release form a pair: the first returns the object, and the second
    // later receives the instance pointer that belongs to it. Both take the class userdata as
    // first argument.
    CreateInstanceCallback create_instance;
    FreeInstanceCallback free_instance;
    UnusedCallback recreate_instance;
    UnusedCallback get_virtual;
    UnusedCallback get_virtual_call_data;
    UnusedCallback call_virtual_with_data;
    void* class_userdata;
};

// The engine's property record, used here only as the description of a method's return value.
struct ReturnInfo {
    // Holds a VariantType number, kept as int32_t to fix its width at four bytes. Padding then
    // moves name to byte 8.
    int32_t type;
    const void* name;
    const void* class_name;
    uint32_t hint;
    const void* hint_string;
    uint32_t usage;
};

// Describes one method for classdb_register_extension_class_method. The three methods can share
// one call function because method_userdata tells them apart. The small fields are packed between
// pointers: flags at 32, the one-byte boolean at 36, then three bytes of padding before the
// pointer at 40.
struct MethodRecord {
    const void* name;
    // Carries a MethodId cast to a pointer rather than an address, so it must be converted back to
    // an integer and never dereferenced.
    void* method_userdata;
    MethodCallFunction call;
    UnusedCallback pointer_call;
    uint32_t method_flags;
    EngineBool has_return_value;
    // A pointer, not an embedded record: the ReturnInfo it names must stay alive at least until
    // the registration call has returned.
    ReturnInfo* return_value_info;
    int32_t return_value_metadata;
    uint32_t argument_count;
    void* arguments_info;
    void* arguments_metadata;
    uint32_t default_argument_count;
    void* default_arguments;
};

// Three int32_t fields without padding: 3 * 4 = 12 bytes.
static_assert(sizeof(CallErrorRecord) == 12, "CallErrorRecord size");
static_assert(offsetof(CallErrorRecord, error) == 0, "CallErrorRecord.error");
static_assert(offsetof(CallErrorRecord, argument) == 4, "CallErrorRecord.argument");
static_assert(offsetof(CallErrorRecord, expected) == 8, "CallErrorRecord.expected");

// These offsets assume eight-byte pointers: 4 bytes of level, 4 of padding and 3 * 8 of pointers
// make 32. A 32-bit build stops here instead of producing a library with shifted fields.
static_assert(sizeof(InitializationRecord) == 32, "InitializationRecord size");
static_assert(offsetof(InitializationRecord, minimum_initialization_level) == 0, "level");
static_assert(offsetof(InitializationRecord, userdata) == 8, "userdata");
static_assert(offsetof(InitializationRecord, initialize) == 16, "initialize");
static_assert(offsetof(InitializationRecord, deinitialize) == 24, "deinitialize");

// The size alone would miss two swapped fields of equal width. The offset checks catch that: with
// set and get exchanged, set would land at 24 instead of 16 and the build would fail.
static_assert(sizeof(ClassCreationRecord) == 160, "ClassCreationRecord size");
static_assert(offsetof(ClassCreationRecord, is_virtual) == 0, "is_virtual");
static_assert(offsetof(ClassCreationRecord, is_abstract) == 1, "is_abstract");
static_assert(offsetof(ClassCreationRecord, is_exposed) == 2, "is_exposed");
static_assert(offsetof(ClassCreationRecord, is_runtime_class) == 3, "is_runtime_class");
static_assert(offsetof(ClassCreationRecord, icon_path) == 8, "icon_path");
static_assert(offsetof(ClassCreationRecord, set) == 16, "set");
static_assert(offsetof(ClassCreationRecord, get) == 24, "get");
static_assert(offsetof(ClassCreationRecord, get_property_list) == 32, "get_property_list");
static_assert(offsetof(ClassCreationRecord, free_property_list) == 40, "free_property_list");
static_assert(offsetof(ClassCreationRecord, property_can_revert) == 48, "property_can_revert");
static_assert(offsetof(ClassCreationRecord, property_get_revert) == 56, "property_get_revert");
static_assert(offsetof(ClassCreationRecord, validate_property) == 64, "validate_property");
static_assert(offsetof(ClassCreationRecord, notification) == 72, "notification");
static_assert(offsetof(ClassCreationRecord, to_string) == 80, "to_string");
static_assert(offsetof(ClassCreationRecord, reference) == 88, "reference");
static_assert(offsetof(ClassCreationRecord, unreference) == 96, "unreference");
static_assert(offsetof(ClassCreationRecord, create_instance) == 104, "create_instance");
static_assert(offsetof(ClassCreationRecord, free_instance) == 112, "free_instance");
static_assert(offsetof(ClassCreationRecord, recreate_instance) == 120, "recreate_instance");
static_assert(offsetof(ClassCreationRecord, get_virtual) == 128, "get_virtual");
static_assert(offsetof(ClassCreationRecord, get_virtual_call_data) == 136, "get_virtual_call_data");
static_assert(offsetof(ClassCreationRecord, call_virtual_with_data) == 144,
              "call_virtual_with_data");
static_assert(offsetof(ClassCreationRecord, class_userdata) == 152, "class_userdata");

// The last field ends at byte 44, and the pointer alignment of 8 rounds the size up to 48.
static_assert(sizeof(ReturnInfo) == 48, "ReturnInfo size");
static_assert(offsetof(ReturnInfo, type) == 0, "ReturnInfo.type");
static_assert(offsetof(ReturnInfo, name) == 8, "ReturnInfo.name");
static_assert(offsetof(ReturnInfo, class_name) == 16, "ReturnInfo.class_name");
static_assert(offsetof(ReturnInfo, hint) == 24, "ReturnInfo.hint");
static_assert(offsetof(ReturnInfo, hint_string) == 32, "ReturnInfo.hint_string");
static_assert(offsetof(ReturnInfo, usage) == 40, "ReturnInfo.usage");

// The eight bytes at 72 hold a four-byte count and four of padding, so default_arguments starts at
// 80 and the record ends at 88.
static_assert(sizeof(MethodRecord) == 88, "MethodRecord size");
static_assert(offsetof(MethodRecord, name) == 0, "MethodRecord.name");
static_assert(offsetof(MethodRecord, method_userdata) == 8, "method_userdata");
static_assert(offsetof(MethodRecord, call) == 16, "call");
static_assert(offsetof(MethodRecord, pointer_call) == 24, "pointer_call");
static_assert(offsetof(MethodRecord, method_flags) == 32, "method_flags");
static_assert(offsetof(MethodRecord, has_return_value) == 36, "has_return_value");
static_assert(offsetof(MethodRecord, return_value_info) == 40, "return_value_info");
static_assert(offsetof(MethodRecord, return_value_metadata) == 48, "return_value_metadata");
static_assert(offsetof(MethodRecord, argument_count) == 52, "argument_count");
static_assert(offsetof(MethodRecord, arguments_info) == 56, "arguments_info");
static_assert(offsetof(MethodRecord, arguments_metadata) == 64, "arguments_metadata");
static_assert(offsetof(MethodRecord, default_argument_count) == 72, "default_argument_count");
static_assert(offsetof(MethodRecord, default_arguments) == 80, "default_arguments");

// Functions the engine hands out through three of the interface functions.
using FromTypeConstructor = void (*)(void* destination, void* native_value);
using ToTypeConstructor = void (*)(void* native_destination, void* value);
using PointerDestructor = void (*)(void* native_value);

// The engine's lookup function: zero-terminated UTF-8 name in, function address out.
using InterfaceFunction = void (*)();
using LookupFunction = InterfaceFunction (*)(const char* name);

// The twenty interface functions, in slot and lookup order: name, return type, parameters.
// Written once; it yields both the typed slots of the InterfaceTable and the lookup table.
#define KORVEL_INTERFACE_FUNCTIONS(X)                                                              \
    X(variant_new_nil, void, (void* destination))                                                  \
    X(variant_new_copy, void, (void* destination, const void* source))                             \
    X(variant_destroy, void, (void* value))                                                        \
    X(variant_construct, void,                                                                     \
      (int32_t type, void* destination, const void* const* arguments, int32_t argument_count,      \
       CallErrorRecord* error))                                                                    \
    X(variant_call, void,                                                                          \
      (void* value, const void* method, const void* const* arguments, int64_t argument_count,      \
       void* destination, CallErrorRecord* error))                                                 \
    X(variant_get, void,                                                                           \
      (const void* value, const void* key, void* destination, EngineBool* valid))                  \
    X(variant_set, void, (void* value, const void* key, const void* new_value, EngineBool* valid)) \
    X(variant_get_type, int32_t, (const void* value))                                              \
    X(variant_booleanize, EngineBool, (const void* value))                                         \
    X(variant_evaluate, void,                                                                      \
      (int32_t op, const void* left, const void* right, void* destination, EngineBool* valid))     \
    X(get_variant_from_type_constructor, FromTypeConstructor, (int32_t type))                      \
    X(get_variant_to_type_constructor, ToTypeConstructor, (int32_t type))                          \
    X(variant_get_ptr_destructor, PointerDestructor, (int32_t type))                               \
    X(string_new_with_utf8_chars, void, (void* destination, const char* text))                     \
    X(string_name_new_with_utf8_chars, void, (void* destination, const char* text))                \
    X(classdb_construct_object2, void*, (const void* class_name))                                  \
    X(object_set_instance, void, (void* object, const void* class_name, void* instance))           \
    X(classdb_register_extension_class4, void,                                                     \
      (void* library, const void* class_name, const void* parent_class_name,                       \
       const ClassCreationRecord* record))                                                         \
    X(classdb_register_extension_class_method, void,                                               \
      (void* library, const void* class_name, const MethodRecord* record))                         \
    X(classdb_unregister_extension_class, void, (void* library, const void* class_name))

// Besides the looked-up functions it keeps the lookup function and the library token, which the
// class registration calls need as their first argument. A slot is usable only after the entry has
// filled it.
struct InterfaceTable {
    LookupFunction lookup;
    void* library_token;
// Turns a list line into a function pointer member. The line for variant_destroy becomes
// void(*variant_destroy) (void* value); so a call through the table is checked against the listed
// parameters.
#define KORVEL_INTERFACE_SLOT(name, result, parameters) result(*name) parameters;
    KORVEL_INTERFACE_FUNCTIONS(KORVEL_INTERFACE_SLOT)
#undef KORVEL_INTERFACE_SLOT
};

// Each list line expands to +1 and ignores its arguments, so the initializer reads 0 +1 +1 and so
// on, and the count follows the list by itself.
#define KORVEL_COUNT_ONE(name, result, parameters) +1
constexpr int INTERFACE_FUNCTION_COUNT = 0 KORVEL_INTERFACE_FUNCTIONS(KORVEL_COUNT_ONE);
#undef KORVEL_COUNT_ONE
// Adding or removing a list line changes the count and stops the build here, so this number has to
// be changed with it.
static_assert(INTERFACE_FUNCTION_COUNT == 20, "twenty interface functions");

// Library-wide: written only by the entry, read by everything else.
extern InterfaceTable interface_table;

// C linkage keeps the name unmangled, so it can be found under exactly this text. The result is an
// EngineBool; the benchmark session takes 1 as success and aborts on anything else.
extern "C" KORVEL_EXPORT EngineBool vehicle_visual_library_init(LookupFunction lookup,
                                                                void* library_token,
                                                                InitializationRecord* record);
