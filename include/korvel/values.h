// The fixed sequences of interface calls by which korvel makes, copies, calls methods on, writes
// into and releases engine values, and the value helpers built on them.
//
// Every function that gives a value writes it into storage the caller provides; that storage must
// not hold a live value, and the function zero-fills it before anything else. The caller owns the
// value it gets and destroys it with destroy_value.
#pragma once

#include "korvel/engine_interface.h"

#include <cstddef>
#include <cstdint>

// A run of values laid out one after another at a stride of VARIANT_STORAGE_SIZE bytes.
struct ValueRun {
    const VariantStorage* first; // null when the run is empty
    uint64_t count;
};

// Most arguments korvel ever passes to one engine method call.
constexpr int64_t ARGUMENT_BLOCK_SLOTS = 8;

void zero_fill(VariantStorage* storage);
void zero_fill(StringStorage* storage);

// Zero-fill, make nil and destroy again: storage ready for an interface call to construct into.
void prepare_result_storage(VariantStorage* storage);

void destroy_value(VariantStorage* value);
// Destroys each of `count` values laid out one after another.
void destroy_values(VariantStorage* first, std::size_t count);
void copy_value(VariantStorage* destination, const VariantStorage* source);
void make_nil_value(VariantStorage* destination);
void make_string_value(VariantStorage* destination, const char* text);
void make_bool_value(VariantStorage* destination, EngineBool value);
void make_int_value(VariantStorage* destination, int64_t value);
void make_float_value(VariantStorage* destination, double value);
void make_empty_dictionary(VariantStorage* destination);

void make_string_name(StringStorage* destination, const char* text);
void release_string_name(StringStorage* name);
void make_native_string(StringStorage* destination, const char* text);
void release_native_string(StringStorage* string);

// Calls the engine method `method` on `value` with `count` argument values (korvel's own values,
// never the caller's) and writes the answer into `answer`.
void call_value_method(VariantStorage* answer, VariantStorage* value, const char* method,
                       const VariantStorage* const* arguments, int64_t count);

// Writes `value` under the String key `key` into a Dictionary korvel made itself.
void set_string_key(VariantStorage* dictionary, const char* key, const VariantStorage* value);

// The value stored under the String key `key` when `value` is a Dictionary holding it (nil
// included), else a copy of `fallback`. Neither `value` nor `fallback` is changed.
void dict_get_or_default(VariantStorage* result, const VariantStorage* value, const char* key,
                         const VariantStorage* fallback);

// A new Array holding a copy of each value of the run, in run order.
void array_from_values(VariantStorage* result, ValueRun run);

// The element count of an Array or a Dictionary through its "size" method; 0 for anything else.
int64_t container_size(const VariantStorage* value);
