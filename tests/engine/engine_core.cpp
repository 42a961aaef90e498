// Engine state, the live-value registry and the engine's value semantics.
#include "engine_internal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace te {
namespace detail {

namespace {

// Each live value leaves a tag in its caller's storage holding its type, one of these kind marks
// and a unique id. The real content stays in the registry, so the bytes serve only as evidence
// that nobody wrote over the value.
constexpr uint32_t VARIANT_MAGIC = 0x7E5700A1u;
constexpr uint32_t STRING_MAGIC = 0x7E5700B2u;
constexpr uint32_t NAME_MAGIC = 0x7E5700C3u;
// Fills storage once its value is gone. The pattern is non-zero and matches no kind mark, so if
// such storage is reused where zero-filled memory is required, check_destination reports byte 0 as
// 0xDD.
constexpr unsigned char POISON = 0xDD;
constexpr uint64_t OBJECT_MAGIC = 0x0B1EC7000B1EC700ull;

// Kept outside EngineState because reset() replaces the whole state, while this number must keep
// growing. An ObjectHold compares its own generation with it to tell whether its object still
// belongs to the current engine.
uint64_t g_generation = 1;

EngineState& state_storage() {
    // Never destroyed: values released during static destruction may still look at the state.
    static EngineState* state = new EngineState();
    return *state;
}

uint32_t magic_of(Kind kind) {
    switch (kind) {
    case Kind::Variant:
        return VARIANT_MAGIC;
    case Kind::String:
        return STRING_MAGIC;
    case Kind::StringName:
        return NAME_MAGIC;
    }
    return 0;
}

// Lays the tag out as type at offset 0, kind mark at 4 and id at 8, so the storage must have room
// for at least 16 bytes. The memset comes first to give the bytes beyond the tag a known value of
// zero.
void write_tag(void* p, Kind kind, int32_t type, uint64_t id) {
    unsigned char* bytes = static_cast<unsigned char*>(p);
    std::memset(bytes, 0, kind_size(kind));
    uint32_t magic = magic_of(kind);
    // memcpy is used in place of typed pointers because check_destination only reports misaligned
    // storage and lets the caller go on, so an address here need not be a multiple of 8.
    std::memcpy(bytes + 0, &type, 4);
    std::memcpy(bytes + 4, &magic, 4);
    std::memcpy(bytes + 8, &id, 8);
}

// Compares the mark and the id but not the type bytes. The id is what catches a bitwise copy of
// another live value of the same kind: its mark would fit, but its id belongs to a different
// registry entry.
bool tag_matches(const void* p, const Live& live) {
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    uint32_t magic = 0;
    uint64_t id = 0;
    std::memcpy(&magic, bytes + 4, 4);
    std::memcpy(&id, bytes + 8, 8);
    return magic == magic_of(live.kind) && id == live.id;
}

// The live entry whose storage overlaps [p, p + size), other than one starting exactly at p.
const std::pair<const uintptr_t, Live>* overlapping(uintptr_t p, std::size_t size) {
    // The registry is ordered by start address, so only the nearest neighbours need a look. With
    // 16 bytes wanted at 100, an entry starting at 108 is hit because 108 < 116, while one
    // starting at 116 merely touches the end and is passed over.
    auto& live = st().live;
    auto next = live.upper_bound(p);
    if (next != live.end() && next->first < p + size) {
        return &*next;
    }
    // lower_bound gives the first entry at or after p, so its predecessor starts strictly before
    // p. It overlaps only if its own size carries it past p: a 24-byte value at 80 ends at 104 and
    // so covers 100.
    auto it = live.lower_bound(p);
    if (it != live.begin()) {
        auto prev = std::prev(it);
        if (prev->first + kind_size(prev->second.kind) > p) {
            return &*prev;
        }
    }
    return nullptr;
}

} // namespace

// Frees the object only while the engine that made it is still current. After reset() the old
// objects are released by reset() itself, and the same address could by then belong to an object
// of the new engine.
ObjectHold::~ObjectHold() {
    if (generation == current_generation() && object != nullptr) {
        free_object(object);
    }
}

Val Val::boolean(bool v) {
    Val r;
    r.type = TYPE_BOOL;
    r.b = v;
    return r;
}
Val Val::integer(int64_t v) {
    Val r;
    r.type = TYPE_INT;
    r.i = v;
    return r;
}
Val Val::real(double v) {
    Val r;
    r.type = TYPE_FLOAT;
    r.f = v;
    return r;
}
// The caller picks between TYPE_STRING and TYPE_STRING_NAME; both keep their UTF-8 bytes in the
// same field. Only the type sets them apart, which is why same_value treats them as different and
// evaluate_equal does not.
Val Val::text(int32_t type, std::string utf8) {
    Val r;
    r.type = type;
    r.s = std::move(utf8);
    return r;
}
// The entries sit behind a shared pointer, so handing the pointer on gives another view of the
// same dictionary, not a second one. Use duplicate() where independent contents are needed. The
// array factories below work the same way.
Val Val::new_dictionary() {
    Val r;
    r.type = TYPE_DICTIONARY;
    r.dict = std::make_shared<DictData>();
    return r;
}
Val Val::new_array() {
    Val r;
    r.type = TYPE_ARRAY;
    r.arr = std::make_shared<ArrData>();
    return r;
}
Val Val::new_packed_int32() {
    Val r;
    r.type = TYPE_PACKED_INT32_ARRAY;
    r.int32s = std::make_shared<std::vector<int32_t>>();
    return r;
}
Val Val::new_packed_string() {
    Val r;
    r.type = TYPE_PACKED_STRING_ARRAY;
    r.strings = std::make_shared<std::vector<std::string>>();
    return r;
}

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::Variant:
        return "Variant";
    case Kind::String:
        return "String";
    case Kind::StringName:
        return "StringName";
    }
    return "?";
}

// This size drives the tag's memset, the poisoning, the overlap test and the zero-fill scan. It
// has to equal the storage callers really reserve for a value: too large, and those writes run
// into neighbouring memory.
std::size_t kind_size(Kind kind) {
    return kind == Kind::Variant ? VARIANT_SIZE : STRING_SIZE;
}

EngineState& st() {
    return state_storage();
}
uint64_t current_generation() {
    return g_generation;
}

std::string addr(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// Problems are collected instead of thrown, so the call that found one can carry on and a test can
// look at the whole list afterwards.
void violation(const std::string& message) {
    st().violations.push_back(message);
}

void log_call(const char* function, std::string text, int32_t type) {
    LoggedCall call;
    call.function = function;
    call.text = std::move(text);
    call.type = type;
    st().log.push_back(std::move(call));
}

// Matches only the exact start address and never reads the memory behind it, so dead or null
// pointers may be asked about. The result points into the registry and dangles once that entry is
// erased.
Live* find_live(const void* p) {
    auto& live = st().live;
    auto it = live.find(reinterpret_cast<uintptr_t>(p));
    return it == live.end() ? nullptr : &it->second;
}

namespace {

// Shared front door for reading an argument. It checks in order for null, a registered address,
// the right kind and an intact tag, and the first three failures return null so that the caller
// has no value to work with.
Live* read_live(const void* p, Kind kind, const char* function, const char* role) {
    if (p == nullptr) {
        violation(std::string(function) + ": " + role + " is a null pointer");
        return nullptr;
    }
    Live* live = find_live(p);
    if (live == nullptr) {
        violation(std::string(function) + ": " + role + " at " + addr(p) + " is no live " +
                  kind_name(kind) + " (dead, never made, or not the start of a value)");
        return nullptr;
    }
    if (live->kind != kind) {
        violation(std::string(function) + ": " + role + " at " + addr(p) + " is a live " +
                  kind_name(live->kind) + ", not a " + kind_name(kind));
        return nullptr;
    }
    // Overwritten storage is reported but the entry is still returned. The content lives in the
    // registry and not in the damaged bytes, so the call can still produce its normal result.
    if (!tag_matches(p, *live)) {
        violation(std::string(function) + ": storage of the live " + kind_name(kind) + " at " +
                  addr(p) + " (" + role + ") was overwritten");
    }
    return live;
}

} // namespace

const Val* read_variant(const void* p, const char* function, const char* role) {
    Live* live = read_live(p, Kind::Variant, function, role);
    return live == nullptr ? nullptr : &live->value;
}

// Serves both String and StringName; the kind passed in decides which of them is accepted. The
// pointer refers to the registry's own text, so it must not be used after the value at p is
// destroyed or replaced.
const std::string* read_text(const void* p, Kind kind, const char* function, const char* role) {
    Live* live = read_live(p, kind, function, role);
    return live == nullptr ? nullptr : &live->value.s;
}

// Run this before put_variant or put_text, which register a value without any checks. It returns
// false only for a null pointer, where nothing may be written. After the other violations it
// returns true, having removed stale entries so that the new value can be registered.
bool check_destination(void* p, Kind kind, const char* function, bool zeroed) {
    const std::string what =
        std::string(function) + ": destination " + kind_name(kind) + " storage at " + addr(p);
    if (p == nullptr) {
        violation(std::string(function) + ": destination is a null pointer");
        return false;
    }
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (a % 8 != 0) {
        violation(what + " is not 8-byte aligned");
    }
    // A live value at exactly this address would lose its only registry entry when the new one is
    // stored. It is reported with its content and origin, then erased here, because overlapping()
    // deliberately ignores an entry that starts at p.
    if (Live* live = find_live(p)) {
        violation(what + " still holds a live " + kind_name(live->kind) + " (" +
                  describe(live->value) + ", made by " + live->origin + "): it would leak");
        st().live.erase(a);
    }
    // One destination can cut into several live values, so the search repeats until none is left.
    // Each round erases the entry it reported, which is what makes the loop end.
    while (const auto* other = overlapping(a, kind_size(kind))) {
        violation(what + " overlaps the live " + std::string(kind_name(other->second.kind)) +
                  " at " + addr(reinterpret_cast<const void*>(other->first)));
        st().live.erase(other->first);
    }
    // Only some callers promise zero-filled storage, and addresses listed as engine-owned are
    // exempt from that promise. The scan stops at the first non-zero byte, so one dirty
    // destination gives one message instead of one per byte.
    if (zeroed && st().engine_owned.count(a) == 0) {
        const unsigned char* bytes = static_cast<const unsigned char*>(p);
        for (std::size_t k = 0; k < kind_size(kind); ++k) {
            if (bytes[k] != 0) {
                char buf[64];
                std::snprintf(buf, sizeof buf, " is not zero-filled (byte %zu is 0x%02X)", k,
                              static_cast<unsigned>(bytes[k]));
                violation(what + buf);
                break;
            }
        }
    }
    return true;
}

// Tags the storage and registers the value as its owner of record. The pointer must not be null,
// and an entry already at this address is silently replaced, so the leak check has to come first.
void put_variant(void* p, Val value, const std::string& origin) {
    EngineState& s = st();
    Live live;
    live.kind = Kind::Variant;
    // The counter is shared with texts and objects, so an id is not handed out twice within one
    // engine state. That lets tag_matches tell a new value from an older one at the same address.
    live.id = s.next_id++;
    live.origin = origin;
    write_tag(p, Kind::Variant, value.type, live.id);
    live.value = std::move(value);
    s.live[reinterpret_cast<uintptr_t>(p)] = std::move(live);
}

void put_text(void* p, Kind kind, std::string utf8, const std::string& origin) {
    EngineState& s = st();
    Live live;
    live.kind = kind;
    live.id = s.next_id++;
    live.origin = origin;
    live.value = Val::text(kind == Kind::String ? TYPE_STRING : TYPE_STRING_NAME, std::move(utf8));
    write_tag(p, kind, live.value.type, live.id);
    s.live[reinterpret_cast<uintptr_t>(p)] = std::move(live);
}

// Ends a value's life: it is removed from the registry and its storage is poisoned. Null, an
// unknown address or the wrong kind is reported and leaves everything as it was, so a second
// destroy of the same address gives a message and no further write.
void destroy_at(void* p, Kind kind, const char* function) {
    if (p == nullptr) {
        violation(std::string(function) + ": value is a null pointer");
        return;
    }
    Live* live = find_live(p);
    if (live == nullptr) {
        violation(std::string(function) + ": " + kind_name(kind) + " at " + addr(p) +
                  " is not alive (double destroy, or never made)");
        return;
    }
    if (live->kind != kind) {
        violation(std::string(function) + ": destroys the live " + kind_name(live->kind) + " at " +
                  addr(p) + " as a " + kind_name(kind));
        return;
    }
    // A damaged tag is reported but does not stop the destruction. Returning here would leave the
    // entry registered and add a misleading leak to the report.
    if (!tag_matches(p, *live)) {
        violation(std::string(function) + ": storage of the live " + kind_name(kind) + " at " +
                  addr(p) + " was overwritten before its destruction");
    }
    // Keep the content alive until the registry entry is gone: releasing it may free an object.
    Val content = std::move(live->value);
    // The live pointer dangles from here on. The moved-out content is released only when the
    // function returns, so an object freed by it finds the registry already without this entry.
    st().live.erase(reinterpret_cast<uintptr_t>(p));
    std::memset(p, POISON, kind_size(kind));
}

// Quiet counterpart of destroy_at for storage that may or may not hold a value. It takes any kind,
// records no violation and tells the caller through its result whether something was there.
bool drop_at(void* p) {
    Live* live = find_live(p);
    if (live == nullptr) {
        return false;
    }
    // The kind is copied out because the entry it belongs to is gone by the time the storage size
    // is needed for poisoning.
    const Kind kind = live->kind;
    Val content = std::move(live->value);
    st().live.erase(reinterpret_cast<uintptr_t>(p));
    std::memset(p, POISON, kind_size(kind));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Value semantics
// ---------------------------------------------------------------------------------------------

Val duplicate(const Val& v, bool deep) {
    switch (v.type) {
    case TYPE_DICTIONARY: {
        Val r = Val::new_dictionary();
        for (const auto& entry : v.dict->entries) {
            // A deep copy rebuilds keys as well as values, since a key can itself be an array or
            // dictionary. Entries are appended in their existing order, so the copy lists its keys
            // as the source does.
            r.dict->entries.emplace_back(deep ? duplicate(entry.first, true) : entry.first,
                                         deep ? duplicate(entry.second, true) : entry.second);
        }
        return r;
    }
    case TYPE_ARRAY: {
        Val r = Val::new_array();
        for (const auto& item : v.arr->items) {
            r.arr->items.push_back(deep ? duplicate(item, true) : item);
        }
        return r;
    }
    case TYPE_PACKED_INT32_ARRAY: {
        Val r = Val::new_packed_int32();
        *r.int32s = *v.int32s;
        return r;
    }
    case TYPE_PACKED_STRING_ARRAY: {
        Val r = Val::new_packed_string();
        *r.strings = *v.strings;
        return r;
    }
    default:
        // Scalars and texts carry their content in the value itself, so an ordinary copy is
        // enough. An object is not cloned: the copy refers to the same one, even when deep is set.
        return v;
    }
}

namespace {

// Linear search using same_value, so key lookup is strict about types: the key 1 is not found by
// 1.0, nor a String key by a StringName with the same text.
const std::pair<Val, Val>* dict_find(const DictData& d, const Val& key) {
    for (const auto& entry : d.entries) {
        if (same_value(entry.first, key)) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

// Strict equality, used for dictionary keys and for comparing container contents. Differing types
// are never equal here, unlike in evaluate_equal, which lets int match float and String match
// StringName.
bool same_value(const Val& a, const Val& b) {
    if (a.type != b.type) {
        return false;
    }
    switch (a.type) {
    case TYPE_NIL:
        return true;
    case TYPE_BOOL:
        return a.b == b.b;
    case TYPE_INT:
        return a.i == b.i;
    case TYPE_FLOAT:
        // NaN counts as the same as NaN, although == says otherwise. Without this a NaN dictionary
        // key could never be found again, and keyed_set would add a new entry each time.
        return a.f == b.f || (std::isnan(a.f) && std::isnan(b.f));
    case TYPE_STRING:
    case TYPE_STRING_NAME:
        return a.s == b.s;
    case TYPE_DICTIONARY: {
        // Two handles to the same storage are equal without walking it, which also saves the
        // quadratic key search below.
        if (a.dict == b.dict) {
            return true;
        }
        if (a.dict->entries.size() != b.dict->entries.size()) {
            return false;
        }
        // The order of entries does not matter. Checking one direction is enough because the sizes
        // are equal and keys are unique under same_value, as keyed_set keeps them: every key of a
        // found in b then accounts for all of b.
        for (const auto& entry : a.dict->entries) {
            const auto* other = dict_find(*b.dict, entry.first);
            if (other == nullptr || !same_value(entry.second, other->second)) {
                return false;
            }
        }
        return true;
    }
    case TYPE_ARRAY: {
        if (a.arr == b.arr) {
            return true;
        }
        if (a.arr->items.size() != b.arr->items.size()) {
            return false;
        }
        for (std::size_t k = 0; k < a.arr->items.size(); ++k) {
            if (!same_value(a.arr->items[k], b.arr->items[k])) {
                return false;
            }
        }
        return true;
    }
    case TYPE_PACKED_INT32_ARRAY:
        return *a.int32s == *b.int32s;
    case TYPE_PACKED_STRING_ARRAY:
        return *a.strings == *b.strings;
    case TYPE_OBJECT:
        return a.object == b.object;
    // Types whose content is not modelled here never compare equal, not even to themselves,
    // because there is nothing to compare but the type.
    default:
        return false;
    }
}

// The looser equality of the == operator. The first field of the result says whether the two types
// can be compared at all, the second whether they are equal, so a caller must look at both.
Equality evaluate_equal(const Val& a, const Val& b) {
    // Null can be compared with any type and equals only null. This has to come before the other
    // cases, or null against an int would end up as an invalid comparison.
    if (a.type == TYPE_NIL || b.type == TYPE_NIL) {
        return {true, a.type == TYPE_NIL && b.type == TYPE_NIL};
    }
    const bool a_num = a.type == TYPE_INT || a.type == TYPE_FLOAT;
    const bool b_num = b.type == TYPE_INT || b.type == TYPE_FLOAT;
    if (a_num && b_num) {
        // Two ints are compared as integers because a double cannot hold every int64.
        // 9007199254740993 and 9007199254740992 would become the same double and look equal.
        if (a.type == TYPE_INT && b.type == TYPE_INT) {
            return {true, a.i == b.i};
        }
        const double x = a.type == TYPE_INT ? static_cast<double>(a.i) : a.f;
        const double y = b.type == TYPE_INT ? static_cast<double>(b.i) : b.f;
        // This is plain IEEE comparison, so a NaN does not equal a NaN here. Inside an array the
        // same pair does match, because contents are compared by same_value.
        return {true, x == y};
    }
    const bool a_text = a.type == TYPE_STRING || a.type == TYPE_STRING_NAME;
    const bool b_text = b.type == TYPE_STRING || b.type == TYPE_STRING_NAME;
    if (a_text && b_text) {
        return {true, a.s == b.s};
    }
    // Containers of one type go through same_value, so looseness stops at the top level: 1 equals
    // 1.0, but [1] does not equal [1.0].
    if (a.type == b.type) {
        return {true, same_value(a, b)};
    }
    return {false, false};
}

// Null, zero and anything empty count as false. A NaN is true, since it differs from 0.0, and
// types without modelled content fall through to true.
bool truth(const Val& v) {
    switch (v.type) {
    case TYPE_NIL:
        return false;
    case TYPE_BOOL:
        return v.b;
    case TYPE_INT:
        return v.i != 0;
    case TYPE_FLOAT:
        return v.f != 0.0;
    case TYPE_STRING:
    case TYPE_STRING_NAME:
        return !v.s.empty();
    case TYPE_DICTIONARY:
        return !v.dict->entries.empty();
    case TYPE_ARRAY:
        return !v.arr->items.empty();
    case TYPE_PACKED_INT32_ARRAY:
        return !v.int32s->empty();
    case TYPE_PACKED_STRING_ARRAY:
        return !v.strings->empty();
    case TYPE_OBJECT:
        return v.object != nullptr;
    default:
        return true;
    }
}

const char* type_name(int32_t type) {
    // Indexed directly by the numeric type, so the order must follow the type constants exactly,
    // with the last name at TYPE_PACKED_VECTOR4_ARRAY. A missing or swapped entry would shift
    // every later name, and the range check below would not notice.
    static const char* const names[] = {"nil",
                                        "bool",
                                        "int",
                                        "float",
                                        "String",
                                        "Vector2",
                                        "Vector2i",
                                        "Rect2",
                                        "Rect2i",
                                        "Vector3",
                                        "Vector3i",
                                        "Transform2D",
                                        "Vector4",
                                        "Vector4i",
                                        "Plane",
                                        "Quaternion",
                                        "AABB",
                                        "Basis",
                                        "Transform3D",
                                        "Projection",
                                        "Color",
                                        "StringName",
                                        "NodePath",
                                        "RID",
                                        "Object",
                                        "Callable",
                                        "Signal",
                                        "Dictionary",
                                        "Array",
                                        "PackedByteArray",
                                        "PackedInt32Array",
                                        "PackedInt64Array",
                                        "PackedFloat32Array",
                                        "PackedFloat64Array",
                                        "PackedStringArray",
                                        "PackedVector2Array",
                                        "PackedVector3Array",
                                        "PackedColorArray",
                                        "PackedVector4Array"};
    if (type < 0 || type > TYPE_PACKED_VECTOR4_ARRAY) {
        return "unknown type";
    }
    return names[type];
}

// Builds readable text for violations and the live report by recursing into containers. Strings
// are not escaped, so the text is for people and cannot be parsed back reliably.
std::string describe(const Val& v) {
    std::ostringstream os;
    switch (v.type) {
    case TYPE_NIL:
        os << "null";
        break;
    case TYPE_BOOL:
        os << (v.b ? "true" : "false");
        break;
    case TYPE_INT:
        os << v.i;
        break;
    case TYPE_FLOAT: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", v.f);
        os << buf;
        // Keeps whole floats apart from ints: 3.0 prints as "3" and gets ".0" added. The "n" in
        // the search set matches both "inf" and "nan", which would otherwise turn into "inf.0".
        if (std::strpbrk(buf, ".eEn") == nullptr) {
            os << ".0";
        }
        break;
    }
    case TYPE_STRING:
        os << '"' << v.s << '"';
        break;
    case TYPE_STRING_NAME:
        os << "&\"" << v.s << '"';
        break;
    case TYPE_DICTIONARY: {
        os << '{';
        bool first = true;
        for (const auto& entry : v.dict->entries) {
            os << (first ? "" : ", ") << describe(entry.first) << ": " << describe(entry.second);
            first = false;
        }
        os << '}';
        break;
    }
    case TYPE_ARRAY: {
        os << '[';
        bool first = true;
        for (const auto& item : v.arr->items) {
            os << (first ? "" : ", ") << describe(item);
            first = false;
        }
        os << ']';
        break;
    }
    case TYPE_PACKED_INT32_ARRAY: {
        os << "PackedInt32Array(";
        bool first = true;
        for (int32_t x : *v.int32s) {
            os << (first ? "" : ", ") << x;
            first = false;
        }
        os << ')';
        break;
    }
    case TYPE_PACKED_STRING_ARRAY: {
        os << "PackedStringArray(";
        bool first = true;
        for (const auto& x : *v.strings) {
            os << (first ? "" : ", ") << '"' << x << '"';
            first = false;
        }
        os << ')';
        break;
    }
    case TYPE_OBJECT:
        os << "<Object " << addr(v.object) << '>';
        break;
    default:
        os << '<' << type_name(v.type) << '>';
        break;
    }
    return os.str();
}

// Copies the contents out recursively, where a Val would keep sharing its containers. A snapshot
// therefore keeps showing what the value held at that moment, even after the container is changed
// or destroyed.
Snapshot snapshot(const Val& v) {
    Snapshot s;
    s.type = v.type;
    switch (v.type) {
    case TYPE_BOOL:
        s.b = v.b;
        break;
    case TYPE_INT:
        s.i = v.i;
        break;
    case TYPE_FLOAT:
        s.f = v.f;
        break;
    case TYPE_STRING:
    case TYPE_STRING_NAME:
        s.s = v.s;
        break;
    case TYPE_DICTIONARY:
        for (const auto& entry : v.dict->entries) {
            s.pairs.emplace_back(snapshot(entry.first), snapshot(entry.second));
        }
        break;
    case TYPE_ARRAY:
        for (const auto& item : v.arr->items) {
            s.items.push_back(snapshot(item));
        }
        break;
    case TYPE_PACKED_INT32_ARRAY:
        s.int32s = *v.int32s;
        break;
    case TYPE_PACKED_STRING_ARRAY:
        s.strings = *v.strings;
        break;
    case TYPE_OBJECT:
        // Only the address is recorded, with no hold on the object, so a snapshot neither keeps it
        // alive nor frees it. Check with is_live_object before relying on it.
        s.object = v.object;
        break;
    default:
        break;
    }
    return s;
}

std::size_t utf8_code_points(const std::string& s) {
    // Every byte that is not a continuation byte starts a code point; a stray continuation byte
    // counts as one (replaced) character, as the engine's decoder would replace it.
    std::size_t count = 0;
    std::size_t k = 0;
    while (k < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        // The lead byte gives the expected length, and whatever cannot start a longer sequence
        // stays at 1: ASCII, stray continuation bytes, 0xC0, 0xC1 and anything above 0xF7.
        std::size_t len = 1;
        if (c >= 0xF0 && c <= 0xF7) {
            len = 4;
        } else if (c >= 0xE0) {
            len = c <= 0xEF ? 3 : 1;
        } else if (c >= 0xC2) {
            len = 2;
        }
        std::size_t j = 1;
        while (j < len && k + j < s.size() &&
               (static_cast<unsigned char>(s[k + j]) & 0xC0) == 0x80) {
            ++j;
        }
        // A complete sequence is skipped whole; a broken one advances by a single byte, so its
        // remaining bytes are counted one by one. E2 82 AC counts as 1, while a cut-off E2 82
        // counts as 2. Every round advances at least one byte, so the loop ends.
        k += (j == len) ? len : 1;
        ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Methods, keyed access
// ---------------------------------------------------------------------------------------------

namespace {

// On failure, expected carries the bound that was missed: a method taking one to two arguments
// reports 1 when called with none and 2 when called with three. The bounds are inclusive.
bool arity(const std::vector<Val>& args, std::size_t min, std::size_t max, CallError& err) {
    if (args.size() < min) {
        err.error = CALL_ERROR_TOO_FEW_ARGUMENTS;
        err.expected = static_cast<int32_t>(min);
        return false;
    }
    if (args.size() > max) {
        err.error = CALL_ERROR_TOO_MANY_ARGUMENTS;
        err.expected = static_cast<int32_t>(max);
        return false;
    }
    return true;
}

void invalid_argument(CallError& err, int32_t index, int32_t expected) {
    err.error = CALL_ERROR_INVALID_ARGUMENT;
    err.argument = index;
    err.expected = expected;
}

// duplicate's deep flag: bool, or a number the engine converts.
bool deep_flag(const std::vector<Val>& args, bool& deep, CallError& err) {
    // Set before any return, so a missing argument means a shallow copy. Numbers are judged by
    // truth(), so 0 is shallow while 2 or 0.5 is deep; other types are refused with argument index
    // 0.
    deep = false;
    if (args.empty()) {
        return true;
    }
    const Val& a = args[0];
    if (a.type != TYPE_BOOL && a.type != TYPE_INT && a.type != TYPE_FLOAT) {
        invalid_argument(err, 0, TYPE_BOOL);
        return false;
    }
    deep = truth(a);
    return true;
}

// Array membership uses the loose equality, so [1] has 1.0 and a String matches a StringName.
// Pairs that cannot be compared are skipped instead of stopping the search.
bool any_equal(const std::vector<Val>& items, const Val& v) {
    for (const auto& item : items) {
        Equality e = evaluate_equal(item, v);
        if (e.valid && e.equal) {
            return true;
        }
    }
    return false;
}

} // namespace

// Dispatches on the type of self and then on the method name. Although self is const, append
// changes the array it refers to, because the elements sit behind a shared pointer and other
// holders see the change.
void call_method(const Val& self, const std::string& method, const std::vector<Val>& args, Val& ret,
                 CallError& err) {
    // Both outputs are reset first, so a failed call yields null together with its error and
    // nothing is left over from an earlier call. Methods without a result, such as append on an
    // Array, simply leave the null in place.
    ret = Val::nil();
    err.error = CALL_OK;
    auto unknown = [&] { err.error = CALL_ERROR_INVALID_METHOD; };
    switch (self.type) {
    case TYPE_DICTIONARY: {
        auto& entries = self.dict->entries;
        if (method == "size") {
            if (arity(args, 0, 0, err)) {
                ret = Val::integer(static_cast<int64_t>(entries.size()));
            }
        } else if (method == "is_empty") {
            if (arity(args, 0, 0, err)) {
                ret = Val::boolean(entries.empty());
            }
        } else if (method == "has") {
            if (arity(args, 1, 1, err)) {
                ret = Val::boolean(dict_find(*self.dict, args[0]) != nullptr);
            }
        } else if (method == "get") {
            if (arity(args, 1, 2, err)) {
                const auto* found = dict_find(*self.dict, args[0]);
                // A missing key is not an error: the second argument is returned if given,
                // otherwise null. A key that exists with a null value returns that null and not
                // the default.
                ret = found != nullptr ? found->second : (args.size() > 1 ? args[1] : Val::nil());
            }
        } else if (method == "duplicate") {
            bool deep = false;
            if (arity(args, 0, 1, err) && deep_flag(args, deep, err)) {
                ret = duplicate(self, deep);
            }
        } else if (method == "keys" || method == "values") {
            if (arity(args, 0, 0, err)) {
                // Keys and values come out in entry order, so position k in one result belongs
                // with position k in the other. The array is new, but containers inside it are
                // still shared with the dictionary.
                ret = Val::new_array();
                for (const auto& entry : entries) {
                    ret.arr->items.push_back(method == "keys" ? entry.first : entry.second);
                }
            }
        } else {
            unknown();
        }
        return;
    }
    case TYPE_ARRAY: {
        auto& items = self.arr->items;
        if (method == "size") {
            if (arity(args, 0, 0, err)) {
                ret = Val::integer(static_cast<int64_t>(items.size()));
            }
        } else if (method == "is_empty") {
            if (arity(args, 0, 0, err)) {
                ret = Val::boolean(items.empty());
            }
        } else if (method == "append" || method == "push_back") {
            if (arity(args, 1, 1, err)) {
                items.push_back(args[0]);
            }
        } else if (method == "has") {
            if (arity(args, 1, 1, err)) {
                ret = Val::boolean(any_equal(items, args[0]));
            }
        } else if (method == "duplicate") {
            bool deep = false;
            if (arity(args, 0, 1, err) && deep_flag(args, deep, err)) {
                ret = duplicate(self, deep);
            }
        } else {
            unknown();
        }
        return;
    }
    // The two packed types share one branch because they differ only in element type and argument
    // check. Just one of the two vectors belongs to self's type, so each access must choose by
    // ints first.
    case TYPE_PACKED_INT32_ARRAY:
    case TYPE_PACKED_STRING_ARRAY: {
        const bool ints = self.type == TYPE_PACKED_INT32_ARRAY;
        const std::size_t n = ints ? self.int32s->size() : self.strings->size();
        if (method == "size") {
            if (arity(args, 0, 0, err)) {
                ret = Val::integer(static_cast<int64_t>(n));
            }
        } else if (method == "is_empty") {
            if (arity(args, 0, 0, err)) {
                ret = Val::boolean(n == 0);
            }
        } else if (method == "append" || method == "push_back" || method == "has") {
            if (!arity(args, 1, 1, err)) {
                return;
            }
            const Val& a = args[0];
            const bool append = method != "has";
            if (ints) {
                if (a.type != TYPE_INT && a.type != TYPE_FLOAT) {
                    invalid_argument(err, 0, TYPE_INT);
                    return;
                }
                // A float argument is truncated toward zero before use, for searching as well as
                // appending: has(2.9) looks for 2.
                const int32_t x = static_cast<int32_t>(a.type == TYPE_INT ? a.i : a.f);
                if (append) {
                    self.int32s->push_back(x);
                    // Appending to a packed array answers false, not null as the Array method
                    // does; success has to be read from the error code.
                    ret = Val::boolean(false);
                } else {
                    bool found = false;
                    for (int32_t y : *self.int32s) {
                        found = found || y == x;
                    }
                    ret = Val::boolean(found);
                }
            } else {
                if (a.type != TYPE_STRING && a.type != TYPE_STRING_NAME) {
                    invalid_argument(err, 0, TYPE_STRING);
                    return;
                }
                if (append) {
                    self.strings->push_back(a.s);
                    ret = Val::boolean(false);
                } else {
                    bool found = false;
                    for (const auto& y : *self.strings) {
                        found = found || y == a.s;
                    }
                    ret = Val::boolean(found);
                }
            }
        } else if (method == "duplicate") {
            // Unlike Array and Dictionary, packed arrays accept no deep flag here. Their elements
            // are plain ints or strings, so there is nothing nested to share.
            if (arity(args, 0, 0, err)) {
                ret = duplicate(self, false);
            }
        } else {
            unknown();
        }
        return;
    }
    case TYPE_STRING:
    case TYPE_STRING_NAME:
        if (method == "length") {
            if (arity(args, 0, 0, err)) {
                // Length counts code points, not bytes, so a text holding only the three bytes E2
                // 82 AC has length 1.
                ret = Val::integer(static_cast<int64_t>(utf8_code_points(self.s)));
            }
        } else if (method == "is_empty") {
            if (arity(args, 0, 0, err)) {
                ret = Val::boolean(self.s.empty());
            }
        } else {
            unknown();
        }
        return;
    default:
        unknown();
        return;
    }
}

namespace {

// Turns a key into a position and leaves index untouched on failure. With size 3, -1 becomes 2 and
// -4 becomes -1, which is rejected; with size 0 every key fails. Only ints are accepted, so 1.0 is
// no index.
bool index_of(const Val& key, std::size_t size, std::size_t& index) {
    if (key.type != TYPE_INT) {
        return false;
    }
    int64_t k = key.i;
    if (k < 0) {
        k += static_cast<int64_t>(size); // the engine counts negative indices from the end
    }
    // The sign test must come before the cast, since a negative number turned unsigned would be
    // huge. After it, the comparison with size takes place between unsigned values.
    if (k < 0 || static_cast<uint64_t>(k) >= size) {
        return false;
    }
    index = static_cast<std::size_t>(k);
    return true;
}

} // namespace

bool keyed_get(const Val& self, const Val& key, Val& out) {
    // A failed read leaves null in out, which looks the same as a stored null. Only the return
    // value tells the two apart.
    out = Val::nil();
    std::size_t index = 0;
    switch (self.type) {
    case TYPE_DICTIONARY: {
        const auto* found = dict_find(*self.dict, key);
        if (found == nullptr) {
            return false;
        }
        out = found->second;
        return true;
    }
    case TYPE_ARRAY:
        if (!index_of(key, self.arr->items.size(), index)) {
            return false;
        }
        out = self.arr->items[index];
        return true;
    case TYPE_PACKED_INT32_ARRAY:
        if (!index_of(key, self.int32s->size(), index)) {
            return false;
        }
        out = Val::integer((*self.int32s)[index]);
        return true;
    case TYPE_PACKED_STRING_ARRAY:
        if (!index_of(key, self.strings->size(), index)) {
            return false;
        }
        // Elements of a packed string array come back as String, even if they were appended as
        // StringName, because only the bytes are kept.
        out = Val::text(TYPE_STRING, (*self.strings)[index]);
        return true;
    default:
        return false;
    }
}

// A dictionary takes a new key at the end and so keeps insertion order, while arrays only replace
// elements that exist and never grow. On failure nothing has changed.
bool keyed_set(const Val& self, const Val& key, const Val& value) {
    std::size_t index = 0;
    switch (self.type) {
    case TYPE_DICTIONARY: {
        for (auto& entry : self.dict->entries) {
            // An existing entry is updated where it stands, so it keeps its place and its original
            // key. This search is also what keeps keys unique, which same_value relies on when
            // comparing dictionaries.
            if (same_value(entry.first, key)) {
                entry.second = value;
                return true;
            }
        }
        self.dict->entries.emplace_back(key, value);
        return true;
    }
    case TYPE_ARRAY:
        if (!index_of(key, self.arr->items.size(), index)) {
            return false;
        }
        self.arr->items[index] = value;
        return true;
    case TYPE_PACKED_INT32_ARRAY:
        if (!index_of(key, self.int32s->size(), index) ||
            (value.type != TYPE_INT && value.type != TYPE_FLOAT)) {
            return false;
        }
        (*self.int32s)[index] = static_cast<int32_t>(value.type == TYPE_INT ? value.i : value.f);
        return true;
    case TYPE_PACKED_STRING_ARRAY:
        if (!index_of(key, self.strings->size(), index) ||
            (value.type != TYPE_STRING && value.type != TYPE_STRING_NAME)) {
            return false;
        }
        (*self.strings)[index] = value.s;
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------------

void* new_object(const std::string& class_name, bool value_owned) {
    auto object = std::make_unique<EngineObject>();
    object->magic = OBJECT_MAGIC;
    object->id = st().next_id++;
    object->class_name = class_name;
    object->value_owned = value_owned;
    void* p = object.get();
    st().objects[p] = std::move(object);
    return p;
}

// Looks the address up without reading through it, so a pointer to a freed object gives null
// instead of an invalid access.
EngineObject* find_object(const void* p) {
    auto it = st().objects.find(p);
    return it == st().objects.end() ? nullptr : it->second.get();
}

// Erasing destroys the object, as the map entry is its owner. An address that is not registered,
// including one already freed, has no effect.
void free_object(void* p) {
    st().objects.erase(p);
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Public state API
// ---------------------------------------------------------------------------------------------

using namespace detail;

void reset() {
    EngineState& s = st();
    // This must come before any value is released. Each ObjectHold in the old state then sees a
    // different generation and leaves its object alone, so old.objects stays the single place that
    // destroys it.
    ++g_generation; // holders and object holds of the old engine become inert
    // Move the old state out first: releasing its values may run holders that look at the state.
    EngineState old = std::move(s);
    // The state is assigned in place, so references from st() stay valid and now show the new
    // engine. Releasing the old values afterwards means code they trigger finds an empty, usable
    // state.
    s = EngineState();
    s.generation = g_generation;
    old.live.clear();
    old.objects.clear();
}

int64_t lookup_count() {
    return static_cast<int64_t>(st().lookups.size());
}
const std::vector<std::string>& lookup_names() {
    return st().lookups;
}
void refuse_lookup(int64_t k) {
    st().refuse_lookup_at = k;
}

// The address is the identity and the byte's content does not matter. Being static, it is the same
// for the whole run and is unaffected by reset().
void* library_token() {
    static unsigned char token_byte = 0;
    return &token_byte;
}

// Returns the live list, not a copy: later violations appear in it, and clear_violations() or
// reset() empties it. Copy it first to compare before and after.
const std::vector<std::string>& violations() {
    return st().violations;
}
// Counts messages that contain the text, not occurrences, so a message naming it twice still adds
// one.
std::size_t count_violations(const std::string& text) {
    std::size_t n = 0;
    for (const auto& v : st().violations) {
        n += v.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}
void clear_violations() {
    st().violations.clear();
}

namespace {
std::size_t count_kind(Kind kind) {
    std::size_t n = 0;
    for (const auto& entry : st().live) {
        n += entry.second.kind == kind ? 1 : 0;
    }
    return n;
}
} // namespace

std::size_t live_variants() {
    return count_kind(Kind::Variant);
}
std::size_t live_strings() {
    return count_kind(Kind::String);
}
std::size_t live_string_names() {
    return count_kind(Kind::StringName);
}
std::size_t live_objects() {
    return st().objects.size();
}

// Lists what has not been released yet, first values in address order and then objects. An object
// marked as held by a value normally goes away with that value, so the value's line is the one to
// follow up.
std::vector<std::string> live_report() {
    std::vector<std::string> lines;
    for (const auto& entry : st().live) {
        const Live& live = entry.second;
        lines.push_back(std::string(kind_name(live.kind)) + " at " +
                        addr(reinterpret_cast<const void*>(entry.first)) + " = " +
                        describe(live.value) + ", made by " + live.origin);
    }
    for (const auto& entry : st().objects) {
        lines.push_back("object " + addr(entry.first) + " of class " + entry.second->class_name +
                        (entry.second->value_owned ? " (held by a value)" : ""));
    }
    return lines;
}

// Drops all registered values without violations and without touching their storage, so the old
// tags remain there. The generation does not change, so holds released here still free their
// objects.
void forget_live_values() {
    EngineState& s = st();
    // The map is emptied before its contents are released, so that an object freed along the way
    // does not meet a registry that is halfway through being cleared.
    auto live = std::move(s.live);
    s.live.clear();
    live.clear();
}

// True only for the exact start of a live value of this kind. The memory is not read, so it can be
// asked about storage whose value has already been destroyed.
bool is_live_variant(const void* p) {
    const Live* live = find_live(p);
    return live != nullptr && live->kind == Kind::Variant;
}
bool is_live_string(const void* p) {
    const Live* live = find_live(p);
    return live != nullptr && live->kind == Kind::String;
}
bool is_live_string_name(const void* p) {
    const Live* live = find_live(p);
    return live != nullptr && live->kind == Kind::StringName;
}
bool is_live_object(const void* object) {
    return find_object(object) != nullptr;
}

void refuse_object(int64_t k) {
    st().refuse_object_at = k;
}
int64_t object_constructions() {
    return st().object_constructions;
}
// An unknown or freed object gives an empty name, and the instance queries below likewise answer
// false, empty or null, so use is_live_object to tell a dead object from one without an instance.
std::string object_class(const void* object) {
    const EngineObject* o = find_object(object);
    return o == nullptr ? std::string() : o->class_name;
}
bool object_has_instance(const void* object) {
    const EngineObject* o = find_object(object);
    return o != nullptr && o->has_instance;
}
std::string object_instance_class(const void* object) {
    const EngineObject* o = find_object(object);
    return o == nullptr ? std::string() : o->instance_class;
}
void* object_instance(const void* object) {
    const EngineObject* o = find_object(object);
    return o == nullptr ? nullptr : o->instance;
}

const std::vector<LoggedCall>& call_log() {
    return st().log;
}
void clear_call_log() {
    st().log.clear();
}
// A mark is just the current log length. Take it before the action under test and pass it to the
// queries below; clearing the log or calling reset() makes earlier marks meaningless.
std::size_t log_mark() {
    return st().log.size();
}
std::vector<LoggedCall> calls_since(std::size_t mark) {
    const auto& log = st().log;
    // Guards the iterator arithmetic below, which would be undefined past the end of a log that
    // was cleared after the mark was taken. With mark 5 and 8 entries, the result holds entries 5,
    // 6 and 7.
    if (mark >= log.size()) {
        return {};
    }
    return std::vector<LoggedCall>(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end());
}
std::vector<std::string> call_sequence(std::size_t since) {
    std::vector<std::string> names;
    const auto& log = st().log;
    for (std::size_t k = since; k < log.size(); ++k) {
        names.push_back(log[k].function);
    }
    return names;
}
std::size_t count_calls(const std::string& function, std::size_t since) {
    std::size_t n = 0;
    const auto& log = st().log;
    for (std::size_t k = since; k < log.size(); ++k) {
        n += log[k].function == function ? 1 : 0;
    }
    return n;
}
std::size_t count_method_calls(const std::string& method, std::size_t since) {
    std::size_t n = 0;
    const auto& log = st().log;
    for (std::size_t k = since; k < log.size(); ++k) {
        // Relies on method calls being logged under the function name "variant_call" with the
        // method name as text. Changing either at the logging side would make this count drop to
        // zero without an error.
        n += (log[k].function == "variant_call" && log[k].text == method) ? 1 : 0;
    }
    return n;
}
std::size_t count_typed_calls(const std::string& function, int32_t type, std::size_t since) {
    std::size_t n = 0;
    const auto& log = st().log;
    for (std::size_t k = since; k < log.size(); ++k) {
        n += (log[k].function == function && log[k].type == type) ? 1 : 0;
    }
    return n;
}

} // namespace te
