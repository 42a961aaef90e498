// Making, copying, calling methods on, writing into and releasing engine values.
//
// Constructors, converters and destructors are asked from the engine at each use and never kept.
#include "korvel/values.h"

#include <cstring>

// Clears the whole storage by its declared size, not by a pointer's size, because bytes is an
// array member. Every constructing helper here clears first, so the engine never builds on
// leftover stack bytes. Clearing releases nothing: storage that still holds a live value must be
// destroyed beforehand.
void zero_fill(VariantStorage* storage) {
    std::memset(storage->bytes, 0, sizeof storage->bytes);
}

void zero_fill(StringStorage* storage) {
    std::memset(storage->bytes, 0, sizeof storage->bytes);
}

// Leaves storage that has been a valid nil and was destroyed again, so nothing in it is live when
// variant_construct or variant_call writes its result there. The caller owns whatever the engine
// then writes.
void prepare_result_storage(VariantStorage* storage) {
    zero_fill(storage);
    interface_table.variant_new_nil(storage);
    interface_table.variant_destroy(storage);
}

void destroy_value(VariantStorage* value) {
    interface_table.variant_destroy(value);
}

void destroy_values(VariantStorage* first, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        destroy_value(&first[i]);
    }
}

// The destination is cleared before the source is read, so the two must be different storages. The
// copy is a value of its own and needs its own destroy_value.
void copy_value(VariantStorage* destination, const VariantStorage* source) {
    zero_fill(destination);
    interface_table.variant_new_copy(destination, source);
}

void make_nil_value(VariantStorage* destination) {
    zero_fill(destination);
    interface_table.variant_new_nil(destination);
}

namespace {

// native_value must point at the native form that matches type: EngineBool for TYPE_BOOL, int64_t
// for TYPE_INT, double for TYPE_FLOAT, a String's storage for TYPE_STRING. Nothing here checks the
// pairing.
void construct_from_native(VariantStorage* destination, VariantType type, void* native_value) {
    zero_fill(destination);
    FromTypeConstructor construct = interface_table.get_variant_from_type_constructor(type);
    construct(destination, native_value);
}

void release_native(StringStorage* storage, VariantType type) {
    PointerDestructor destroy = interface_table.variant_get_ptr_destructor(type);
    destroy(storage);
}

} // namespace

void make_native_string(StringStorage* destination, const char* text) {
    zero_fill(destination);
    interface_table.string_new_with_utf8_chars(destination, text);
}

void release_native_string(StringStorage* string) {
    release_native(string, TYPE_STRING);
}

void make_string_name(StringStorage* destination, const char* text) {
    zero_fill(destination);
    interface_table.string_name_new_with_utf8_chars(destination, text);
}

void release_string_name(StringStorage* name) {
    release_native(name, TYPE_STRING_NAME);
}

// Goes through a native String, since the engine builds the value from one. The scratch String is
// released here, so the caller has just the destination to destroy.
void make_string_value(VariantStorage* destination, const char* text) {
    StringStorage scratch;
    make_native_string(&scratch, text);
    construct_from_native(destination, TYPE_STRING, &scratch);
    release_native_string(&scratch);
}

void make_bool_value(VariantStorage* destination, EngineBool value) {
    construct_from_native(destination, TYPE_BOOL, &value);
}

void make_int_value(VariantStorage* destination, int64_t value) {
    construct_from_native(destination, TYPE_INT, &value);
}

void make_float_value(VariantStorage* destination, double value) {
    construct_from_native(destination, TYPE_FLOAT, &value);
}

namespace {

void construct_empty(VariantStorage* destination, VariantType type) {
    prepare_result_storage(destination);
    CallErrorRecord error{};
    interface_table.variant_construct(type, destination, nullptr, 0, &error);
}

} // namespace

void make_empty_dictionary(VariantStorage* destination) {
    construct_empty(destination, TYPE_DICTIONARY);
}

// The arguments stay the caller's, while answer becomes a live value the caller must destroy, even
// when the method returns nothing useful. With a count of 0 the loop never reads arguments, which
// is why container_size may pass nullptr.
void call_value_method(VariantStorage* answer, VariantStorage* value, const char* method,
                       const VariantStorage* const* arguments, int64_t count) {
    StringStorage name;
    make_string_name(&name, method);
    const void* block[ARGUMENT_BLOCK_SLOTS] = {};
    for (int64_t i = 0; i < count && i < ARGUMENT_BLOCK_SLOTS; ++i) {
        block[i] = arguments[i];
    }
    prepare_result_storage(answer);
    CallErrorRecord error{};
    interface_table.variant_call(value, &name, block, count, answer, &error);
    release_string_name(&name);
}

// The key value is a temporary made and destroyed here; value remains the caller's to destroy.
void set_string_key(VariantStorage* dictionary, const char* key, const VariantStorage* value) {
    VariantStorage key_value;
    make_string_value(&key_value, key);
    EngineBool valid = 0;
    interface_table.variant_set(dictionary, &key_value, value, &valid);
    destroy_value(&key_value);
}

void dict_get_or_default(VariantStorage* result, const VariantStorage* value, const char* key,
                         const VariantStorage* fallback) {
    zero_fill(result);
    // Anything but a Dictionary has no "get" to call, so the result becomes a copy of the
    // fallback. Either way the caller owns the result.
    if (interface_table.variant_get_type(value) != TYPE_DICTIONARY) {
        copy_value(result, fallback);
        return;
    }
    VariantStorage key_value;
    make_string_value(&key_value, key);
    VariantStorage fallback_copy;
    copy_value(&fallback_copy, fallback);
    const VariantStorage* arguments[] = {&key_value, &fallback_copy};
    // "get" only reads the Dictionary; the engine's call takes a non-const self.
    call_value_method(result, const_cast<VariantStorage*>(value), "get", arguments, 2);
    destroy_value(&fallback_copy);
    destroy_value(&key_value);
}

// Appends copies one by one, so the Array keeps the order of the run, and a count of 0 leaves it
// empty. Each append fills an answer that must be destroyed before the next pass.
void array_from_values(VariantStorage* result, ValueRun run) {
    construct_empty(result, TYPE_ARRAY);
    for (uint64_t i = 0; i < run.count; ++i) {
        VariantStorage element;
        copy_value(&element, &run.first[i]);
        const VariantStorage* arguments[] = {&element};
        VariantStorage answer;
        call_value_method(&answer, result, "append", arguments, 1);
        destroy_value(&answer);
        destroy_value(&element);
    }
}

int64_t container_size(const VariantStorage* value) {
    int32_t type = interface_table.variant_get_type(value);
    if (type != TYPE_ARRAY && type != TYPE_DICTIONARY) {
        return 0;
    }
    VariantStorage answer;
    call_value_method(&answer, const_cast<VariantStorage*>(value), "size", nullptr, 0);
    int64_t size = 0;
    // The conversion writes an int64_t, so it runs on an integer answer alone; any other answer
    // leaves the size at 0.
    if (interface_table.variant_get_type(&answer) == TYPE_INT) {
        ToTypeConstructor convert = interface_table.get_variant_to_type_constructor(TYPE_INT);
        convert(&size, &answer);
    }
    destroy_value(&answer);
    return size;
}
