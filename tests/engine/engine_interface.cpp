// The twenty interface functions, the functions the three getters hand out, and the lookup.
#include "engine_internal.h"

#include <cstring>

namespace te {

using namespace detail;

namespace {

// Lets the model carry on with nil after an unreadable value. The reference may point into the
// live value itself, so callers copy it before they write to a destination.
const Val& or_nil(const Val* v) {
    static const Val nil;
    return v != nullptr ? *v : nil;
}

// Gives messages and recorded names a visible placeholder where the text could not be read. Such a
// name is not unique: two unreadable names give the same text.
std::string text_or(const std::string* s, const char* fallback = "<not a live name>") {
    return s != nullptr ? *s : std::string(fallback);
}

// Text of a StringName without recording anything (for the log line, read before the checks).
std::string peek_name(const void* p) {
    const Live* live = p != nullptr ? find_live(p) : nullptr;
    // A live value of another kind counts as unreadable too, for example a String passed where a
    // StringName belongs.
    if (live == nullptr || live->kind != Kind::StringName) {
        return "<not a live StringName>";
    }
    return live->value.s;
}

// After a null record is reported, the caller's scratch record stands in for it, so the caller can
// write and read err->error without testing the pointer again. The scratch has to live as long as
// the returned pointer, which is why the caller owns it.
CallError* error_record(CallError* err, const char* function, CallError& scratch) {
    if (err == nullptr) {
        violation(std::string(function) + ": call-error record is a null pointer");
        return &scratch;
    }
    return err;
}

// Works as error_record() does, for the byte that tells whether an operation was valid.
uint8_t* validity_byte(uint8_t* valid, const char* function, uint8_t& scratch) {
    if (valid == nullptr) {
        violation(std::string(function) + ": validity byte pointer is null");
        return &scratch;
    }
    return valid;
}

// Returns copies, so a later write to the destination cannot replace an argument that is still
// needed. A negative count or a null array gives an empty list, and the caller then goes on as if
// it had been called without arguments.
std::vector<Val> read_args(const void* const* args, int64_t argc, const char* function) {
    std::vector<Val> out;
    if (argc < 0) {
        violation(std::string(function) + ": negative argument count " + std::to_string(argc));
        return out;
    }
    if (argc > 0 && args == nullptr) {
        violation(std::string(function) + ": argument array is null with count " +
                  std::to_string(argc));
        return out;
    }
    for (int64_t k = 0; k < argc; ++k) {
        const std::string role = "argument " + std::to_string(k);
        // An unreadable argument becomes nil and is not dropped, so the others keep their
        // positions: an integer, a dead value and an integer give three entries with nil in the
        // middle.
        out.push_back(or_nil(read_variant(args[k], function, role.c_str())));
    }
    return out;
}

// --- values ----------------------------------------------------------------------------------

void variant_new_nil(void* dest) {
    log_call("variant_new_nil");
    if (check_destination(dest, Kind::Variant, "variant_new_nil", true)) {
        put_variant(dest, Val::nil(), "variant_new_nil");
    }
}

void variant_new_copy(void* dest, const void* src) {
    log_call("variant_new_copy");
    // The value is copied before the destination is touched. An unreadable source gives nil, so
    // the destination still receives a value that the caller can destroy later.
    const Val value = or_nil(read_variant(src, "variant_new_copy", "source"));
    if (check_destination(dest, Kind::Variant, "variant_new_copy", true)) {
        put_variant(dest, value, "variant_new_copy");
    }
}

void variant_destroy(void* value) {
    log_call("variant_destroy");
    destroy_at(value, Kind::Variant, "variant_destroy");
}

// Supports two forms: no arguments, which gives the default value of the type, and one argument of
// the same type, which gives a copy. There is no conversion: TYPE_INT with the integer 5 gives 5,
// while TYPE_INT with a boolean gives CALL_ERROR_INVALID_METHOD and nil.
void variant_construct(int32_t type, void* dest, const void* const* args, int32_t argc,
                       CallError* err) {
    log_call("variant_construct", std::string(), type);
    const char* fn = "variant_construct";
    CallError scratch{};
    err = error_record(err, fn, scratch);
    const std::vector<Val> in = read_args(args, argc, fn);
    Val out;
    // Starts as success and is overwritten only on failure. The other fields of the record are not
    // written here, so they keep what the caller put in them.
    err->error = CALL_OK;
    if (in.empty()) {
        switch (type) {
        case TYPE_NIL:
            break;
        case TYPE_BOOL:
            out = Val::boolean(false);
            break;
        case TYPE_INT:
            out = Val::integer(0);
            break;
        case TYPE_FLOAT:
            out = Val::real(0.0);
            break;
        // Both text types share this case; the type passed to Val::text decides which of the two
        // the result is.
        case TYPE_STRING:
        case TYPE_STRING_NAME:
            out = Val::text(type, std::string());
            break;
        case TYPE_DICTIONARY:
            out = Val::new_dictionary();
            break;
        case TYPE_ARRAY:
            out = Val::new_array();
            break;
        case TYPE_PACKED_INT32_ARRAY:
            out = Val::new_packed_int32();
            break;
        case TYPE_PACKED_STRING_ARRAY:
            out = Val::new_packed_string();
            break;
        default:
            err->error = CALL_ERROR_INVALID_METHOD;
            break;
        }
    } else if (in.size() == 1 && in[0].type == type) {
        out = in[0]; // the copy constructor: containers shared
    } else {
        err->error = CALL_ERROR_INVALID_METHOD;
    }
    if (check_destination(dest, Kind::Variant, fn, false)) {
        // The destination is written on failure too, with nil, so the caller has a value there
        // whichever way the call went.
        put_variant(dest, err->error == CALL_OK ? out : Val::nil(), fn);
    }
}

void variant_call(void* self, const void* method, const void* const* args, int64_t argc, void* dest,
                  CallError* err) {
    // The log entry is made before the checks, so a call with bad pointers still shows up.
    // peek_name() records nothing, which leaves it to read_text() below to judge the name.
    log_call("variant_call", peek_name(method));
    const char* fn = "variant_call";
    CallError scratch{};
    err = error_record(err, fn, scratch);
    const Val target = or_nil(read_variant(self, fn, "self"));
    const std::string* name = read_text(method, Kind::StringName, fn, "method name");
    // The target, the name and all arguments are read before the method runs, so one call can
    // report several bad pointers at once.
    const std::vector<Val> in = read_args(args, argc, fn);
    Val ret;
    if (name != nullptr) {
        // err->error is not preset here, and the test below reads it. call_method therefore has to
        // store CALL_OK on success as well; otherwise a value left by the caller would turn a good
        // result into nil.
        call_method(target, *name, in, ret, *err);
    } else {
        err->error = CALL_ERROR_INVALID_METHOD;
    }
    // A failed call gives nil whatever call_method may have put into ret.
    if (err->error != CALL_OK) {
        ret = Val::nil();
    }
    // Written last. The target and the arguments were copied above, so a destination that is also
    // one of them does not change what the method saw.
    if (check_destination(dest, Kind::Variant, fn, false)) {
        // The label carries the method name, which tells the results of different calls apart.
        put_variant(dest, ret, std::string(fn) + " " + text_or(name));
    }
}

void variant_get(const void* self, const void* key, void* dest, uint8_t* valid) {
    log_call("variant_get");
    const char* fn = "variant_get";
    uint8_t scratch = 0;
    valid = validity_byte(valid, fn, scratch);
    const Val* target = read_variant(self, fn, "self");
    const Val* k = read_variant(key, fn, "key");
    Val out;
    bool ok = false;
    // If either operand is unreadable, the lookup is skipped and the answer is the same as for a
    // failed one: validity 0 and nil.
    if (target != nullptr && k != nullptr) {
        ok = keyed_get(*target, *k, out);
    }
    *valid = ok ? 1 : 0;
    if (check_destination(dest, Kind::Variant, fn, false)) {
        // The destination gets a value even when the lookup failed, so the validity byte is the
        // only thing that separates a missing key from a stored nil.
        put_variant(dest, ok ? out : Val::nil(), fn);
    }
}

void variant_set(void* self, const void* key, const void* value, uint8_t* valid) {
    log_call("variant_set");
    const char* fn = "variant_set";
    uint8_t scratch = 0;
    valid = validity_byte(valid, fn, scratch);
    const Val* target = read_variant(self, fn, "self");
    const Val* k = read_variant(key, fn, "key");
    const Val* v = read_variant(value, fn, "value");
    bool ok = false;
    // All three values are read before this test, so each bad pointer is seen in the same call.
    // The target is a const Val: a write goes into the storage it refers to and does not replace
    // the Val itself.
    if (target != nullptr && k != nullptr && v != nullptr) {
        ok = keyed_set(*target, *k, *v);
    }
    *valid = ok ? 1 : 0;
}

int32_t variant_get_type(const void* value) {
    log_call("variant_get_type");
    const Val* v = read_variant(value, "variant_get_type", "value");
    // An unreadable value answers TYPE_NIL, so the result alone does not tell it from a real nil.
    return v != nullptr ? v->type : TYPE_NIL;
}

uint8_t variant_booleanize(const void* value) {
    log_call("variant_booleanize");
    const Val* v = read_variant(value, "variant_booleanize", "value");
    // An unreadable value counts as false, the same answer as for a value that is false.
    return (v != nullptr && truth(*v)) ? 1 : 0;
}

void variant_evaluate(int32_t op, const void* left, const void* right, void* dest, uint8_t* valid) {
    log_call("variant_evaluate", std::string(), op);
    const char* fn = "variant_evaluate";
    uint8_t scratch = 0;
    valid = validity_byte(valid, fn, scratch);
    const Val* a = read_variant(left, fn, "left operand");
    const Val* b = read_variant(right, fn, "right operand");
    // Both fields start false and only OP_EQUAL on two readable operands changes them. Any other
    // operator is therefore reported as not valid, with validity byte 0.
    Equality e{false, false};
    if (op == OP_EQUAL && a != nullptr && b != nullptr) {
        e = evaluate_equal(*a, *b);
    }
    *valid = e.valid ? 1 : 0;
    // The result of an operation reported as not valid means nothing. The model answers true
    // there, so a caller that takes the result without reading the validity byte is caught.
    if (check_destination(dest, Kind::Variant, fn, false)) {
        put_variant(dest, Val::boolean(e.valid ? e.equal : true), fn);
    }
}

// --- constructors, converter, destructors handed out by the getters ---------------------------

bool native_present(const void* native, const char* function) {
    // Only null can be detected. Otherwise the pointer must lead to as many bytes as the converter
    // copies: 1 for a boolean, 8 for an integer or a float.
    if (native == nullptr) {
        violation(std::string(function) + ": native value pointer is null");
        return false;
    }
    return true;
}

// Common last step of the converters to Variant. When the destination check refuses, nothing is
// written and the value is dropped.
void make_from(void* dest, Val value, const char* function) {
    if (check_destination(dest, Kind::Variant, function, true)) {
        put_variant(dest, std::move(value), function);
    }
}

void from_bool(void* dest, void* native) {
    log_call("variant_from_type", std::string(), TYPE_BOOL);
    const char* fn = "variant_from_type(BOOL)";
    // Read as a byte and not as bool, so a value outside 0 and 1 can be seen. A native 2 is
    // recorded as a violation and then becomes true.
    uint8_t b = 0;
    if (native_present(native, fn)) {
        std::memcpy(&b, native, 1);
        if (b > 1) {
            violation(std::string(fn) + ": native boolean is " + std::to_string(b) +
                      ", not 0 or 1");
        }
    }
    make_from(dest, Val::boolean(b != 0), fn);
}

void from_int(void* dest, void* native) {
    log_call("variant_from_type", std::string(), TYPE_INT);
    const char* fn = "variant_from_type(INT)";
    // The native integer is 64 bits wide. A caller that points to a 32-bit integer would have four
    // bytes beyond it read as the upper half.
    int64_t v = 0;
    if (native_present(native, fn)) {
        std::memcpy(&v, native, 8);
    }
    make_from(dest, Val::integer(v), fn);
}

void from_float(void* dest, void* native) {
    log_call("variant_from_type", std::string(), TYPE_FLOAT);
    const char* fn = "variant_from_type(FLOAT)";
    // The native value is an 8-byte double even though the type is called FLOAT, so a pointer to a
    // 4-byte float does not fit here. A null pointer gives 0.0.
    double v = 0.0;
    if (native_present(native, fn)) {
        std::memcpy(&v, native, 8);
    }
    make_from(dest, Val::real(v), fn);
}

void from_string(void* dest, void* native) {
    log_call("variant_from_type", std::string(), TYPE_STRING);
    const char* fn = "variant_from_type(STRING)";
    const std::string* s = read_text(native, Kind::String, fn, "source String");
    // An unreadable source gives an empty String instead of no value, so the destination is still
    // constructed and can be destroyed as usual.
    make_from(dest, Val::text(TYPE_STRING, s != nullptr ? *s : std::string()), fn);
}

void from_string_name(void* dest, void* native) {
    log_call("variant_from_type", std::string(), TYPE_STRING_NAME);
    const char* fn = "variant_from_type(STRING_NAME)";
    // The source must be a live StringName. The kind is fixed by this function, while a String
    // goes through from_string().
    const std::string* s = read_text(native, Kind::StringName, fn, "source StringName");
    make_from(dest, Val::text(TYPE_STRING_NAME, s != nullptr ? *s : std::string()), fn);
}

// The pointers come in the opposite order from the converters above: the native destination is
// first and the Variant second.
void to_int(void* native, void* value) {
    log_call("variant_to_type", std::string(), TYPE_INT);
    const char* fn = "variant_to_type(INT)";
    const Val* v = read_variant(value, fn, "value");
    int64_t out = 0;
    if (v != nullptr) {
        if (v->type == TYPE_INT) {
            out = v->i;
        } else {
            // No conversion takes place. A float 2.5 is recorded as a violation and the native
            // integer is set to 0, not 2.
            violation(std::string(fn) + ": applied to a " + type_name(v->type) +
                      " value (the engine would read the wrong member)");
        }
    }
    if (native_present(native, fn)) {
        std::memcpy(native, &out, 8);
    }
}

// The kind passed on is the one this destructor was handed out for, which lets destroy_at tell a
// String from a StringName given here by mistake.
void destroy_string(void* native) {
    log_call("ptr_destructor", std::string(), TYPE_STRING);
    destroy_at(native, Kind::String, "ptr_destructor(STRING)");
}

void destroy_string_name(void* native) {
    log_call("ptr_destructor", std::string(), TYPE_STRING_NAME);
    destroy_at(native, Kind::StringName, "ptr_destructor(STRING_NAME)");
}

FromTypeFn get_variant_from_type_constructor(int32_t type) {
    // The getter logs under its own name, while the functions it returns log as variant_from_type.
    // The log can therefore tell fetching a converter from using it.
    log_call("get_variant_from_type_constructor", std::string(), type);
    switch (type) {
    case TYPE_BOOL:
        return &from_bool;
    case TYPE_INT:
        return &from_int;
    case TYPE_FLOAT:
        return &from_float;
    case TYPE_STRING:
        return &from_string;
    case TYPE_STRING_NAME:
        return &from_string_name;
    // Types without a converter in this model give null and no violation, so the caller has to
    // test the result before calling it.
    default:
        return nullptr;
    }
}

ToTypeFn get_variant_to_type_constructor(int32_t type) {
    log_call("get_variant_to_type_constructor", std::string(), type);
    // Integer is the only type that can be converted back to a native value; the rest give null.
    return type == TYPE_INT ? &to_int : nullptr;
}

PtrDestructorFn variant_get_ptr_destructor(int32_t type) {
    log_call("variant_get_ptr_destructor", std::string(), type);
    switch (type) {
    case TYPE_STRING:
        return &destroy_string;
    case TYPE_STRING_NAME:
        return &destroy_string_name;
    // Null here means that no destructor is handed out for the type, which is not recorded as an
    // error.
    default:
        return nullptr;
    }
}

// --- strings ---------------------------------------------------------------------------------

void new_text(void* dest, const char* utf8, Kind kind, const char* function) {
    log_call(function, utf8 != nullptr ? utf8 : "<null>");
    // A null text is recorded but does not end the call: an empty text is built instead, so the
    // caller's later destructor call finds a value.
    if (utf8 == nullptr) {
        violation(std::string(function) + ": text pointer is null");
    }
    if (check_destination(dest, kind, function, true)) {
        put_text(dest, kind, utf8 != nullptr ? utf8 : "", function);
    }
}

void string_new_with_utf8_chars(void* dest, const char* utf8) {
    new_text(dest, utf8, Kind::String, "string_new_with_utf8_chars");
}

void string_name_new_with_utf8_chars(void* dest, const char* utf8) {
    new_text(dest, utf8, Kind::StringName, "string_name_new_with_utf8_chars");
}

// --- ClassDB ---------------------------------------------------------------------------------

bool known_parent(const std::string& name) {
    // These names are accepted as parents only. classdb_construct_object2() builds just RefCounted
    // and Object, so Node and Resource can be inherited from here but not constructed.
    if (name == "Object" || name == "RefCounted" || name == "Node" || name == "Resource") {
        return true;
    }
    // A registered extension class may be a parent as well, which means it has to be registered
    // before the classes derived from it.
    return find_class(name) != nullptr;
}

// The writable twin of find_class(), used to append methods. The pointer is good only until a
// class is added or removed.
RegisteredClass* find_class_mut(const std::string& name) {
    for (auto& c : st().classes) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

void check_token(void* library, const char* function) {
    // A wrong token is only recorded. The calling function carries on, so its remaining checks
    // still run.
    if (library != library_token()) {
        violation(std::string(function) + ": library token " + addr(library) +
                  " is not the one handed to the entry (" + addr(library_token()) + ")");
    }
}

// Reads a field out of a raw record by byte offset. The copy avoids alignment trouble, but the
// offset is not checked and has to lie inside the record.
template <typename T> T field(const unsigned char* base, std::size_t offset) {
    T v;
    std::memcpy(&v, base + offset, sizeof v);
    return v;
}

void check_boolean(uint8_t b, const std::string& what) {
    if (b > 1) {
        violation(what + " is " + std::to_string(b) + ", not 0 or 1");
    }
}

void* classdb_construct_object2(const void* class_name) {
    log_call("classdb_construct_object2", peek_name(class_name));
    const char* fn = "classdb_construct_object2";
    const std::string* name = read_text(class_name, Kind::StringName, fn, "class name");
    EngineState& s = st();
    // Counted before any check, so a call with an unreadable or unknown class name uses up a
    // number too.
    ++s.object_constructions;
    if (name == nullptr) {
        return nullptr;
    }
    // The count starts at 1, and 0 turns refusal off. With refuse_object_at set to 2, the first
    // call works, the second returns null and the third works again. No violation is recorded,
    // because this plays an engine failure and not a mistake by the extension.
    if (s.refuse_object_at != 0 && s.object_constructions == s.refuse_object_at) {
        return nullptr;
    }
    if (*name != "RefCounted" && *name != "Object") {
        violation(std::string(fn) + ": no engine class named \"" + *name + "\"");
        return nullptr;
    }
    return new_object(*name, false);
}

void object_set_instance(void* object, const void* class_name, void* instance) {
    log_call("object_set_instance", peek_name(class_name));
    const char* fn = "object_set_instance";
    EngineObject* o = find_object(object);
    if (o == nullptr) {
        violation(std::string(fn) + ": object " + addr(object) + " is not a live object");
    }
    const std::string* name = read_text(class_name, Kind::StringName, fn, "class name");
    // Returns only after both the object and the name have been checked, so one call reports both
    // if both are bad.
    if (o == nullptr || name == nullptr) {
        return;
    }
    if (find_class(*name) == nullptr) {
        violation(std::string(fn) + ": class \"" + *name +
                  "\" is not a registered extension class");
    }
    // This violation and the one above do not stop the binding. After a second call the object
    // carries the newer class name and instance pointer.
    if (o->has_instance) {
        violation(std::string(fn) + ": object " + addr(object) + " already has an instance");
    }
    o->has_instance = true;
    o->instance_class = *name;
    o->instance = instance;
}

// Decodes one property record by fixed offsets; the 4-byte fields at 0 and 24 are each followed by
// a 4-byte gap before the next pointer. The texts are copied, so the result stays usable after the
// extension destroys its names.
PropertyInfo read_property(const void* record, const std::string& what, const char* fn) {
    PropertyInfo info;
    const unsigned char* base = static_cast<const unsigned char*>(record);
    info.type = field<int32_t>(base, 0);
    const void* name = field<const void*>(base, 8);
    const void* class_name = field<const void*>(base, 16);
    info.hint = field<int32_t>(base, 24);
    const void* hint_string = field<const void*>(base, 32);
    info.usage = field<int32_t>(base, 40);
    info.name = text_or(read_text(name, Kind::StringName, fn, (what + " name").c_str()));
    info.class_name =
        text_or(read_text(class_name, Kind::StringName, fn, (what + " class name").c_str()));
    // The hint string is a String, while the two names are StringNames. Passing the wrong kind
    // leaves the placeholder text in the field.
    info.hint_string =
        text_or(read_text(hint_string, Kind::String, fn, (what + " hint string").c_str()));
    // Both ends are included: 0 and TYPE_PACKED_VECTOR4_ARRAY are accepted. A type outside the
    // range is recorded but stays in the result.
    if (info.type < 0 || info.type > TYPE_PACKED_VECTOR4_ARRAY) {
        violation(std::string(fn) + ": " + what + " type " + std::to_string(info.type) +
                  " is no engine type");
    }
    return info;
}

void classdb_register_extension_class4(void* library, const void* class_name,
                                       const void* parent_name, const void* record) {
    log_call("classdb_register_extension_class4", peek_name(class_name));
    const char* fn = "classdb_register_extension_class4";
    check_token(library, fn);
    const std::string* name = read_text(class_name, Kind::StringName, fn, "class name");
    const std::string* parent = read_text(parent_name, Kind::StringName, fn, "parent class name");
    if (record == nullptr) {
        violation(std::string(fn) + ": class-creation record is null");
    }
    // Comes after all three pointers have been examined, so a single call can report each of them.
    if (name == nullptr || parent == nullptr || record == nullptr) {
        return;
    }
    if (find_class(*name) != nullptr) {
        violation(std::string(fn) + ": class \"" + *name + "\" is already registered");
        // The first registration stays as it was, with its methods. An unknown parent, in
        // contrast, is recorded below and the class is still added.
        return;
    }
    if (!known_parent(*parent)) {
        violation(std::string(fn) + ": parent class \"" + *parent + "\" is unknown");
    }
    RegisteredClass c;
    c.name = *name;
    c.parent = *parent;
    // The whole record is copied, so the extension may reuse its memory afterwards. The fields
    // below and pointer_field() read this copy. The caller's record must be at least
    // CLASS_RECORD_SIZE bytes long.
    std::memcpy(c.raw.data(), record, CLASS_RECORD_SIZE);
    const unsigned char* base = c.raw.data();
    c.is_virtual = base[0];
    c.is_abstract = base[1];
    c.is_exposed = base[2];
    c.is_runtime = base[3];
    static const char* const flag_names[] = {"is virtual", "is abstract", "is exposed",
                                             "is runtime class"};
    // Byte k belongs to flag_names[k], so the names must stay in the order of the four assignments
    // above. A flag outside 0 and 1 is recorded and stored unchanged.
    for (std::size_t k = 0; k < 4; ++k) {
        check_boolean(base[k], std::string(fn) + ": " + flag_names[k] + " flag");
    }
    // A null create or free callback is accepted at registration. Extension::create_instance() and
    // free_instance() report it when they need the callback.
    c.create_instance = field<CreateInstanceFn>(base, 104);
    c.free_instance = field<FreeInstanceFn>(base, 112);
    c.class_userdata = field<void*>(base, 152);
    st().classes.push_back(std::move(c));
    // Reached only by accepted registrations. Unregistering has its own counter and does not lower
    // this one.
    ++st().registrations;
}

void classdb_register_extension_class_method(void* library, const void* class_name,
                                             const void* record) {
    const char* fn = "classdb_register_extension_class_method";
    const void* name_ptr = nullptr;
    if (record != nullptr) {
        // The method name pointer is the first field of the record. It is fetched ahead of the
        // rest because the log line needs it, hence the null test before it.
        std::memcpy(&name_ptr, record, sizeof name_ptr);
    }
    log_call(fn, record != nullptr ? peek_name(name_ptr) : std::string("<no record>"));
    check_token(library, fn);
    const std::string* cls = read_text(class_name, Kind::StringName, fn, "class name");
    if (record == nullptr) {
        violation(std::string(fn) + ": method record is null");
        return;
    }
    RegisteredMethod m;
    // Works on a copy, as for classes: the source must hold METHOD_RECORD_SIZE bytes, and the
    // decoded fields come from m.raw.
    std::memcpy(m.raw.data(), record, METHOD_RECORD_SIZE);
    const unsigned char* base = m.raw.data();
    const std::string* method_name = read_text(name_ptr, Kind::StringName, fn, "method name");
    m.name = text_or(method_name);
    m.userdata = field<void*>(base, 8);
    m.call = field<MethodCallFn>(base, 16);
    m.ptrcall = field<void*>(base, 24);
    m.flags = field<uint32_t>(base, 32);
    m.has_return = base[36];
    check_boolean(m.has_return, std::string(fn) + ": has-return-value flag of " + m.name);
    const void* return_info = field<const void*>(base, 40);
    m.return_metadata = field<int32_t>(base, 48);
    m.argument_count = field<uint32_t>(base, 52);
    // This address and the other array addresses still point into the extension's memory and may
    // be stale after the call. The decoded copies in m.arguments are the ones to use later.
    m.argument_info = field<const void*>(base, 56);
    m.argument_metadata = field<const void*>(base, 64);
    m.default_argument_count = field<uint32_t>(base, 72);
    m.default_arguments = field<const void*>(base, 80);
    // Recorded, but the method is still added. Extension::call_raw() tests for the null pointer
    // again before it calls.
    if (m.call == nullptr) {
        violation(std::string(fn) + ": method " + m.name + " has no call function");
    }
    if (m.has_return != 0 && return_info == nullptr) {
        violation(std::string(fn) + ": method " + m.name +
                  " declares a return value but no return-value info");
    }
    // Decoded whenever it is present, even if the has-return-value flag is 0, so has_return and
    // has_return_info can differ.
    if (return_info != nullptr) {
        m.has_return_info = true;
        m.return_info = read_property(return_info, "return value of " + m.name, fn);
    }
    if (m.argument_count > 0) {
        if (m.argument_info == nullptr) {
            violation(std::string(fn) + ": method " + m.name + " declares " +
                      std::to_string(m.argument_count) + " arguments without argument info");
        } else {
            const unsigned char* args = static_cast<const unsigned char*>(m.argument_info);
            for (uint32_t k = 0; k < m.argument_count; ++k) {
                // The records lie one after another without pointers between them, so argument 2
                // starts at twice PROPERTY_RECORD_SIZE. The array must hold argument_count full
                // records.
                m.arguments.push_back(read_property(args + k * PROPERTY_RECORD_SIZE,
                                                    "argument " + std::to_string(k), fn));
            }
        }
    }
    if (m.default_argument_count > m.argument_count) {
        violation(std::string(fn) + ": method " + m.name + " has more default arguments than " +
                  "arguments");
    }
    if (m.default_argument_count > 0 && m.default_arguments != nullptr) {
        const void* const* defaults = static_cast<const void* const*>(m.default_arguments);
        for (uint32_t k = 0; k < m.default_argument_count; ++k) {
            // The result is not used; the call is made for the checks read_variant does on each
            // default value. Unlike the argument info, the defaults are an array of pointers.
            read_variant(defaults[k], fn, ("default argument " + std::to_string(k)).c_str());
        }
    }
    // The class is judged only now, so that the faults of the method record are reported even when
    // the class name is unreadable.
    if (cls == nullptr) {
        return;
    }
    RegisteredClass* c = find_class_mut(*cls);
    if (c == nullptr) {
        violation(std::string(fn) + ": class \"" + *cls + "\" is not registered");
        return;
    }
    // Methods with unreadable names all carry the same placeholder. They are left out of the
    // duplicate test, since a second one would otherwise be reported as already registered.
    if (method_name != nullptr && c->find_method(m.name) != nullptr) {
        violation(std::string(fn) + ": method " + m.name + " is already registered on " + *cls);
        return;
    }
    c->methods.push_back(std::move(m));
}

void classdb_unregister_extension_class(void* library, const void* class_name) {
    log_call("classdb_unregister_extension_class", peek_name(class_name));
    const char* fn = "classdb_unregister_extension_class";
    check_token(library, fn);
    const std::string* name = read_text(class_name, Kind::StringName, fn, "class name");
    if (name == nullptr) {
        return;
    }
    auto& classes = st().classes;
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (it->name == *name) {
            // Removes the methods along with the class and ends the search, because the erase
            // invalidates the iterator. Extension::free_instance() looks the class up again, so
            // instances must be freed before their class is unregistered.
            classes.erase(it);
            ++st().unregistrations;
            return;
        }
    }
    violation(std::string(fn) + ": class \"" + *name + "\" is not registered");
}

const Interface& table() {
    // Filled by position, so the order must follow the members of Interface. The compiler does not
    // notice a swap of two entries with the same signature, such as the two text constructors.
    static const Interface t = {
        &variant_new_nil,
        &variant_new_copy,
        &variant_destroy,
        &variant_construct,
        &variant_call,
        &variant_get,
        &variant_set,
        &variant_get_type,
        &variant_booleanize,
        &variant_evaluate,
        &get_variant_from_type_constructor,
        &get_variant_to_type_constructor,
        &variant_get_ptr_destructor,
        &string_new_with_utf8_chars,
        &string_name_new_with_utf8_chars,
        &classdb_construct_object2,
        &object_set_instance,
        &classdb_register_extension_class4,
        &classdb_register_extension_class_method,
        &classdb_unregister_extension_class,
    };
    return t;
}

template <typename F> GenericFn generic(F f) {
    // Gives functions of different signatures one type to be returned as. The receiver must cast
    // back to the real signature before calling.
    return reinterpret_cast<GenericFn>(f);
}

} // namespace

// Direct access to the same functions that lookup() returns, without adding to the list of
// lookups.
const Interface& iface() {
    return table();
}

const std::vector<std::string>& interface_function_names() {
    // The order is shared with the array in lookup(), which uses the index found here. A new
    // function has to be added at the same place in both lists.
    static const std::vector<std::string> names = {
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
    return names;
}

GenericFn lookup(const char* name) {
    EngineState& s = st();
    // Recorded before anything can fail, so refused, null and unknown names appear in the list and
    // count as lookups.
    s.lookups.push_back(name != nullptr ? name : "<null>");
    // Counts from 1, and 0 turns refusal off. With refuse_lookup_at set to 3, the third lookup
    // returns null even for a known name, and the fourth is answered again.
    if (s.refuse_lookup_at != 0 && static_cast<int64_t>(s.lookups.size()) == s.refuse_lookup_at) {
        return nullptr;
    }
    if (name == nullptr) {
        return nullptr;
    }
    const Interface& t = table();
    const GenericFn fns[] = {
        generic(t.variant_new_nil),
        generic(t.variant_new_copy),
        generic(t.variant_destroy),
        generic(t.variant_construct),
        generic(t.variant_call),
        generic(t.variant_get),
        generic(t.variant_set),
        generic(t.variant_get_type),
        generic(t.variant_booleanize),
        generic(t.variant_evaluate),
        generic(t.get_variant_from_type_constructor),
        generic(t.get_variant_to_type_constructor),
        generic(t.variant_get_ptr_destructor),
        generic(t.string_new_with_utf8_chars),
        generic(t.string_name_new_with_utf8_chars),
        generic(t.classdb_construct_object2),
        generic(t.object_set_instance),
        generic(t.classdb_register_extension_class4),
        generic(t.classdb_register_extension_class_method),
        generic(t.classdb_unregister_extension_class),
    };
    const auto& names = interface_function_names();
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Compares the text and not the pointer, and the match is exact. An unknown name ends in
        // the null below without a violation.
        if (names[k] == name) {
            return fns[k];
        }
    }
    return nullptr;
}

// --- registered classes ----------------------------------------------------------------------

const RegisteredMethod* RegisteredClass::find_method(const std::string& method) const {
    // Matches the exact name and returns null if there is none. The pointer goes stale when a
    // method is added or the class is removed.
    for (const auto& m : methods) {
        if (m.name == method) {
            return &m;
        }
    }
    return nullptr;
}

uint64_t RegisteredClass::pointer_field(std::size_t offset) const {
    uint64_t v = 0;
    // All eight bytes must fit: an offset of CLASS_RECORD_SIZE - 8 is the last one that is read,
    // and anything past it gives 0. A result of 0 can therefore mean a null field or an offset out
    // of range.
    if (offset + 8 <= CLASS_RECORD_SIZE) {
        std::memcpy(&v, raw.data() + offset, 8);
    }
    return v;
}

// The pointer leads into the engine state and goes stale when a class is registered or
// unregistered. Code that runs extension callbacks has to copy what it needs first.
const RegisteredClass* find_class(const std::string& name) {
    for (const auto& c : st().classes) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

// Names come in registration order, since classes are appended at the end and removal keeps the
// rest in place. The list is a copy and does not follow later changes.
std::vector<std::string> registered_classes() {
    std::vector<std::string> names;
    for (const auto& c : st().classes) {
        names.push_back(c.name);
    }
    return names;
}

// Refused calls, such as a duplicate class, are not included.
int64_t class_registrations() {
    return st().registrations;
}
// Counts classes actually removed; a call with an unknown name leaves it unchanged.
int64_t class_unregistrations() {
    return st().unregistrations;
}

} // namespace te
