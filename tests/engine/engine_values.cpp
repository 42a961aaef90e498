// Test-side values: made, read and changed by the engine itself, outside the call log.
#include "engine_internal.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace te {

using namespace detail;

namespace {

// Resolves a holder to the live value the engine keeps for its storage address. The bytes of the
// storage are never read here. A dead address or one holding a native string records a test
// failure without stopping the test, and the caller goes on with a nil.
Val& content_of(const Value& v, const char* what) {
    // Static so that the returned reference outlives the call. It is set back to nil on each
    // failing call, so nothing written through an earlier reference carries over.
    static Val scratch;
    Live* live = find_live(v.ptr());
    if (live == nullptr || live->kind != Kind::Variant) {
        ADD_FAILURE() << "test value used for " << what << " is not alive";
        scratch = Val::nil();
        return scratch;
    }
    return live->value;
}

// Common end of the factories: puts the value into fresh heap storage, then hands that storage to
// a holder that owns it.
Value from_val(Val v) {
    // The parentheses zero the bytes, and storage has to be zero-filled before a value is made in
    // it.
    auto* storage = new VariantStorage();
    put_variant(storage, std::move(v), "test value");
    return Value::adopt(storage);
}

// A type mismatch is reported, but the value is still returned as it is. Callers that go on to
// dereference a container pointer must therefore check the type again themselves.
const Val& expect_type(const Value& v, int32_t type, const char* what) {
    const Val& c = content_of(v, what);
    if (c.type != type) {
        ADD_FAILURE() << what << ": value is " << type_name(c.type) << " " << detail::describe(c)
                      << ", not " << type_name(type);
    }
    return c;
}

} // namespace

Value::Value() : Value(from_val(Val::nil())) {}

Value::~Value() {
    reset();
}

// Copying an empty holder gives a nil without a failure, while copying one whose value has died
// gives a nil with a failure. The content is copied first and only that copy is moved into the new
// storage, so the source keeps its value.
Value::Value(const Value& other) {
    Val copy = other.slot_ != nullptr ? content_of(other, "copy") : Val::nil();
    slot_ = new VariantStorage();
    generation_ = current_generation();
    put_variant(slot_, std::move(copy), "test value");
}

// The copy is complete before the old value is destroyed, which happens inside the move
// assignment.
Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Only the pointer changes hands, so the storage address stays the same. The source is left empty
// and its destructor then does nothing.
Value::Value(Value&& other) noexcept : slot_(other.slot_), generation_(other.generation_) {
    other.slot_ = nullptr;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        reset();
        slot_ = other.slot_;
        generation_ = other.generation_;
        other.slot_ = nullptr;
    }
    return *this;
}

// Starts from the private Empty constructor because the default constructor itself comes here
// through from_val() and would recurse without end. The current generation is stamped on the
// holder, so the storage must hold a value of the engine running now.
Value Value::adopt(VariantStorage* storage) {
    Value v{Empty{}};
    v.slot_ = storage;
    v.generation_ = current_generation();
    return v;
}

// Does nothing on an empty holder, so it can be called more than once and again by the destructor.
void Value::reset() {
    if (slot_ == nullptr) {
        return;
    }
    // After an engine reset the old value is already forgotten, so there is nothing to drop in the
    // new engine. The heap storage belongs to the holder either way and is freed in both cases.
    if (generation_ == current_generation()) {
        drop_at(slot_);
    }
    delete slot_;
    slot_ = nullptr;
}

Value Value::nil() {
    return from_val(Val::nil());
}
Value Value::boolean(bool v) {
    return from_val(Val::boolean(v));
}
Value Value::integer(int64_t v) {
    return from_val(Val::integer(v));
}
Value Value::real(double v) {
    return from_val(Val::real(v));
}
Value Value::string(const std::string& utf8) {
    return from_val(Val::text(TYPE_STRING, utf8));
}
Value Value::string_name(const std::string& utf8) {
    return from_val(Val::text(TYPE_STRING_NAME, utf8));
}

Value Value::dictionary(std::initializer_list<std::pair<std::string, Value>> entries) {
    return dictionary(std::vector<std::pair<std::string, Value>>(entries));
}

// Entries go in one by one, in the order of the vector. The values are copied as handles, so a
// nested Dictionary or Array stays shared with the Value passed in.
Value Value::dictionary(const std::vector<std::pair<std::string, Value>>& entries) {
    Val d = Val::new_dictionary();
    for (const auto& entry : entries) {
        keyed_set(d, Val::text(TYPE_STRING, entry.first), content_of(entry.second, "dictionary"));
    }
    return from_val(std::move(d));
}

Value Value::dictionary_of(const std::vector<std::pair<Value, Value>>& entries) {
    Val d = Val::new_dictionary();
    for (const auto& entry : entries) {
        keyed_set(d, content_of(entry.first, "dictionary key"),
                  content_of(entry.second, "dictionary"));
    }
    return from_val(std::move(d));
}

Value Value::array(std::initializer_list<Value> items) {
    return array(std::vector<Value>(items));
}

// A dead item is reported and becomes a nil element, so the later items keep their positions.
Value Value::array(const std::vector<Value>& items) {
    Val a = Val::new_array();
    for (const auto& item : items) {
        a.arr->items.push_back(content_of(item, "array"));
    }
    return from_val(std::move(a));
}

Value Value::packed_int32(const std::vector<int32_t>& items) {
    Val a = Val::new_packed_int32();
    *a.int32s = items;
    return from_val(std::move(a));
}

Value Value::packed_string(const std::vector<std::string>& items) {
    Val a = Val::new_packed_string();
    *a.strings = items;
    return from_val(std::move(a));
}

// The hold is what ties the object's life to the values: copies of this value share it, and the
// object goes with the last of them. The generation marks which engine the object belongs to.
Value Value::object() {
    Val o;
    o.type = TYPE_OBJECT;
    o.object = new_object("Object", true);
    o.hold = std::make_shared<ObjectHold>();
    o.hold->object = o.object;
    o.hold->generation = current_generation();
    return from_val(std::move(o));
}

// Leaves both the object pointer and the hold unset, so no engine object is constructed.
Value Value::null_object() {
    Val o;
    o.type = TYPE_OBJECT;
    return from_val(std::move(o));
}

// Null once the holder has been reset or moved from.
void* Value::ptr() const {
    return slot_;
}

// Reports no failure, unlike the readers below, so a test can ask whether a value was destroyed
// behind the holder's back. A value from before an engine reset counts as dead.
bool Value::alive() const {
    return slot_ != nullptr && generation_ == current_generation() && is_live_variant(slot_);
}

int32_t Value::type() const {
    return content_of(*this, "type()").type;
}
// This and the next two readers do not convert. On another type they record a failure and return
// whatever that field of the value holds.
bool Value::as_bool() const {
    return expect_type(*this, TYPE_BOOL, "as_bool()").b;
}
int64_t Value::as_int() const {
    return expect_type(*this, TYPE_INT, "as_int()").i;
}
double Value::as_float() const {
    return expect_type(*this, TYPE_FLOAT, "as_float()").f;
}
// Lets a test tell apart floats that compare equal: 0.0 gives 0, while -0.0 gives
// 0x8000000000000000.
uint64_t Value::float_bits() const {
    const double d = as_float();
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    return bits;
}

// Two types are accepted here, so the check is written out instead of using expect_type().
std::string Value::as_string() const {
    const Val& c = content_of(*this, "as_string()");
    if (c.type != TYPE_STRING && c.type != TYPE_STRING_NAME) {
        ADD_FAILURE() << "as_string(): value is " << type_name(c.type) << " "
                      << detail::describe(c);
        return std::string();
    }
    return c.s;
}

std::size_t Value::code_points() const {
    return utf8_code_points(as_string());
}
bool Value::truthy() const {
    return truth(content_of(*this, "truthy()"));
}

// Text has no size here and ends in the default branch with a failure; code_points() measures it.
int64_t Value::size() const {
    const Val& c = content_of(*this, "size()");
    switch (c.type) {
    case TYPE_DICTIONARY:
        return static_cast<int64_t>(c.dict->entries.size());
    case TYPE_ARRAY:
        return static_cast<int64_t>(c.arr->items.size());
    case TYPE_PACKED_INT32_ARRAY:
        return static_cast<int64_t>(c.int32s->size());
    case TYPE_PACKED_STRING_ARRAY:
        return static_cast<int64_t>(c.strings->size());
    default:
        ADD_FAILURE() << "size(): value is " << type_name(c.type) << " " << detail::describe(c);
        return 0;
    }
}

// A String key and a StringName key with the same text look the same in this list; key_types()
// tells them apart. Keys of other types appear as their description.
std::vector<std::string> Value::keys() const {
    std::vector<std::string> out;
    const Val& c = expect_type(*this, TYPE_DICTIONARY, "keys()");
    // Needed although expect_type() has already reported a mismatch, because the value returned
    // then is no Dictionary and has no entries to walk.
    if (c.type == TYPE_DICTIONARY) {
        for (const auto& entry : c.dict->entries) {
            const bool text =
                entry.first.type == TYPE_STRING || entry.first.type == TYPE_STRING_NAME;
            out.push_back(text ? entry.first.s : detail::describe(entry.first));
        }
    }
    return out;
}

std::vector<int32_t> Value::key_types() const {
    std::vector<int32_t> out;
    const Val& c = expect_type(*this, TYPE_DICTIONARY, "key_types()");
    if (c.type == TYPE_DICTIONARY) {
        for (const auto& entry : c.dict->entries) {
            out.push_back(entry.first.type);
        }
    }
    return out;
}

// A missing key is a plain false without a failure. Only a value that is not a Dictionary fails
// the test.
bool Value::has(const std::string& key) const {
    const Val& c = expect_type(*this, TYPE_DICTIONARY, "has()");
    Val out;
    return c.type == TYPE_DICTIONARY && keyed_get(c, Val::text(TYPE_STRING, key), out);
}

Value Value::get(const std::string& key) const {
    const Val& c = expect_type(*this, TYPE_DICTIONARY, "get()");
    Val out;
    // On a wrong type the first test stops the lookup, so the mismatch is reported once, by
    // expect_type(), and not again as a missing key.
    if (c.type == TYPE_DICTIONARY && !keyed_get(c, Val::text(TYPE_STRING, key), out)) {
        ADD_FAILURE() << "get(\"" << key << "\"): no such String key in " << detail::describe(c);
    }
    return from_val(out);
}

Value Value::key_at(int64_t index) const {
    const Val& c = expect_type(*this, TYPE_DICTIONARY, "key_at()");
    // The type is tested first because the last operand dereferences the Dictionary. With two
    // entries, indexes 0 and 1 pass and 2 fails.
    if (c.type != TYPE_DICTIONARY || index < 0 ||
        static_cast<std::size_t>(index) >= c.dict->entries.size()) {
        ADD_FAILURE() << "key_at(" << index << "): out of range in " << detail::describe(c);
        return nil();
    }
    return from_val(c.dict->entries[static_cast<std::size_t>(index)].first);
}

Value Value::value_at(int64_t index) const {
    const Val& c = expect_type(*this, TYPE_DICTIONARY, "value_at()");
    if (c.type != TYPE_DICTIONARY || index < 0 ||
        static_cast<std::size_t>(index) >= c.dict->entries.size()) {
        ADD_FAILURE() << "value_at(" << index << "): out of range in " << detail::describe(c);
        return nil();
    }
    return from_val(c.dict->entries[static_cast<std::size_t>(index)].second);
}

// A Dictionary is refused because an integer would be looked up there as a key, not as a position;
// value_at() is the positional read. Negative indexes are refused before they reach keyed_get().
Value Value::at(int64_t index) const {
    const Val& c = content_of(*this, "at()");
    Val out;
    if (c.type == TYPE_DICTIONARY || index < 0 || !keyed_get(c, Val::integer(index), out)) {
        ADD_FAILURE() << "at(" << index << "): no such element in " << type_name(c.type) << " "
                      << detail::describe(c);
        return nil();
    }
    return from_val(out);
}

std::vector<int32_t> Value::int32_items() const {
    const Val& c = expect_type(*this, TYPE_PACKED_INT32_ARRAY, "int32_items()");
    return c.type == TYPE_PACKED_INT32_ARRAY ? *c.int32s : std::vector<int32_t>();
}

std::vector<std::string> Value::string_items() const {
    const Val& c = expect_type(*this, TYPE_PACKED_STRING_ARRAY, "string_items()");
    return c.type == TYPE_PACKED_STRING_ARRAY ? *c.strings : std::vector<std::string>();
}

// Compares handles, not contents: a copy of a Value gives the same address, while two arrays built
// separately from equal items give different ones.
const void* Value::container_identity() const {
    const Val& c = content_of(*this, "container_identity()");
    switch (c.type) {
    case TYPE_DICTIONARY:
        return c.dict.get();
    case TYPE_ARRAY:
        return c.arr.get();
    case TYPE_PACKED_INT32_ARRAY:
        return c.int32s.get();
    case TYPE_PACKED_STRING_ARRAY:
        return c.strings.get();
    default:
        return nullptr;
    }
}

const void* Value::object_ptr() const {
    return expect_type(*this, TYPE_OBJECT, "object_ptr()").object;
}

// The detail:: prefix is needed here and in describe() and duplicate(), since the plain name would
// find the member function itself.
Snapshot Value::snapshot() const {
    return detail::snapshot(content_of(*this, "snapshot()"));
}
std::string Value::describe() const {
    return detail::describe(content_of(*this, "describe()"));
}

// Writes through the shared container, so other handles on the same Dictionary see the change too.
// That is also why a const reference to the value is enough.
void Value::set(const std::string& key, const Value& value) {
    const Val& c = expect_type(*this, TYPE_DICTIONARY, "set()");
    if (c.type == TYPE_DICTIONARY) {
        keyed_set(c, Val::text(TYPE_STRING, key), content_of(value, "set()"));
    }
}

void Value::set_key(const Value& key, const Value& value) {
    const Val& c = expect_type(*this, TYPE_DICTIONARY, "set_key()");
    if (c.type == TYPE_DICTIONARY) {
        keyed_set(c, content_of(key, "set_key()"), content_of(value, "set_key()"));
    }
}

// A Dictionary is refused for the same reason as in at(): the index would become an integer key.
// Whether an index can be written is otherwise decided by keyed_set().
void Value::set_at(int64_t index, const Value& value) {
    const Val& c = content_of(*this, "set_at()");
    if (c.type == TYPE_DICTIONARY ||
        !keyed_set(c, Val::integer(index), content_of(value, "set_at()"))) {
        ADD_FAILURE() << "set_at(" << index << "): cannot write into " << detail::describe(c);
    }
}

// Runs the engine model's own "append" method, so that method decides which types can take an
// element. The error record tells a refusal from a success; the returned value is ignored.
void Value::append(const Value& value) {
    const Val& c = content_of(*this, "append()");
    Val ret;
    CallError err{};
    call_method(c, "append", {content_of(value, "append()")}, ret, err);
    if (err.error != CALL_OK) {
        ADD_FAILURE() << "append(): not possible on " << type_name(c.type) << " "
                      << detail::describe(c);
    }
}

Value Value::duplicate(bool deep) const {
    return from_val(detail::duplicate(content_of(*this, "duplicate()"), deep));
}

// GoogleTest calls this while it prints a failed assertion. The alive() check comes first because
// describe() on a dead value would add a failure of its own.
void PrintTo(const Value& value, std::ostream* os) {
    if (value.alive()) {
        *os << value.describe();
    } else {
        *os << "<dead value>";
    }
}

Equality engine_equal(const Value& a, const Value& b) {
    return evaluate_equal(content_of(a, "engine_equal()"), content_of(b, "engine_equal()"));
}

// Takes a bare address, so it also reads values that no Value holder owns, such as those made in
// the extension's storage.
Snapshot snapshot_of(const void* address) {
    Live* live = find_live(address);
    if (live == nullptr || live->kind != Kind::Variant) {
        ADD_FAILURE() << "snapshot_of(" << addr(address) << "): no live Variant there";
        return Snapshot();
    }
    return detail::snapshot(live->value);
}

// --- snapshots -------------------------------------------------------------------------------

bool operator==(const Snapshot& a, const Snapshot& b) {
    // Types must match before contents are looked at, so integer 1 differs from float 1.0, and a
    // String differs from a StringName with the same text.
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
        // Compares bits, not numbers: a NaN equals a NaN with the same bits, while 0.0 and -0.0
        // differ.
        return std::memcmp(&a.f, &b.f, sizeof(double)) == 0;
    case TYPE_STRING:
    case TYPE_STRING_NAME:
        return a.s == b.s;
    case TYPE_DICTIONARY:
        // Compares position by position and recurses into keys and values, so the same entries in
        // another order are unequal.
        return a.pairs == b.pairs;
    case TYPE_ARRAY:
        return a.items == b.items;
    case TYPE_PACKED_INT32_ARRAY:
        return a.int32s == b.int32s;
    case TYPE_PACKED_STRING_ARRAY:
        return a.strings == b.strings;
    // Objects are equal only when they are the same object; their contents are not part of a
    // snapshot.
    case TYPE_OBJECT:
        return a.object == b.object;
    // For the remaining types a snapshot carries no content, so two of them match on type alone.
    default:
        return true;
    }
}

// Containers are written by recursion: a Dictionary with key "x" and an Array of 1 and 2 reads
// {"x": [1, 2]}. Quotes inside text are not escaped, so this is for messages and not for parsing
// back.
std::string Snapshot::describe() const {
    std::ostringstream os;
    switch (type) {
    case TYPE_NIL:
        os << "null";
        break;
    case TYPE_BOOL:
        os << (b ? "true" : "false");
        break;
    case TYPE_INT:
        os << i;
        break;
    case TYPE_FLOAT:
        // Goes through the description of a live value, so a float reads the same in both kinds of
        // message.
        os << detail::describe(Val::real(f));
        break;
    case TYPE_STRING:
        os << '"' << s << '"';
        break;
    case TYPE_STRING_NAME:
        // The leading & sets a StringName apart from a String with the same text.
        os << "&\"" << s << '"';
        break;
    case TYPE_DICTIONARY: {
        os << '{';
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            os << (k ? ", " : "") << pairs[k].first.describe() << ": "
               << pairs[k].second.describe();
        }
        os << '}';
        break;
    }
    case TYPE_ARRAY: {
        os << '[';
        for (std::size_t k = 0; k < items.size(); ++k) {
            os << (k ? ", " : "") << items[k].describe();
        }
        os << ']';
        break;
    }
    case TYPE_PACKED_INT32_ARRAY: {
        os << "PackedInt32Array(";
        for (std::size_t k = 0; k < int32s.size(); ++k) {
            os << (k ? ", " : "") << int32s[k];
        }
        os << ')';
        break;
    }
    case TYPE_PACKED_STRING_ARRAY: {
        os << "PackedStringArray(";
        for (std::size_t k = 0; k < strings.size(); ++k) {
            os << (k ? ", " : "") << '"' << strings[k] << '"';
        }
        os << ')';
        break;
    }
    case TYPE_OBJECT:
        os << "<Object " << addr(object) << '>';
        break;
    default:
        os << '<' << type_name(type) << '>';
        break;
    }
    return os.str();
}

void PrintTo(const Snapshot& snapshot, std::ostream* os) {
    *os << snapshot.describe();
}

// --- native strings --------------------------------------------------------------------------

NativeString::NativeString(const std::string& utf8, bool string_name)
    : slot_(new StringStorage()), generation_(current_generation()) {
    put_text(slot_, string_name ? Kind::StringName : Kind::String, utf8, "test string");
}

// As in Value::reset(), the string is dropped only in the engine that made it, while the storage
// is always freed. No null check is needed, because the holder can be neither copied nor moved.
NativeString::~NativeString() {
    if (generation_ == current_generation()) {
        drop_at(slot_);
    }
    delete slot_;
}

void* NativeString::ptr() const {
    return slot_;
}

std::string NativeString::text() const {
    return native_string_text(slot_);
}

// Accepts both string kinds and refuses only dead storage or a Variant, even one that holds text.
// A failure yields an empty string, so an empty result alone does not prove that a live empty
// string was there.
std::string native_string_text(const void* storage) {
    Live* live = find_live(storage);
    if (live == nullptr || live->kind == Kind::Variant) {
        ADD_FAILURE() << "native_string_text(" << addr(storage)
                      << "): no live String or StringName there";
        return std::string();
    }
    return live->value.s;
}

std::size_t native_string_code_points(const void* storage) {
    return utf8_code_points(native_string_text(storage));
}

} // namespace te
