// Internals of the test engine, shared by its sources. Tests use test_engine.h only.
#pragma once

#include "test_engine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace te {
namespace detail {

struct DictData;
struct ArrData;
struct ObjectHold;

// The content of one engine value. Copying a Val shares containers, as the engine does.
struct Val {
    int32_t type = TYPE_NIL;
    bool b = false;
    int64_t i = 0;
    double f = 0.0;
    std::string s;
    std::shared_ptr<DictData> dict;
    std::shared_ptr<ArrData> arr;
    std::shared_ptr<std::vector<int32_t>> int32s;
    std::shared_ptr<std::vector<std::string>> strings;
    std::shared_ptr<ObjectHold> hold; // set for objects owned by values
    void* object = nullptr;

    static Val nil() { return Val(); }
    static Val boolean(bool v);
    static Val integer(int64_t v);
    static Val real(double v);
    static Val text(int32_t type, std::string utf8);
    static Val new_dictionary();
    static Val new_array();
    static Val new_packed_int32();
    static Val new_packed_string();
};

struct DictData {
    std::vector<std::pair<Val, Val>> entries;
};
struct ArrData {
    std::vector<Val> items;
};

// An object made for a test value; the engine frees it with the last value holding it.
struct ObjectHold {
    void* object = nullptr;
    uint64_t generation = 0;
    ~ObjectHold();
};

enum class Kind { Variant, String, StringName };
const char* kind_name(Kind kind);
std::size_t kind_size(Kind kind);

struct Live {
    Kind kind = Kind::Variant;
    uint64_t id = 0;
    Val value; // Variant content; for String/StringName the text is in value.s
    std::string origin;
};

struct EngineObject {
    uint64_t magic = 0;
    uint64_t id = 0;
    std::string class_name;
    bool has_instance = false;
    std::string instance_class;
    void* instance = nullptr;
    bool value_owned = false;
};

struct EngineState {
    uint64_t generation = 0;
    uint64_t next_id = 1;
    std::map<uintptr_t, Live> live;
    std::set<uintptr_t> engine_owned;
    std::vector<std::string> violations;
    std::vector<LoggedCall> log;
    std::vector<std::string> lookups;
    int64_t refuse_lookup_at = 0;
    std::map<const void*, std::unique_ptr<EngineObject>> objects;
    int64_t object_constructions = 0;
    int64_t refuse_object_at = 0;
    std::vector<RegisteredClass> classes;
    int64_t registrations = 0;
    int64_t unregistrations = 0;
};

EngineState& st();
uint64_t current_generation();

// Reporting.
std::string addr(const void* p);
void violation(const std::string& message);
void log_call(const char* function, std::string text = std::string(), int32_t type = -1);

// Registry. read_* record a violation and answer null when the address holds no live value of
// that kind; they never touch memory that is not live.
Live* find_live(const void* p);
const Val* read_variant(const void* p, const char* function, const char* role);
const std::string* read_text(const void* p, Kind kind, const char* function, const char* role);

// Checks a destination before a value is made there. `zeroed` asks for all-zero storage.
// Returns false when nothing can be written (null destination).
bool check_destination(void* p, Kind kind, const char* function, bool zeroed);
// Makes the value (no checks): writes the engine's tag into the storage and registers it.
void put_variant(void* p, Val value, const std::string& origin);
void put_text(void* p, Kind kind, std::string utf8, const std::string& origin);
// Destroys a live value of `kind` at p, recording a violation if there is none.
void destroy_at(void* p, Kind kind, const char* function);
// Engine-side destruction without checks (test holders); true when something was destroyed.
bool drop_at(void* p);

// Value semantics.
Val duplicate(const Val& v, bool deep);
bool same_value(const Val& a, const Val& b); // same type and value (keys, container elements)
Equality evaluate_equal(const Val& a, const Val& b);
bool truth(const Val& v);
std::string describe(const Val& v);
Snapshot snapshot(const Val& v);
const char* type_name(int32_t type);
std::size_t utf8_code_points(const std::string& s);

// Engine methods by name on a value; writes the answer to `ret` and the error code to `err`.
void call_method(const Val& self, const std::string& method, const std::vector<Val>& args, Val& ret,
                 CallError& err);
// Keyed read and write.
bool keyed_get(const Val& self, const Val& key, Val& out);
bool keyed_set(const Val& self, const Val& key, const Val& value);

// Objects.
void* new_object(const std::string& class_name, bool value_owned);
EngineObject* find_object(const void* p);
void free_object(void* p);

} // namespace detail
} // namespace te
