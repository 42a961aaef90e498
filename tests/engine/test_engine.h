// Test engine: our own model of the engine side of the GDExtension interface.
//
// korvel is driven against this model in the unit tests. The model is deliberately strict: every
// mistake that would corrupt or crash the real engine (leaks, double destroys, use of dead values,
// construction into dirty or live storage, layout errors in the records korvel hands over) is
// recorded as a violation, and the EngineTest fixture fails the test on any of them.
//
// Everything is declared here from the binary facts of the interface; nothing is shared with
// korvel's own headers, so a layout mistake on korvel's side shows up as a failure here.
#pragma once

#include "engine_abi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace te {

// The engine's interface functions, typed: what lookup() hands out by name.
const Interface& iface();

// The twenty interface function names, in the order of the interface table.
const std::vector<std::string>& interface_function_names();

// Storage as korvel lays it out: opaque, zero-filled before a value is made in it.
struct alignas(16) VariantStorage {
    unsigned char bytes[VARIANT_SIZE];
};
struct alignas(16) StringStorage {
    unsigned char bytes[STRING_SIZE];
};

// ---------------------------------------------------------------------------------------------
// Engine state, lookup, violations, live counts
// ---------------------------------------------------------------------------------------------

// Drops everything and starts a fresh engine: no values, classes, objects, violations, log entries
// or lookup/object refusals. Storage still holding values of the old engine is simply forgotten.
void reset();

// The engine's lookup function: the interface function of that name, null for unknown names.
GenericFn lookup(const char* name);
// Number of lookups answered since reset (unknown names and refusals included).
int64_t lookup_count();
// Every name asked, in order.
const std::vector<std::string>& lookup_names();
// Make the k-th lookup (1-based, counted from reset) answer null; 0 turns refusal off.
void refuse_lookup(int64_t k);

// The token the harness hands to the entry; the classdb functions require exactly this one.
void* library_token();

// Violations recorded so far (readable messages), in order.
const std::vector<std::string>& violations();
// Number of recorded violations whose message contains `text`.
std::size_t count_violations(const std::string& text);
void clear_violations();

// Live counts.
std::size_t live_variants();
std::size_t live_strings();
std::size_t live_string_names();
std::size_t live_objects();
// One line per live value/string/name/object: kind, address, content, the call that made it.
std::vector<std::string> live_report();
// Forget every live value without destroying it (for self-tests that leak on purpose).
void forget_live_values();

// Is `address` a live Variant / String / StringName / object right now?
bool is_live_variant(const void* address);
bool is_live_string(const void* address);
bool is_live_string_name(const void* address);
bool is_live_object(const void* object);

// Objects.
// Make the k-th classdb_construct_object2 (1-based, counted from reset) answer null; 0: off.
void refuse_object(int64_t k);
int64_t object_constructions();
// Class name the object was constructed as ("RefCounted"), and the binding set on it.
std::string object_class(const void* object);
bool object_has_instance(const void* object);
std::string object_instance_class(const void* object);
void* object_instance(const void* object);

// ---------------------------------------------------------------------------------------------
// Call log
// ---------------------------------------------------------------------------------------------

struct LoggedCall {
    std::string function; // interface function name, e.g. "variant_call"; calls of the functions
                          // handed out by the three getters are "variant_from_type",
                          // "variant_to_type", "ptr_destructor"
    std::string text;     // variant_call: method name; string constructors: the text;
                          // classdb functions: class name (method name for method registration)
    int32_t type = -1;    // variant_construct, the three getters and their functions: the type
};

const std::vector<LoggedCall>& call_log();
void clear_call_log();
// Position in the log, for "since" queries.
std::size_t log_mark();
std::vector<LoggedCall> calls_since(std::size_t mark);
// Function names of the whole log (or since a mark), in order.
std::vector<std::string> call_sequence(std::size_t since = 0);
// Calls of `function` (since a mark).
std::size_t count_calls(const std::string& function, std::size_t since = 0);
// variant_call calls with method `method` (since a mark).
std::size_t count_method_calls(const std::string& method, std::size_t since = 0);
// Calls of `function` whose type is `type` (since a mark).
std::size_t count_typed_calls(const std::string& function, int32_t type, std::size_t since = 0);

// ---------------------------------------------------------------------------------------------
// ClassDB model
// ---------------------------------------------------------------------------------------------

struct PropertyInfo {
    int32_t type = 0;
    std::string name;
    std::string class_name;
    int32_t hint = 0;
    std::string hint_string;
    int32_t usage = 0;
};

struct RegisteredMethod {
    std::string name;
    void* userdata = nullptr;
    MethodCallFn call = nullptr;
    void* ptrcall = nullptr;
    uint32_t flags = 0;
    uint8_t has_return = 0;
    bool has_return_info = false; // return-info pointer was non-null
    PropertyInfo return_info;
    int32_t return_metadata = 0;
    uint32_t argument_count = 0;
    const void* argument_info = nullptr;
    std::vector<PropertyInfo> arguments;
    const void* argument_metadata = nullptr;
    uint32_t default_argument_count = 0;
    const void* default_arguments = nullptr;
    std::array<unsigned char, METHOD_RECORD_SIZE> raw{};
};

struct RegisteredClass {
    std::string name;
    std::string parent;
    std::array<unsigned char, CLASS_RECORD_SIZE> raw{};
    uint8_t is_virtual = 0, is_abstract = 0, is_exposed = 0, is_runtime = 0;
    CreateInstanceFn create_instance = nullptr;
    FreeInstanceFn free_instance = nullptr;
    void* class_userdata = nullptr;
    std::vector<RegisteredMethod> methods; // in registration order

    const RegisteredMethod* find_method(const std::string& method) const;
    // Raw pointer-wide field of the creation record at `offset` (for "stays null" checks).
    uint64_t pointer_field(std::size_t offset) const;
};

// The class registered under that name, or null.
const RegisteredClass* find_class(const std::string& name);
// Names of the registered classes, in registration order.
std::vector<std::string> registered_classes();
// Registrations / unregistrations since reset.
int64_t class_registrations();
int64_t class_unregistrations();

// ---------------------------------------------------------------------------------------------
// Test-side values
// ---------------------------------------------------------------------------------------------

class Value;

// Deep, self-contained picture of a value: types, contents, key order; floats compared bit-exact.
struct Snapshot {
    int32_t type = TYPE_NIL;
    bool b = false;
    int64_t i = 0;
    double f = 0.0;
    std::string s;                                    // String / StringName text
    std::vector<Snapshot> items;                      // Array elements
    std::vector<std::pair<Snapshot, Snapshot>> pairs; // Dictionary entries in order
    std::vector<int32_t> int32s;                      // PackedInt32Array
    std::vector<std::string> strings;                 // PackedStringArray
    const void* object = nullptr;                     // Object

    std::string describe() const;
};
bool operator==(const Snapshot& a, const Snapshot& b);
inline bool operator!=(const Snapshot& a, const Snapshot& b) {
    return !(a == b);
}
void PrintTo(const Snapshot& snapshot, std::ostream* os);

// Snapshot of the live value at `address` (nil snapshot and a test failure when it is not live).
Snapshot snapshot_of(const void* address);

// An engine value owned by the test, in heap storage of its own (the storage never moves, so
// pointers handed to korvel stay valid when the holder is moved). Destroyed when the holder goes.
// Made, read and changed by the engine directly: none of this is logged or checked as korvel's use.
class Value {
  public:
    Value(); // nil
    ~Value();
    Value(const Value& other); // engine copy: containers shared
    Value& operator=(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;

    static Value nil();
    static Value boolean(bool v);
    static Value integer(int64_t v);
    static Value real(double v);
    static Value string(const std::string& utf8);
    static Value string_name(const std::string& utf8);
    // Dictionary with String keys, in the given order.
    static Value dictionary(std::initializer_list<std::pair<std::string, Value>> entries = {});
    static Value dictionary(const std::vector<std::pair<std::string, Value>>& entries);
    // Dictionary with arbitrary keys, in the given order.
    static Value dictionary_of(const std::vector<std::pair<Value, Value>>& entries);
    static Value array(std::initializer_list<Value> items = {});
    static Value array(const std::vector<Value>& items);
    static Value packed_int32(const std::vector<int32_t>& items);
    static Value packed_string(const std::vector<std::string>& items);
    // A fresh engine object (class "Object") held by this value; freed with the last value
    // holding it. null_object(): an Object value holding no object.
    static Value object();
    static Value null_object();
    // Takes over heap storage (allocated with new VariantStorage) that holds a live value.
    static Value adopt(VariantStorage* storage);

    // Storage address to hand to korvel.
    void* ptr() const;
    bool alive() const;
    // Destroy now (the holder becomes empty; ptr() then still names the dead storage).
    void reset();

    int32_t type() const;
    bool as_bool() const;
    int64_t as_int() const;
    double as_float() const;
    uint64_t float_bits() const;
    std::string as_string() const; // String or StringName text (UTF-8)
    std::size_t code_points() const;
    bool truthy() const; // the engine's booleanize

    // Containers. size(): elements of an Array or packed array, entries of a Dictionary.
    int64_t size() const;
    std::vector<std::string> keys() const; // Dictionary keys in order, as text
    std::vector<int32_t> key_types() const;
    bool has(const std::string& key) const;  // String key present
    Value get(const std::string& key) const; // value under the String key (shared); nil + failure
    Value key_at(int64_t index) const;       // Dictionary key at position
    Value value_at(int64_t index) const;     // Dictionary value at position
    Value at(int64_t index) const;           // Array element (shared); nil + failure if missing
    std::vector<int32_t> int32_items() const;
    std::vector<std::string> string_items() const;
    // Identity of the container (same for two handles on one Dictionary/Array), null otherwise.
    const void* container_identity() const;
    const void* object_ptr() const;

    Snapshot snapshot() const;
    std::string describe() const;

    // Changes, engine-side.
    void set(const std::string& key, const Value& value); // String key: insert or replace
    void set_key(const Value& key, const Value& value);
    void set_at(int64_t index, const Value& value);
    void append(const Value& value);
    Value duplicate(bool deep) const;

  private:
    struct Empty {};
    explicit Value(Empty) {}
    VariantStorage* slot_ = nullptr;
    uint64_t generation_ = 0;
};
void PrintTo(const Value& value, std::ostream* os);

// Engine equality of two values (the EQUAL operator): valid flag and result.
struct Equality {
    bool valid;
    bool equal;
};
Equality engine_equal(const Value& a, const Value& b);

// A native String / StringName made by the engine in storage of the holder's own, for tests that
// drive the string functions. Destroyed (with the matching destructor) when the holder goes.
class NativeString {
  public:
    explicit NativeString(const std::string& utf8, bool string_name = false);
    ~NativeString();
    NativeString(const NativeString&) = delete;
    NativeString& operator=(const NativeString&) = delete;
    void* ptr() const;
    std::string text() const;

  private:
    StringStorage* slot_;
    uint64_t generation_;
};

// Text and code-point count of a live String or StringName in its storage.
std::string native_string_text(const void* storage);
std::size_t native_string_code_points(const void* storage);

// ---------------------------------------------------------------------------------------------
// Driving an extension like the engine does
// ---------------------------------------------------------------------------------------------

struct Instance {
    void* object = nullptr;  // the engine object returned by the create callback
    void* binding = nullptr; // the instance set on it with object_set_instance
    std::string class_name;
};

// Call-error record pre-filled with sentinels, to see which fields a call function writes.
CallError sentinel_call_error();
constexpr int32_t SENTINEL_ERROR = 0x5EED0001;
constexpr int32_t SENTINEL_ARGUMENT = 0x5EED0002;
constexpr int32_t SENTINEL_EXPECTED = 0x5EED0003;

class Extension {
  public:
    explicit Extension(EntryFn entry);

    // Calls the entry with the engine's lookup, library_token() and a record pre-filled with a
    // fill pattern. Returns the entry's byte.
    uint8_t call_entry();
    // The record as the entry left it.
    const std::array<unsigned char, INIT_RECORD_SIZE>& record() const;
    bool record_untouched() const; // still the fill pattern
    int32_t minimum_level() const;
    void* userdata() const;
    InitCallbackFn initialize_callback() const;
    InitCallbackFn deinitialize_callback() const;

    // Calls the record's initialize / deinitialize callback with the record's userdata.
    void initialize(int32_t level);
    void deinitialize(int32_t level);
    // Entry (must succeed) and initialization of the levels the engine runs for a game
    // (minimum level up to SCENE, EDITOR too when asked); shutdown runs them down again.
    void startup(bool editor = false);
    void shutdown(bool editor = false);

    // Creates an instance of a registered class through its create callback (offset 104).
    Instance create_instance(const std::string& class_name);
    // Calls the free callback (offset 112) with the binding, then frees the engine object.
    void free_instance(Instance& instance);

    // Calls a registered method: arguments as given, result in an engine-made nil slot that the
    // call function must destroy before writing. `error` may be null (a zeroed record is used).
    Value call(const Instance& instance, const std::string& method,
               const std::vector<const Value*>& args = {}, CallError* error = nullptr);
    // Calls `call_fn` with any method userdata.
    Value call_raw(MethodCallFn call_fn, void* method_userdata, void* binding,
                   const std::vector<const Value*>& args = {}, CallError* error = nullptr);

  private:
    EntryFn entry_;
    alignas(8) std::array<unsigned char, INIT_RECORD_SIZE> record_{};
    bool entered_ = false;
    int32_t initialized_to_ = -1;
};

// Fill byte the harness puts into the initialization record before the entry.
constexpr unsigned char RECORD_FILL = 0xA7;

// ---------------------------------------------------------------------------------------------
// Loading a built library
// ---------------------------------------------------------------------------------------------

struct LoadedLibrary {
    void* handle = nullptr;
    EntryFn entry = nullptr;
    std::string error;
};
// Opens the library and resolves `symbol`; handle null (and error set) on failure.
LoadedLibrary load_library(const char* path, const char* symbol = "vehicle_visual_library_init");
void unload_library(LoadedLibrary& library);
// Opens the library, keeps it open until unload_all_libraries(), returns the entry or null.
EntryFn load_entry_from_library(const char* path);
void unload_all_libraries();

// ---------------------------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------------------------

// SetUp starts a fresh engine; TearDown fails the test on every recorded violation and on every
// value, string, string name or object still alive. Values held by the test must therefore be
// gone by then (locals of the test body are; fixture members must be reset in the derived
// TearDown before calling EngineTest::TearDown()).
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// What TearDown does, callable at any point: one failure per recorded violation (then cleared).
void expect_no_violations();
// expect_no_violations(), then one failure per live value, string, name or object (then forgotten).
void expect_clean_engine();

} // namespace te
