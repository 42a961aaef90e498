// Driving an extension the way the engine does: entry, levels, instances, method calls.
#include "engine_internal.h"

#include <cstring>

namespace te {

using namespace detail;

namespace {

// Storage that never holds a value: the argument array carries pointers to it past its end, so a
// call function reading more arguments than it was given is caught as a use of a dead value.
VariantStorage& guard_storage() {
    // The lambda runs once, on the first call. Nothing here passes the storage to put_variant, so
    // it never becomes a registered value, and the fixed 0xDD pattern gives a stray read the same
    // bytes on each run.
    static VariantStorage guard = [] {
        VariantStorage g;
        std::memset(g.bytes, 0xDD, sizeof g.bytes);
        return g;
    }();
    return guard;
}

// Copies the bytes out, so the offset needs no alignment. There is no bounds check: offset plus
// sizeof(T) must stay within INIT_RECORD_SIZE.
template <typename T>
T record_field(const std::array<unsigned char, INIT_RECORD_SIZE>& r, std::size_t offset) {
    T v;
    std::memcpy(&v, r.data() + offset, sizeof v);
    return v;
}

} // namespace

CallError sentinel_call_error() {
    return CallError{SENTINEL_ERROR, SENTINEL_ARGUMENT, SENTINEL_EXPECTED};
}

// The fill makes record_untouched() true even before the first call_entry().
Extension::Extension(EntryFn entry) : entry_(entry) {
    record_.fill(RECORD_FILL);
}

uint8_t Extension::call_entry() {
    // Filled again for each call, so that record_untouched() speaks of the latest entry call and
    // not of an earlier one.
    record_.fill(RECORD_FILL);
    if (entry_ == nullptr) {
        ADD_FAILURE() << "Extension::call_entry(): no entry function";
        return 0;
    }
    const uint8_t result = entry_(&lookup, library_token(), record_.data());
    // A result such as 2 is recorded as a violation but still sets entered_, because only 0 counts
    // as a refusal there. startup() is stricter and goes on only after exactly 1.
    if (result > 1) {
        violation("entry: returned " + std::to_string(result) + ", not 0 or 1");
    }
    entered_ = result != 0;
    return result;
}

const std::array<unsigned char, INIT_RECORD_SIZE>& Extension::record() const {
    return record_;
}

bool Extension::record_untouched() const {
    // Compares contents, so an entry that writes the fill value itself goes unnoticed.
    for (unsigned char b : record_) {
        if (b != RECORD_FILL) {
            return false;
        }
    }
    return true;
}

// This accessor and the next three fix the record layout: a 4-byte level at 0, then pointers at 8,
// 16 and 24. Bytes 4 to 7 are a gap that keeps the pointers on 8-byte boundaries.
int32_t Extension::minimum_level() const {
    return record_field<int32_t>(record_, 0);
}
void* Extension::userdata() const {
    return record_field<void*>(record_, 8);
}
InitCallbackFn Extension::initialize_callback() const {
    return record_field<InitCallbackFn>(record_, 16);
}
InitCallbackFn Extension::deinitialize_callback() const {
    return record_field<InitCallbackFn>(record_, 24);
}

void Extension::initialize(int32_t level) {
    InitCallbackFn fn = initialize_callback();
    // Without a successful entry the record may hold only fill bytes, which would be read as a
    // callback address. Testing the pointer for null is therefore not enough, and entered_ is
    // tested first.
    if (!entered_ || fn == nullptr) {
        ADD_FAILURE() << "Extension::initialize(" << level << "): no initialize callback";
        return;
    }
    // Neither the minimum level nor initialized_to_ is consulted here. A test that calls this
    // directly has to pair it with deinitialize() itself, since shutdown() only knows the levels
    // startup() recorded.
    fn(userdata(), level);
}

void Extension::deinitialize(int32_t level) {
    InitCallbackFn fn = deinitialize_callback();
    if (!entered_ || fn == nullptr) {
        ADD_FAILURE() << "Extension::deinitialize(" << level << "): no deinitialize callback";
        return;
    }
    fn(userdata(), level);
}

void Extension::startup(bool editor) {
    if (call_entry() != 1) {
        ADD_FAILURE() << "Extension::startup(): the entry refused";
        return;
    }
    const int32_t top = editor ? LEVEL_EDITOR : LEVEL_SCENE;
    // Levels go up in order and those below the extension's minimum are skipped. With a minimum of
    // LEVEL_SCENE and editor false, the callback runs once, for LEVEL_SCENE.
    for (int32_t level = LEVEL_CORE; level <= top; ++level) {
        if (level >= minimum_level()) {
            initialize(level);
            initialized_to_ = level;
        }
    }
}

void Extension::shutdown(bool editor) {
    if (!entered_) {
        return;
    }
    const int32_t top = editor ? LEVEL_EDITOR : LEVEL_SCENE;
    // Runs in the reverse order of startup(). Pass the same editor flag as there: after
    // startup(true), shutdown(false) starts at LEVEL_SCENE and leaves the editor level out.
    for (int32_t level = top; level >= LEVEL_CORE; --level) {
        if (level >= minimum_level() && level <= initialized_to_) {
            deinitialize(level);
        }
    }
    initialized_to_ = -1;
}

Instance Extension::create_instance(const std::string& class_name) {
    Instance instance;
    instance.class_name = class_name;
    const RegisteredClass* c = find_class(class_name);
    if (c == nullptr) {
        ADD_FAILURE() << "create_instance(): class " << class_name << " is not registered";
        return instance;
    }
    if (c->create_instance == nullptr) {
        violation("create instance: class " + class_name + " has no create-instance callback");
        return instance;
    }
    // Both fields are copied first because the callback may register or unregister classes, which
    // can leave c dangling. c is not used after the call.
    CreateInstanceFn create = c->create_instance;
    void* class_userdata = c->class_userdata;
    void* object = create(class_userdata, 1);
    instance.object = object;
    EngineObject* o = find_object(object);
    if (o == nullptr) {
        violation("create instance: the callback of " + class_name + " returned " + addr(object) +
                  ", which is no live engine object");
        return instance;
    }
    if (!o->has_instance) {
        violation("create instance: the callback of " + class_name +
                  " set no instance on the object it returned");
    } else if (o->instance_class != class_name) {
        violation("create instance: the object was bound under class " + o->instance_class +
                  ", not " + class_name);
    }
    // The binding is the pointer the extension gave to object_set_instance, not the callback's
    // return value. call() hands it to the methods later.
    instance.binding = o->instance;
    return instance;
}

void Extension::free_instance(Instance& instance) {
    const RegisteredClass* c = find_class(instance.class_name);
    if (c == nullptr) {
        ADD_FAILURE() << "free_instance(): class " << instance.class_name << " is not registered";
    } else if (c->free_instance == nullptr) {
        violation("free instance: class " + instance.class_name + " has no free-instance callback");
    } else if (instance.object != nullptr) {
        // The extension releases its own instance first, while the engine object still exists; the
        // object is freed below. A callback that frees the object too is reported by the liveness
        // test that follows.
        c->free_instance(c->class_userdata, instance.binding);
    }
    if (instance.object != nullptr) {
        if (find_object(instance.object) == nullptr) {
            ADD_FAILURE() << "free_instance(): object " << addr(instance.object) << " is not alive";
        } else {
            free_object(instance.object);
        }
    }
    // Cleared on failure as well, so a second free_instance() on the same Instance runs no
    // callback and frees no object.
    instance.object = nullptr;
    instance.binding = nullptr;
}

Value Extension::call(const Instance& instance, const std::string& method,
                      const std::vector<const Value*>& args, CallError* error) {
    const RegisteredClass* c = find_class(instance.class_name);
    const RegisteredMethod* m = c != nullptr ? c->find_method(method) : nullptr;
    if (m == nullptr) {
        ADD_FAILURE() << "call(): no method " << instance.class_name << "." << method;
        return Value::nil();
    }
    return call_raw(m->call, m->userdata, instance.binding, args, error);
}

Value Extension::call_raw(MethodCallFn call_fn, void* method_userdata, void* binding,
                          const std::vector<const Value*>& args, CallError* error) {
    if (call_fn == nullptr) {
        ADD_FAILURE() << "call_raw(): no call function";
        return Value::nil();
    }
    std::vector<const void*> pointers;
    for (const Value* v : args) {
        if (v == nullptr || !v->alive()) {
            // The failure does not stop the call. The pointer is passed on as it is, so the call
            // function still sees the argument count the test asked for.
            ADD_FAILURE() << "call_raw(): argument " << pointers.size() << " is not a live value";
        }
        pointers.push_back(v != nullptr ? v->ptr() : nullptr);
    }
    // With one argument the array holds three pointers and the count passed is 1, so reads of
    // index 1 and 2 land on the guard. The guards also keep the array from being empty when there
    // are no arguments.
    pointers.push_back(&guard_storage());
    pointers.push_back(&guard_storage());

    CallError scratch{};
    CallError* err = error != nullptr ? error : &scratch;

    auto* slot = new VariantStorage();
    // The slot already holds a live nil when the call function gets it, so a function that writes
    // no result returns nil.
    put_variant(slot, Val::nil(), "engine result slot");
    const uintptr_t key = reinterpret_cast<uintptr_t>(slot);
    st().engine_owned.insert(key);
    call_fn(method_userdata, binding, pointers.data(), static_cast<int64_t>(args.size()), slot,
            err);
    st().engine_owned.erase(key);

    // The Value returned below takes over the slot and needs a live value in it, so a destroyed
    // result is recorded and then replaced with nil.
    if (!is_live_variant(slot)) {
        violation("method call: the call function left the engine's result value destroyed "
                  "(the engine would destroy it again)");
        put_variant(slot, Val::nil(), "engine result slot (refilled after the call)");
    }
    return Value::adopt(slot);
}

// ---------------------------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------------------------

void expect_no_violations() {
    for (const auto& v : violations()) {
        ADD_FAILURE() << "engine violation: " << v;
    }
    // Cleared once reported, so that the check in TearDown() does not report them again. A test
    // that provokes violations on purpose must clear them before it ends.
    clear_violations();
}

void expect_clean_engine() {
    expect_no_violations();
    for (const auto& line : live_report()) {
        ADD_FAILURE() << "still alive at the end of the test (leak): " << line;
    }
    // The report is read before this point. Dropping the leaked values and objects afterwards
    // keeps them from being counted against a later test.
    forget_live_values();
    st().objects.clear();
}

void EngineTest::SetUp() {
    reset();
}

void EngineTest::TearDown() {
    // Has to come before reset(), so that it sees the state the test left behind.
    expect_clean_engine();
    reset();
}

} // namespace te
