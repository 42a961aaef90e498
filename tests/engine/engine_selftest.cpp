// Self-tests of the test engine's value model and of its strictness: the model must behave like the
// engine, and it must be able to fail a test.
#include "test_engine.h"

#include <gtest/gtest-spi.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

using te::CallError;
using te::Snapshot;
using te::Value;
using te::VariantStorage;

// Drives the engine through its raw function table and checks the answers against test-side Value
// holders and Snapshots. The helpers call, evaluate, keyed_get and keyed_set each wrap one table
// function; those that produce a value give it zeroed heap storage and pass that to Value::adopt,
// which takes it over. ValueModel tests mostly walk tables of cases. Strictness tests commit a
// fault on purpose and look for the recorded violation text. Violations, live values and the call
// log are engine-wide state, so the order of clearing, committing and counting matters.
const te::Interface& I = te::iface();

using MakeValue = std::function<Value()>;

// The result is a live value even when the error reports a failure, so callers check the error
// before they trust the type.
struct CallOutcome {
    Value result;
    CallError error;
};

// variant_call the way an extension does it, with the error record pre-filled with sentinels.
CallOutcome call(const Value& self, const char* method,
                 const std::vector<const Value*>& args = {}) {
    // The second argument asks for a StringName instead of a String, which is the kind
    // variant_call expects as its method name.
    te::NativeString name(method, true);
    std::vector<const void*> pointers;
    for (const Value* a : args) {
        pointers.push_back(a->ptr());
    }
    // The parentheses zero the new storage, which the engine requires of a destination. It lives
    // on the heap because the holder that adopts it outlives this function.
    auto* out = new VariantStorage();
    // A field the engine leaves alone keeps its sentinel, so a test can tell an untouched field
    // from one that was written with zero.
    CallError error = te::sentinel_call_error();
    I.variant_call(self.ptr(), name.ptr(), pointers.data(), static_cast<int64_t>(pointers.size()),
                   out, &error);
    return {Value::adopt(out), error};
}

// valid has to be read first: with a zero byte the result is still a live value but does not
// answer the comparison.
struct Evaluated {
    uint8_t valid;
    Value result;
};

Evaluated evaluate(const Value& a, const Value& b, int32_t op = te::OP_EQUAL) {
    auto* out = new VariantStorage();
    // 0xAA is neither 0 nor 1, so a validity byte the engine forgot to write fails both possible
    // expectations.
    uint8_t valid = 0xAA;
    I.variant_evaluate(op, a.ptr(), b.ptr(), out, &valid);
    return {valid, Value::adopt(out)};
}

struct Got {
    uint8_t valid;
    Value result;
};

// Reads self[key] and returns the validity byte with the value. A failed read is expected to give
// a live nil, which is adopted and released like any other result.
Got keyed_get(const Value& self, const Value& key) {
    auto* out = new VariantStorage();
    uint8_t valid = 0xAA;
    I.variant_get(self.ptr(), key.ptr(), out, &valid);
    return {valid, Value::adopt(out)};
}

// Returns the raw validity byte, 1 for a stored value and 0 for a refused one. The write goes to
// the shared container, so self can be a const holder and still show the change afterwards.
uint8_t keyed_set(const Value& self, const Value& key, const Value& value) {
    uint8_t valid = 0xAA;
    I.variant_set(self.ptr(), key.ptr(), value.ptr(), &valid);
    return valid;
}

// Compares byte by byte and stops at the first difference; a length of zero gives true.
bool all_bytes(const void* p, std::size_t n, unsigned char b) {
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    for (std::size_t k = 0; k < n; ++k) {
        if (bytes[k] != b) {
            return false;
        }
    }
    return true;
}

// Both suites use the same fixture and differ in name only, which keeps the behaviour tests and
// the fault tests apart in filters and reports.
class ValueModel : public te::EngineTest {};
class Strictness : public te::EngineTest {};

// ---------------------------------------------------------------------------------------------
// Equality and truth
// ---------------------------------------------------------------------------------------------

TEST_F(ValueModel, EqualityFollowsTheEngineIncludingValidity) {
    // Operands are stored as makers, not values, so each row builds its own pair inside the loop
    // and releases it before the next row. equal is looked at only when valid is true.
    struct Case {
        const char* what;
        MakeValue a, b;
        bool valid, equal;
    };
    // Two layers of lambda: i(1) returns a maker that captured 1, and calling that maker creates
    // the engine value. The captured arguments are plain values, so the makers stay usable for as
    // long as the table exists.
    const auto i = [](int64_t v) { return [v] { return Value::integer(v); }; };
    const auto f = [](double v) { return [v] { return Value::real(v); }; };
    const auto s = [](const char* v) { return [v] { return Value::string(v); }; };
    const auto n = [](const char* v) { return [v] { return Value::string_name(v); }; };
    const auto b = [](bool v) { return [v] { return Value::boolean(v); }; };
    const MakeValue nil = [] { return Value::nil(); };
    std::vector<Case> cases;
    const auto row = [&cases](const char* what, MakeValue left, MakeValue right, bool valid,
                              bool equal) {
        cases.push_back(Case{what, std::move(left), std::move(right), valid, equal});
    };
    row("int == same int", i(1), i(1), true, true);
    row("int == other int", i(1), i(2), true, false);
    // Numbers compare across the two numeric types: integer 1 and float 1.0 are equal, while 1 and
    // 1.5 are unequal but still a valid comparison.
    row("int == float of same value", i(1), f(1.0), true, true);
    row("float == int of same value", f(2.0), i(2), true, true);
    row("int == float of other value", i(1), f(1.5), true, false);
    row("float == float", f(1.5), f(1.5), true, true);
    // NaN is unequal to itself, yet the comparison counts as valid, so the validity byte must not
    // be derived from the answer.
    row("NaN == NaN", f(std::nan("")), f(std::nan("")), true, false);
    row("String == StringName, same text", s("a"), n("a"), true, true);
    row("StringName == String, other text", n("a"), s("b"), true, false);
    row("String == String", s("main_gun"), s("main_gun"), true, true);
    row("String == String, other", s("main_gun"), s("sub_gun"), true, false);
    row("nil == nil", nil, nil, true, true);
    // nil can be compared with these other types and is then simply unequal, even to 0 or an empty
    // String. This differs from String against int below, which is not a valid comparison at all.
    row("nil == int", nil, i(0), true, false);
    row("String == nil", s(""), nil, true, false);
    row("bool == bool", b(true), b(true), true, true);
    // No text is converted to a number: "1" against 1 gives validity 0 in either operand order.
    row("String == int", s("1"), i(1), false, false);
    row("int == String", i(1), s("1"), false, false);
    row("bool == int", b(true), i(1), false, false);
    row("float == bool", f(0.0), b(false), false, false);
    row(
        "Array == Dictionary", [] { return Value::array(); }, [] { return Value::dictionary(); },
        false, false);
    row(
        "Array == Array, same elements",
        [] {
            return Value::array({Value::integer(1), Value::string("x")});
        },
        [] {
            return Value::array({Value::integer(1), Value::string("x")});
        },
        true, true);
    row(
        "Array == Array, other order",
        [] {
            return Value::array({Value::integer(1), Value::integer(2)});
        },
        [] {
            return Value::array({Value::integer(2), Value::integer(1)});
        },
        true, false);
    // The cross-type rule for numbers stops at the container's edge. The integer 1 equals the
    // float 1.0 on its own, but [1] and [1.0] are unequal because elements must also agree in
    // type.
    row(
        "Array elements compare with their types", [] { return Value::array({Value::integer(1)}); },
        [] { return Value::array({Value::real(1.0)}); }, true, false);
    // Pairs are matched by key, so insertion order has no effect on equality. Snapshots are
    // stricter and do tell the two orders apart.
    row(
        "Dictionary == Dictionary, same pairs in another order",
        [] {
            return Value::dictionary({
                {"a", Value::integer(1)},
                {"b", Value::integer(2)}
            });
        },
        [] {
            return Value::dictionary({
                {"b", Value::integer(2)},
                {"a", Value::integer(1)}
            });
        },
        true, true);
    row(
        "Dictionary == Dictionary, other value",
        [] {
            return Value::dictionary({
                {"a", Value::integer(1)}
            });
        },
        [] {
            return Value::dictionary({
                {"a", Value::integer(2)}
            });
        },
        true, false);
    // The text of the keys is the same and only their type differs. That makes them different
    // keys, although the same two values compared directly are equal.
    row(
        "Dictionary keys String vs StringName",
        [] {
            return Value::dictionary({
                {"a", Value::integer(1)}
            });
        },
        [] {
            return Value::dictionary_of({
                {Value::string_name("a"), Value::integer(1)}
            });
        },
        true, false);
    row(
        "PackedStringArray == PackedStringArray", [] { return Value::packed_string({"a"}); },
        [] { return Value::packed_string({"a"}); }, true, true);
    row(
        "PackedInt32Array == Array", [] { return Value::packed_int32({1}); },
        [] { return Value::array({Value::integer(1)}); }, false, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Value a = c.a();
        const Value bv = c.b();
        Evaluated e = evaluate(a, bv);
        EXPECT_EQ(e.valid, c.valid ? 1 : 0);
        if (c.valid) {
            // Stops the test on a wrong type, because as_bool on the next line is meaningful for a
            // bool only.
            ASSERT_EQ(e.result.type(), te::TYPE_BOOL);
            EXPECT_EQ(e.result.as_bool(), c.equal);
        } else {
            // Meaningless, and deliberately truthy: only the validity byte tells.
            EXPECT_TRUE(e.result.truthy());
        }
    }
}

TEST_F(ValueModel, OperatorsOtherThanEqualAreNotValid) {
    // The operands are equal integers, a pair that is valid under OP_EQUAL, so the operator alone
    // can be the cause of the zero validity byte. The result is truthy here as well, which exposes
    // a caller that reads it without looking at the byte.
    const Value a = Value::integer(1);
    const Value b = Value::integer(1);
    for (int32_t op : {1, 2, 6, 24}) {
        SCOPED_TRACE(op);
        Evaluated e = evaluate(a, b, op);
        EXPECT_EQ(e.valid, 0);
        EXPECT_TRUE(e.result.truthy());
    }
}

TEST_F(ValueModel, TruthFollowsTheEngine) {
    // truth is the expected answer of variant_booleanize, which returns a byte; the loop compares
    // that byte with exactly 1 or 0, not just with non-zero.
    struct Case {
        const char* what;
        MakeValue make;
        bool truth;
    };
    std::vector<Case> cases;
    const auto row = [&cases](const char* what, MakeValue make, bool truth) {
        cases.push_back(Case{what, std::move(make), truth});
    };
    row(
        "nil", [] { return Value::nil(); }, false);
    row(
        "false", [] { return Value::boolean(false); }, false);
    row(
        "true", [] { return Value::boolean(true); }, true);
    row(
        "0", [] { return Value::integer(0); }, false);
    row(
        "-1", [] { return Value::integer(-1); }, true);
    row(
        "0.0", [] { return Value::real(0.0); }, false);
    // Negative zero counts as zero here, although a snapshot distinguishes it from positive zero.
    row(
        "-0.0", [] { return Value::real(-0.0); }, false);
    row(
        "0.5", [] { return Value::real(0.5); }, true);
    row(
        "empty String", [] { return Value::string(""); }, false);
    // Text is judged by being empty or not, and its content is not parsed, so "0" is true.
    row(
        "String \"0\"", [] { return Value::string("0"); }, true);
    row(
        "empty StringName", [] { return Value::string_name(""); }, false);
    row(
        "StringName", [] { return Value::string_name("x"); }, true);
    row(
        "empty Dictionary", [] { return Value::dictionary(); }, false);
    row(
        "Dictionary",
        [] {
            return Value::dictionary({
                {"a", Value::nil()}
            });
        },
        true);
    row(
        "empty Array", [] { return Value::array(); }, false);
    // A container is judged by its element count: one nil element makes it true, just as one empty
    // string does for the packed array below.
    row(
        "Array of nil", [] { return Value::array({Value::nil()}); }, true);
    row(
        "empty PackedInt32Array", [] { return Value::packed_int32({}); }, false);
    row(
        "PackedStringArray", [] { return Value::packed_string({""}); }, true);
    row(
        "object", [] { return Value::object(); }, true);
    // The value has the object type but refers to no object, so the type alone does not make it
    // true.
    row(
        "null object", [] { return Value::null_object(); }, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Value v = c.make();
        EXPECT_EQ(I.variant_booleanize(v.ptr()), c.truth ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Containers
// ---------------------------------------------------------------------------------------------

TEST_F(ValueModel, CopiesShareTheirContainer) {
    const Value dict = Value::dictionary({
        {"a", Value::integer(1)}
    });
    VariantStorage copy{};
    I.variant_new_copy(&copy, dict.ptr());
    const Value key = Value::string("b");
    const Value two = Value::integer(2);
    uint8_t valid = 0;
    // Writes through the copy while the assertion reads the original. Finding both "a" and "b"
    // there shows that variant_new_copy duplicated the Variant but not the dictionary behind it.
    I.variant_set(&copy, key.ptr(), two.ptr(), &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(dict.keys(), (std::vector<std::string>{"a", "b"}));
    // The copy sits in plain storage without a holder, so it must be destroyed by hand or it would
    // stay on the engine's list of live values. The original keeps the container alive.
    I.variant_destroy(&copy);

    const Value array = Value::array();
    VariantStorage array_copy{};
    I.variant_new_copy(&array_copy, array.ptr());
    // The answer of append gets heap storage because Value::adopt takes it over; the array copy
    // itself stays on the stack and is destroyed explicitly at the end.
    auto* appended = new VariantStorage();
    te::NativeString append("append", true);
    const void* args[] = {two.ptr()};
    CallError error{};
    I.variant_call(&array_copy, append.ptr(), args, 1, appended, &error);
    Value answer = Value::adopt(appended);
    EXPECT_EQ(error.error, te::CALL_OK);
    // The value was appended through array_copy, so a size of 1 on the original again proves that
    // the two share one container.
    EXPECT_EQ(array.size(), 1);
    I.variant_destroy(&array_copy);
}

TEST_F(ValueModel, ReadingAContainerOutOfAnotherSharesIt) {
    // The nesting is list holding dict holding inner. Each read below must return the container
    // that was put in, which is checked by identity because equal content would not rule out a
    // copy.
    const Value inner = Value::array({Value::integer(1)});
    const Value dict = Value::dictionary({
        {"list", inner}
    });
    const Value list = Value::array({dict});

    const Value key = Value::string("list");
    // Passed as the default of get. Were the key not found, the result would be nil and have no
    // container to match.
    const Value missing = Value::nil();
    CallOutcome got = call(dict, "get", {&key, &missing});
    EXPECT_EQ(got.result.container_identity(), inner.container_identity());

    // Reads through variant_get instead of a method call. Both routes have to share containers, so
    // the dictionary is read once more by key below.
    Got element = keyed_get(list, Value::integer(0));
    EXPECT_EQ(element.valid, 1);
    EXPECT_EQ(element.result.container_identity(), dict.container_identity());

    Got by_key = keyed_get(dict, key);
    EXPECT_EQ(by_key.result.container_identity(), inner.container_identity());
}

TEST_F(ValueModel, DuplicateIsDeepOnlyWhenAsked) {
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "shallow");
        // Both sources contain this same inner array, so what the loop does to it through the
        // dictionary is still there when the array's turn comes.
        const Value inner = Value::array({Value::integer(1)});
        const Value dict = Value::dictionary({
            {"inner", inner            },
            {"n",     Value::integer(3)}
        });
        const Value arr = Value::array({inner});
        const Value flag = Value::boolean(deep);
        for (const Value* source : {&dict, &arr}) {
            // Taken anew for each source. In the shallow run the first pass leaves inner with two
            // elements, so the array's snapshot already includes the appended 2.
            const Snapshot before = source->snapshot();
            CallOutcome dup = call(*source, "duplicate", {&flag});
            ASSERT_EQ(dup.error.error, te::CALL_OK);
            EXPECT_EQ(dup.result.snapshot(), before);
            // The outer container is new in both modes; the flag affects only what lies inside it.
            EXPECT_NE(dup.result.container_identity(), source->container_identity());
            const Value copied_inner = dup.result.type() == te::TYPE_DICTIONARY
                                           ? dup.result.get("inner")
                                           : dup.result.at(0);
            // A shallow duplicate keeps the very same inner array, while a deep one has its own.
            // The comparison yields true for shallow, which is why it is matched with !deep.
            EXPECT_EQ(copied_inner.container_identity() == inner.container_identity(), !deep);
            const int64_t inner_size = inner.size();
            // The copied holder is not const but refers to the same container as copied_inner, so
            // the append reaches the array inside the duplicate.
            Value writable = copied_inner;
            writable.append(Value::integer(2));
            // Shallow: inner grows from 1 to 2 for the dictionary, then from 2 to 3 for the array.
            // Deep: it stays at 1 in both passes, because the append went into the duplicate's own
            // array.
            EXPECT_EQ(inner.size(), inner_size + (deep ? 0 : 1));
        }
    }
}

TEST_F(ValueModel, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    const Value dict = Value::dictionary();
    for (const char* k : {"slot", "open", "type"}) {
        EXPECT_EQ(keyed_set(dict, Value::string(k), Value::integer(0)), 1);
    }
    // Writing to an existing key replaces the value where it stands, even with a value of another
    // type. The key list afterwards must still begin with "slot" and must not have gained a fourth
    // entry.
    EXPECT_EQ(keyed_set(dict, Value::string("slot"), Value::string("again")), 1);
    EXPECT_EQ(dict.keys(), (std::vector<std::string>{"slot", "open", "type"}));
    EXPECT_EQ(dict.get("slot").as_string(), "again");
    EXPECT_EQ(dict.key_types(),
              (std::vector<int32_t>{te::TYPE_STRING, te::TYPE_STRING, te::TYPE_STRING}));
}

TEST_F(ValueModel, KeysMatchOnlyWithTheSameTypeAndValue) {
    const Value dict = Value::dictionary();
    // Four writes with four distinct keys: the String and the StringName "a", then the integer 1
    // and the float 1.0. If any two were taken as one key, the size would drop below 4 and an
    // earlier value would be overwritten.
    keyed_set(dict, Value::string("a"), Value::integer(1));
    keyed_set(dict, Value::string_name("a"), Value::integer(2));
    keyed_set(dict, Value::integer(1), Value::integer(3));
    keyed_set(dict, Value::real(1.0), Value::integer(4));
    EXPECT_EQ(dict.size(), 4);
    // The plain-text getter looks up the String key, so it finds 1 and not the 2 stored under the
    // StringName.
    EXPECT_EQ(dict.get("a").as_int(), 1);
    const Value name_key = Value::string_name("a");
    CallOutcome has = call(dict, "has", {&name_key});
    EXPECT_TRUE(has.result.as_bool());
    const Value absent = Value::string_name("b");
    EXPECT_FALSE(call(dict, "has", {&absent}).result.as_bool());
}

TEST_F(ValueModel, DictionaryGetGivesTheStoredValueOrTheDefault) {
    const Value dict = Value::dictionary({
        {"nil", Value::nil()     },
        {"n",   Value::integer(5)}
    });
    const Value fallback = Value::string("default");
    struct Case {
        const char* key;
        bool with_default;
        // A snapshot is independent of the engine value it came from, so the temporary holders in
        // the rows below can be released before the loop runs.
        Snapshot expected;
    };
    std::vector<Case> cases;
    const auto row = [&cases](const char* key, bool with_default, Snapshot expected) {
        cases.push_back(Case{key, with_default, std::move(expected)});
    };
    row("n", true, Value::integer(5).snapshot());
    // A stored nil is a found value and wins over the default. A lookup that used nil as its sign
    // for a missing key would wrongly return "default" here.
    row("nil", true, Value::nil().snapshot());
    row("absent", true, fallback.snapshot());
    // Leaving out the default is allowed and makes nil the answer for an absent key, without
    // raising a call error.
    row("absent", false, Value::nil().snapshot());
    row("n", false, Value::integer(5).snapshot());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.with_default ? " with default" : ""));
        const Value key = Value::string(c.key);
        std::vector<const Value*> args = {&key};
        if (c.with_default) {
            args.push_back(&fallback);
        }
        CallOutcome got = call(dict, "get", args);
        EXPECT_EQ(got.error.error, te::CALL_OK);
        EXPECT_EQ(got.result.snapshot(), c.expected);
    }
    // The key is typed: the StringName "n" is another key than the String "n".
    const Value name_key = Value::string_name("n");
    // The dictionary holds 5 under the String "n", yet this call returns the default, although the
    // two texts compare as equal outside of keys.
    EXPECT_EQ(call(dict, "get", {&name_key, &fallback}).result.snapshot(), fallback.snapshot());
}

TEST_F(ValueModel, MethodErrorsConstructNilAndReportTheEngineCode) {
    // argc tells how many filler strings the loop passes. The method is rejected either for its
    // name or for this count, so the content of the arguments plays no part.
    struct Case {
        const char* what;
        MakeValue self;
        const char* method;
        int argc;
        int32_t error;
        int32_t expected; // expected field after the call
    };
    const MakeValue dict = [] {
        return Value::dictionary({
            {"a", Value::integer(1)}
        });
    };
    const MakeValue arr = [] { return Value::array({Value::integer(1)}); };
    std::vector<Case> cases;
    const auto row = [&cases](const char* what, MakeValue self, const char* method, int argc,
                              int32_t error, int32_t expected) {
        cases.push_back(Case{what, std::move(self), method, argc, error, expected});
    };
    // When the method does not exist there is no argument count to report, so the expected field
    // keeps its sentinel.
    row("unknown method", dict, "no_such_method", 0, te::CALL_ERROR_INVALID_METHOD,
        te::SENTINEL_EXPECTED);
    row("method of another type", arr, "keys", 0, te::CALL_ERROR_INVALID_METHOD,
        te::SENTINEL_EXPECTED);
    row(
        "method on an int", [] { return Value::integer(3); }, "size", 0,
        te::CALL_ERROR_INVALID_METHOD, te::SENTINEL_EXPECTED);
    // For a wrong count, expected holds the limit that was missed: the maximum when there are too
    // many arguments, here 0, and the minimum when there are too few, as in the next row with 1.
    row("size with an argument", dict, "size", 1, te::CALL_ERROR_TOO_MANY_ARGUMENTS, 0);
    row("get without key", dict, "get", 0, te::CALL_ERROR_TOO_FEW_ARGUMENTS, 1);
    // get takes a key and an optional default, so its range is 1 to 2: no argument reports 1 and
    // three arguments report 2.
    row("get with three", dict, "get", 3, te::CALL_ERROR_TOO_MANY_ARGUMENTS, 2);
    row("append without value", arr, "append", 0, te::CALL_ERROR_TOO_FEW_ARGUMENTS, 1);
    row("has with two", arr, "has", 2, te::CALL_ERROR_TOO_MANY_ARGUMENTS, 1);
    row("duplicate with two", arr, "duplicate", 2, te::CALL_ERROR_TOO_MANY_ARGUMENTS, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Value self = c.self();
        const Snapshot before = self.snapshot();
        std::vector<Value> values;
        for (int k = 0; k < c.argc; ++k) {
            values.push_back(Value::string("a"));
        }
        // Addresses are collected only after values is complete. Taking them while it still grows
        // would leave dangling pointers whenever push_back moved the elements.
        std::vector<const Value*> args;
        for (const Value& v : values) {
            args.push_back(&v);
        }
        CallOutcome out = call(self, c.method, args);
        EXPECT_EQ(out.error.error, c.error);
        EXPECT_EQ(out.error.argument, te::SENTINEL_ARGUMENT);
        EXPECT_EQ(out.error.expected, c.expected);
        // A failed call still has to construct its result, because the caller will destroy that
        // storage either way. The assertion comes first, since type() needs a live value.
        ASSERT_TRUE(out.result.alive());
        EXPECT_EQ(out.result.type(), te::TYPE_NIL);
        // The receiver must be untouched: a rejected append, for example, may not have added
        // anything before the count was checked.
        EXPECT_EQ(self.snapshot(), before);
    }
}

TEST_F(ValueModel, SuccessfulCallsSetOkAndLeaveTheOtherFields) {
    const Value arr = Value::array();
    CallOutcome out = call(arr, "size");
    // error has to change from its sentinel to CALL_OK, while the other two fields must keep
    // theirs. A caller may therefore not read argument or expected after a success.
    EXPECT_EQ(out.error.error, te::CALL_OK);
    EXPECT_EQ(out.error.argument, te::SENTINEL_ARGUMENT);
    EXPECT_EQ(out.error.expected, te::SENTINEL_EXPECTED);
    EXPECT_EQ(out.result.type(), te::TYPE_INT);
}

TEST_F(ValueModel, ArrayAndPackedArrayMethods) {
    // The second element is a StringName on purpose, so that has can be probed with a String of
    // the same text.
    const Value arr = Value::array({Value::integer(1), Value::string_name("se")});
    const Value ints = Value::packed_int32({4, 5});
    const Value strings = Value::packed_string({"main_gun"});
    struct HasCase {
        const Value* self;
        MakeValue probe;
        bool has;
    };
    std::vector<HasCase> has_cases;
    const auto has_row = [&has_cases](const Value* self, MakeValue probe, bool has) {
        has_cases.push_back(HasCase{self, std::move(probe), has});
    };
    has_row(
        &arr, [] { return Value::integer(1); }, true);
    // has on an array uses the comparison for single values, so 1.0 finds the integer 1. This is
    // looser than dictionary keys, where the two would be different.
    has_row(
        &arr, [] { return Value::real(1.0); }, true);
    // Text against a number is not a valid comparison. The probe must count as not found, although
    // an invalid evaluation gives a truthy result.
    has_row(
        &arr, [] { return Value::string("1"); }, false);
    has_row(
        &arr, [] { return Value::string("se"); }, true);
    has_row(
        &arr, [] { return Value::nil(); }, false);
    has_row(
        &ints, [] { return Value::integer(5); }, true);
    has_row(
        &ints, [] { return Value::integer(6); }, false);
    has_row(
        &strings, [] { return Value::string("main_gun"); }, true);
    // A packed string array stores text without a type of its own, so a StringName probe matches
    // on the text.
    has_row(
        &strings, [] { return Value::string_name("main_gun"); }, true);
    has_row(
        &strings, [] { return Value::string("sub_gun"); }, false);
    for (const HasCase& c : has_cases) {
        const Value probe = c.probe();
        SCOPED_TRACE(c.self->describe() + " has " + probe.describe());
        CallOutcome out = call(*c.self, "has", {&probe});
        EXPECT_EQ(out.error.error, te::CALL_OK);
        EXPECT_EQ(out.result.as_bool(), c.has);
    }
    for (const Value* self : {&arr, &ints, &strings}) {
        SCOPED_TRACE(self->describe());
        const int64_t before = self->size();
        EXPECT_EQ(call(*self, "size").result.as_int(), before);
        // Each container gets an item it accepts: nil for the general array, an integer for the
        // packed integers and text for the packed strings.
        const Value item =
            self == &arr ? Value::nil() : (self == &ints ? Value::integer(9) : Value::string("z"));
        EXPECT_EQ(call(*self, "append", {&item}).error.error, te::CALL_OK);
        EXPECT_EQ(self->size(), before + 1);
        // The size is asked both through the test-side holder and through the engine's own method,
        // so the two views of one container have to agree before and after the append.
        EXPECT_EQ(call(*self, "size").result.as_int(), before + 1);
    }
    EXPECT_EQ(ints.int32_items(), (std::vector<int32_t>{4, 5, 9}));
    EXPECT_EQ(strings.string_items(), (std::vector<std::string>{"main_gun", "z"}));
    const Value wrong = Value::string("x");
    // Packed arrays accept their own element type only. The refusal names the offending argument
    // by index, which is 0 for the only argument, so here the argument field does not keep its
    // sentinel.
    CallOutcome refused = call(ints, "append", {&wrong});
    EXPECT_EQ(refused.error.error, te::CALL_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(refused.error.argument, 0);
}

TEST_F(ValueModel, KeyedReads) {
    const Value arr = Value::array({Value::string("a"), Value::string("b")});
    const Value dict = Value::dictionary({
        {"k", Value::integer(7)}
    });
    struct Case {
        const char* what;
        const Value* self;
        MakeValue key;
        bool valid;
        Snapshot expected;
    };
    const Value i3 = Value::integer(3);
    std::vector<Case> cases;
    const auto row = [&cases](const char* what, const Value* self, MakeValue key, bool valid,
                              Snapshot expected) {
        cases.push_back(Case{what, self, std::move(key), valid, std::move(expected)});
    };
    row(
        "array [1]", &arr, [] { return Value::integer(1); }, true, Value::string("b").snapshot());
    // Negative indices count from the end: with two elements, -1 becomes 2 - 1 = 1 and reads "b".
    row(
        "array [-1]", &arr, [] { return Value::integer(-1); }, true, Value::string("b").snapshot());
    row(
        "array [2]", &arr, [] { return Value::integer(2); }, false, Value::nil().snapshot());
    // -3 becomes 2 - 3 = -1, still before the first element, so the read is invalid instead of
    // wrapping around a second time.
    row(
        "array [-3]", &arr, [] { return Value::integer(-3); }, false, Value::nil().snapshot());
    // The text "0" is not converted to an index, although index 0 exists.
    row(
        "array [\"0\"]", &arr, [] { return Value::string("0"); }, false, Value::nil().snapshot());
    row(
        "dict [\"k\"]", &dict, [] { return Value::string("k"); }, true,
        Value::integer(7).snapshot());
    // A keyed read follows the typed-key rule too, so the StringName does not find the String
    // entry and the read reports invalid.
    row(
        "dict [&\"k\"]", &dict, [] { return Value::string_name("k"); }, false,
        Value::nil().snapshot());
    row(
        "int [0]", &i3, [] { return Value::integer(0); }, false, Value::nil().snapshot());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key is a temporary that lives until the call has returned. The result has its own
        // storage and does not depend on it.
        Got got = keyed_get(*c.self, c.key());
        EXPECT_EQ(got.valid, c.valid ? 1 : 0);
        ASSERT_TRUE(got.result.alive());
        EXPECT_EQ(got.result.snapshot(), c.expected);
    }
}

TEST_F(ValueModel, KeyedWrites) {
    const Value arr = Value::array({Value::integer(0)});
    const Value value = Value::string("v");
    EXPECT_EQ(keyed_set(arr, Value::integer(0), value), 1);
    EXPECT_EQ(arr.at(0).as_string(), "v");
    // Index 1 is one past the only element. An indexed write replaces existing elements and does
    // not extend the array, which the unchanged size confirms.
    EXPECT_EQ(keyed_set(arr, Value::integer(1), value), 0);
    EXPECT_EQ(arr.size(), 1);
    // An integer and a String do not accept keyed writes in this model; the refusal shows up in
    // the validity byte alone, as variant_set has no result to construct.
    EXPECT_EQ(keyed_set(Value::integer(1), Value::integer(0), value), 0);
    EXPECT_EQ(keyed_set(Value::string("s"), Value::string("k"), value), 0);
}

TEST_F(ValueModel, ConstructMakesEmptyContainersAndRefusesTheRest) {
    struct Case {
        int32_t type;
        int32_t error;
        int32_t made;
    };
    std::vector<Case> cases;
    const auto row = [&cases](int32_t type, int32_t error, int32_t made) {
        cases.push_back(Case{type, error, made});
    };
    row(te::TYPE_DICTIONARY, te::CALL_OK, te::TYPE_DICTIONARY);
    row(te::TYPE_ARRAY, te::CALL_OK, te::TYPE_ARRAY);
    // These types exist as numbers but cannot be constructed here. The engine then answers with
    // the invalid-method code and a live nil, so the destination is filled in both outcomes.
    row(te::TYPE_VECTOR2, te::CALL_ERROR_INVALID_METHOD, te::TYPE_NIL);
    row(te::TYPE_CALLABLE, te::CALL_ERROR_INVALID_METHOD, te::TYPE_NIL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto* out = new VariantStorage();
        CallError error = te::sentinel_call_error();
        I.variant_construct(c.type, out, nullptr, 0, &error);
        Value made = Value::adopt(out);
        EXPECT_EQ(error.error, c.error);
        ASSERT_TRUE(made.alive());
        EXPECT_EQ(made.type(), c.made);
        // A nil has no size, so the emptiness check applies only to the rows that made a
        // container.
        if (c.made != te::TYPE_NIL) {
            EXPECT_EQ(made.size(), 0);
        }
    }
    // Two empty arrays must not share one container, otherwise an append to one would appear in
    // the other.
    const Value a = Value::array();
    const Value b = Value::array();
    EXPECT_NE(a.container_identity(), b.container_identity());
}

// ---------------------------------------------------------------------------------------------
// Native values, strings
// ---------------------------------------------------------------------------------------------

TEST_F(ValueModel, FromTypeConstructorsMakeTheValue) {
    VariantStorage s{};
    // The native bool is a single byte holding 0 or 1; another value is reported as a violation.
    uint8_t t = 1;
    I.get_variant_from_type_constructor(te::TYPE_BOOL)(&s, &t);
    EXPECT_EQ(te::snapshot_of(&s), Value::boolean(true).snapshot());
    I.variant_destroy(&s);

    // The storage is reused, and destroying its last value left poison bytes in it. Without this
    // reset the next constructor would report a destination that is not zero-filled.
    std::memset(&s, 0, sizeof s);
    int64_t n = std::numeric_limits<int64_t>::min();
    I.get_variant_from_type_constructor(te::TYPE_INT)(&s, &n);
    EXPECT_EQ(te::snapshot_of(&s), Value::integer(n).snapshot());
    I.variant_destroy(&s);

    std::memset(&s, 0, sizeof s);
    double d = -0.0;
    I.get_variant_from_type_constructor(te::TYPE_FLOAT)(&s, &d);
    EXPECT_EQ(te::snapshot_of(&s), Value::real(-0.0).snapshot());
    // The two zeros compare equal as doubles, so this inequality shows that snapshots keep the
    // sign and that the constructor did not lose it.
    EXPECT_NE(te::snapshot_of(&s), Value::real(0.0).snapshot());
    I.variant_destroy(&s);

    // The String value holds its own copy: the native String may go first.
    std::memset(&s, 0, sizeof s);
    te::StringStorage text{};
    I.string_new_with_utf8_chars(&text, "w400");
    I.get_variant_from_type_constructor(te::TYPE_STRING)(&s, &text);
    // Destroying the native String before the snapshot is the point of this step: a Variant that
    // merely referred to it would now read dead storage.
    I.variant_get_ptr_destructor(te::TYPE_STRING)(&text);
    EXPECT_EQ(te::snapshot_of(&s), Value::string("w400").snapshot());
    I.variant_destroy(&s);
}

TEST_F(ValueModel, GettersAnswerNullForTypesNotModelled) {
    // A null getter result means that no function exists for the type, so a caller has to test it
    // before calling.
    for (int32_t type : {te::TYPE_NIL, te::TYPE_VECTOR2, te::TYPE_DICTIONARY, te::TYPE_OBJECT}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(I.get_variant_from_type_constructor(type), nullptr);
    }
    // The two directions differ: bool, float and String can be turned into a Variant, but only the
    // integer has a converter back.
    for (int32_t type : {te::TYPE_BOOL, te::TYPE_FLOAT, te::TYPE_STRING}) {
        EXPECT_EQ(I.get_variant_to_type_constructor(type), nullptr);
    }
    // Pointer destructors are for the native string kinds. The integer needs none, and the
    // dictionary is not offered as a native value.
    for (int32_t type : {te::TYPE_NIL, te::TYPE_INT, te::TYPE_DICTIONARY}) {
        EXPECT_EQ(I.variant_get_ptr_destructor(type), nullptr);
    }
    EXPECT_NE(I.get_variant_to_type_constructor(te::TYPE_INT), nullptr);
}

TEST_F(ValueModel, ToTypeConverterWritesTheInteger) {
    const Value v = Value::integer(-42);
    int64_t out = 0;
    I.get_variant_to_type_constructor(te::TYPE_INT)(&out, v.ptr());
    EXPECT_EQ(out, -42);
}

TEST_F(ValueModel, StringsCountCodePoints) {
    struct Case {
        const char* utf8;
        std::size_t code_points;
    };
    std::vector<Case> cases;
    const auto row = [&cases](const char* utf8, std::size_t code_points) {
        cases.push_back(Case{utf8, code_points});
    };
    row("", 0);
    row("sub_gun", 7);
    // Six bytes but five characters, because C3 A9 is one two-byte sequence. A count of bytes
    // would give 6.
    row("h\xC3\xA9llo", 5);
    row("\xE6\x97\xA5\xE6\x9C\xAC", 2);
    // One four-byte sequence and an exclamation mark make 2 code points. Counting bytes would give
    // 5 and counting UTF-16 units would give 3.
    row("\xF0\x9F\x9A\x80!", 2);
    row("a\xE2\x80\x94z", 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        te::StringStorage s{};
        I.string_new_with_utf8_chars(&s, c.utf8);
        EXPECT_EQ(te::native_string_text(&s), c.utf8);
        EXPECT_EQ(te::native_string_code_points(&s), c.code_points);
        VariantStorage v{};
        I.get_variant_from_type_constructor(te::TYPE_STRING)(&v, &s);
        // The native String goes first again, so the text read on the next line has to come from
        // the Variant's own copy.
        I.variant_get_ptr_destructor(te::TYPE_STRING)(&s);
        EXPECT_EQ(te::snapshot_of(&v).s, c.utf8);
        I.variant_destroy(&v);
        // The same text through a test-side holder, which must count in the same way as the native
        // String above.
        const Value held = Value::string(c.utf8);
        EXPECT_EQ(held.code_points(), c.code_points);
    }
}

// ---------------------------------------------------------------------------------------------
// Snapshots and test-side values
// ---------------------------------------------------------------------------------------------

TEST_F(ValueModel, SnapshotsCompareStructureTypesAndOrder) {
    struct Case {
        const char* what;
        MakeValue a, b;
        bool same;
    };
    std::vector<Case> cases;
    const auto row = [&cases](const char* what, MakeValue a, MakeValue b, bool same) {
        cases.push_back(Case{what, std::move(a), std::move(b), same});
    };
    row(
        "same nested content",
        [] {
            return Value::dictionary({
                {"a", Value::array({Value::real(1.0)})}
            });
        },
        [] {
            return Value::dictionary({
                {"a", Value::array({Value::real(1.0)})}
            });
        },
        true);
    // Snapshots record the order of the keys, so these two differ although the engine's own
    // equality calls them equal. A test that compares snapshots therefore also checks insertion
    // order.
    row(
        "key order differs",
        [] {
            return Value::dictionary({
                {"a", Value::nil()},
                {"b", Value::nil()}
            });
        },
        [] {
            return Value::dictionary({
                {"b", Value::nil()},
                {"a", Value::nil()}
            });
        },
        false);
    row(
        "int vs float", [] { return Value::integer(1); }, [] { return Value::real(1.0); }, false);
    // The sign of zero is part of a snapshot, which catches a conversion that drops it even where
    // a numeric comparison would pass.
    row(
        "0.0 vs -0.0", [] { return Value::real(0.0); }, [] { return Value::real(-0.0); }, false);
    row(
        "String vs StringName", [] { return Value::string("a"); },
        [] { return Value::string_name("a"); }, false);
    row(
        "key type differs",
        [] {
            return Value::dictionary({
                {"1", Value::nil()}
            });
        },
        [] {
            return Value::dictionary_of({
                {Value::integer(1), Value::nil()}
            });
        },
        false);
    row(
        "nested element differs", [] { return Value::array({Value::array({Value::integer(1)})}); },
        [] { return Value::array({Value::array({Value::integer(2)})}); }, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The holders are temporaries that end with this statement, so a row leaves no engine
        // value behind.
        EXPECT_EQ(c.a().snapshot() == c.b().snapshot(), c.same);
    }
}

TEST_F(ValueModel, HoldersReleaseTheirValuesAndCopiesShare) {
    {
        const Value dict = Value::dictionary({
            {"a", Value::array()}
        });
        // Copying a holder makes a second Variant that refers to the same dictionary, which is why
        // the key set through copy appears in dict.
        Value copy = dict;
        copy.set("b", Value::integer(1));
        EXPECT_EQ(dict.size(), 2);
        Value moved = std::move(copy);
        EXPECT_EQ(moved.ptr() != nullptr, true);
        // The two are dict and moved. Moving handed over the storage of copy instead of making a
        // third Variant, and the array inside the dictionary is content, not a live Variant of its
        // own.
        EXPECT_EQ(te::live_variants(), 2u);
    }
    EXPECT_EQ(te::live_variants(), 0u);
    {
        const Value object = Value::object();
        EXPECT_EQ(te::live_objects(), 1u);
        // Both holders refer to one object. It is freed only when the last of them goes, so the
        // count drops from 1 to 0 at the closing brace.
        const Value second = object;
        EXPECT_EQ(second.object_ptr(), object.object_ptr());
    }
    EXPECT_EQ(te::live_objects(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Call log
// ---------------------------------------------------------------------------------------------

TEST_F(ValueModel, CallLogRecordsFunctionsMethodsAndTypes) {
    const Value dict = Value::dictionary();
    EXPECT_TRUE(te::call_log().empty()); // test-side values are not logged
    call(dict, "size");
    // Marks the current end of the log. Counts that are given the mark ignore the earlier "size"
    // call, while counts without it still see the whole log.
    const std::size_t mark = te::log_mark();
    VariantStorage s{};
    int64_t n = 1;
    // Leaves two entries: one for fetching the constructor and one for running it. Both carry the
    // integer type, so each is counted separately below.
    I.get_variant_from_type_constructor(te::TYPE_INT)(&s, &n);
    // The dictionary serves as its own lookup key. Only the log entry matters here, so the outcome
    // is not examined.
    call(dict, "get", {&dict});
    I.variant_destroy(&s);
    EXPECT_EQ(te::count_method_calls("size"), 1u);
    EXPECT_EQ(te::count_method_calls("size", mark), 0u);
    EXPECT_EQ(te::count_method_calls("get", mark), 1u);
    EXPECT_EQ(te::count_calls("variant_call"), 2u);
    EXPECT_EQ(te::count_typed_calls("get_variant_from_type_constructor", te::TYPE_INT), 1u);
    EXPECT_EQ(te::count_typed_calls("variant_from_type", te::TYPE_INT), 1u);
    // The result holder of the get call was already released, and the method name was created and
    // destroyed as well, yet neither appears here: work done by test-side helpers is not logged.
    // The one variant_destroy is the direct call above.
    EXPECT_EQ(te::call_sequence(mark),
              (std::vector<std::string>{"get_variant_from_type_constructor", "variant_from_type",
                                        "variant_call", "variant_destroy"}));
    te::clear_call_log();
    EXPECT_TRUE(te::call_log().empty());
}

// ---------------------------------------------------------------------------------------------
// Strictness: the engine catches what would break the real one
// ---------------------------------------------------------------------------------------------

struct Fault {
    // Used as the trace label, so a failing entry can be found within its table.
    const char* what;
    std::function<void()> commit; // commits the fault and cleans up after itself
    const char* message;          // part of the violation expected
};

// Runs each fault on its own: old violations are cleared, the fault is committed and its message
// is searched for. At least one match is enough, because one mistake may be reported more than
// once. The violations are then cleared so that they do not count against the test itself. The
// final check requires that the fault left no live value, so one entry cannot influence the next.
void expect_faults_caught(const std::vector<Fault>& faults) {
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        te::clear_violations();
        f.commit();
        EXPECT_GE(te::count_violations(f.message), 1u)
            << "violations: " << ::testing::PrintToString(te::violations());
        te::clear_violations();
        EXPECT_EQ(te::live_variants() + te::live_strings() + te::live_string_names(), 0u)
            << ::testing::PrintToString(te::live_report());
    }
}

TEST_F(Strictness, DestroyedStorageIsPoisoned) {
    VariantStorage v{};
    I.variant_new_nil(&v);
    I.variant_destroy(&v);
    // The whole storage is overwritten, not just the part in use, so a later read sees an obvious
    // pattern and cannot mistake the remains for a valid value.
    EXPECT_TRUE(all_bytes(&v, sizeof v, 0xDD));
    te::StringStorage s{};
    I.string_name_new_with_utf8_chars(&s, "get");
    I.variant_get_ptr_destructor(te::TYPE_STRING_NAME)(&s);
    EXPECT_TRUE(all_bytes(&s, sizeof s, 0xDD));
}

TEST_F(Strictness, CatchesConstructionIntoStorageNotZeroFilled) {
    // Fills the storage with a non-zero byte. The storage in the faults is declared without
    // braces, as this pattern replaces its content anyway.
    const auto dirty = [](void* p, std::size_t n) { std::memset(p, 0x01, n); };
    std::vector<Fault> faults = {
        {"variant_new_nil",
         [&] {
             VariantStorage v;
             dirty(&v, sizeof v);
             I.variant_new_nil(&v);
             I.variant_destroy(&v);
         }, "variant_new_nil: destination Variant storage"                   },
        {"variant_new_nil over a destroyed value",
         [] {
             VariantStorage v{};
             I.variant_new_nil(&v);
             I.variant_destroy(&v);
             // Shows why reused storage must be zeroed again: the destroyed value left 0xDD in
             // every byte, and the report names the first of them.
             I.variant_new_nil(&v);
             I.variant_destroy(&v);
         }, "is not zero-filled (byte 0 is 0xDD)"                            },
        {"variant_new_copy",
         [&] {
             const Value source = Value::integer(3);
             VariantStorage v{};
             // One stray byte at offset 63 is enough, so the check cannot be limited to the bytes
             // at the start.
             v.bytes[63] = 1;
             I.variant_new_copy(&v, source.ptr());
             I.variant_destroy(&v);
         }, "variant_new_copy: destination Variant storage"                  },
        {"string_new_with_utf8_chars",
         [&] {
             te::StringStorage s;
             dirty(&s, sizeof s);
             I.string_new_with_utf8_chars(&s, "x");
             I.variant_get_ptr_destructor(te::TYPE_STRING)(&s);
         }, "string_new_with_utf8_chars: destination String storage"         },
        {"string_name_new_with_utf8_chars (last byte)",
         [] {
             te::StringStorage s{};
             s.bytes[31] = 0x80;
             I.string_name_new_with_utf8_chars(&s, "x");
             I.variant_get_ptr_destructor(te::TYPE_STRING_NAME)(&s);
         }, "string_name_new_with_utf8_chars: destination StringName storage"},
    };
    // One fault per type, all expecting the common start of the message, since the type name after
    // the parenthesis differs. The lambda captures type by value because it runs after the loop
    // has ended.
    for (int32_t type : {te::TYPE_BOOL, te::TYPE_INT, te::TYPE_FLOAT, te::TYPE_STRING}) {
        faults.push_back({"from-type constructor",
                          [type, dirty] {
                              te::NativeString text("t");
                              alignas(8) unsigned char native[8] = {};
                              // The STRING constructor reads a live native String, while the
                              // others read a plain value from these eight zero bytes. The source
                              // is thus correct for each type, and only the destination is at
                              // fault.
                              void* source = type == te::TYPE_STRING ? text.ptr() : native;
                              VariantStorage v;
                              dirty(&v, sizeof v);
                              I.get_variant_from_type_constructor(type)(&v, source);
                              I.variant_destroy(&v);
                          },
                          "variant_from_type("});
    }
    expect_faults_caught(faults);
}

TEST_F(Strictness, CatchesConstructionOverALiveValue) {
    const std::vector<Fault> faults = {
        {"variant_new_nil twice",
         [] {
             VariantStorage v{};
             I.variant_new_nil(&v);
             // The second construction over the first is the fault. A single destroy afterwards
             // still has to leave no live value, so the engine keeps just one entry for the
             // address.
             I.variant_new_nil(&v);
             I.variant_destroy(&v);
         }, "still holds a live Variant"                    },
        {"variant_call into a live value",
         [] {
             const Value dict = Value::dictionary();
             te::NativeString size("size", true);
             VariantStorage v{};
             I.variant_new_nil(&v);
             CallError e{};
             // The receiver, the name and the empty argument list are all correct here; only the
             // destination already holds a nil. The next three entries repeat this for the other
             // functions that write a result.
             I.variant_call(dict.ptr(), size.ptr(), nullptr, 0, &v, &e);
             I.variant_destroy(&v);
         }, "variant_call: destination Variant storage"     },
        {"variant_construct into a live value",
         [] {
             VariantStorage v{};
             I.variant_new_nil(&v);
             I.variant_construct(te::TYPE_ARRAY, &v, nullptr, 0, nullptr);
             I.variant_destroy(&v);
         }, "variant_construct: destination Variant storage"},
        {"variant_get into a live value",
         [] {
             const Value arr = Value::array({Value::integer(1)});
             const Value key = Value::integer(0);
             VariantStorage v{};
             I.variant_new_nil(&v);
             uint8_t valid = 0;
             I.variant_get(arr.ptr(), key.ptr(), &v, &valid);
             I.variant_destroy(&v);
         }, "variant_get: destination Variant storage"      },
        {"variant_evaluate into a live value",
         [] {
             const Value a = Value::integer(0);
             VariantStorage v{};
             I.variant_new_nil(&v);
             uint8_t valid = 0;
             I.variant_evaluate(te::OP_EQUAL, a.ptr(), a.ptr(), &v, &valid);
             I.variant_destroy(&v);
         }, "variant_evaluate: destination Variant storage" },
        {"string over a live string",
         [] {
             te::StringStorage s{};
             I.string_new_with_utf8_chars(&s, "a");
             I.string_new_with_utf8_chars(&s, "b");
             I.variant_get_ptr_destructor(te::TYPE_STRING)(&s);
         }, "still holds a live String"                     },
        {"value overlapping a live value",
         [] {
             alignas(16) unsigned char block[2 * te::VARIANT_SIZE] = {};
             I.variant_new_nil(block);
             // Starts 32 bytes into the first value, so the two ranges overlap although their
             // addresses differ. Only this second value is destroyed, and the live count must
             // still end at zero, so the overlapped first value no longer counts as live.
             I.variant_new_nil(block + 32);
             I.variant_destroy(block + 32);
         }, "overlaps the live Variant"                     },
        {"misaligned storage",
         [] {
             alignas(16) unsigned char block[te::VARIANT_SIZE + 8] = {};
             // The block is 16-byte aligned, so adding 4 gives an address that is not a multiple
             // of 8. The spare 8 bytes in the block keep the shifted value inside it.
             I.variant_new_nil(block + 4);
             I.variant_destroy(block + 4);
         }, "is not 8-byte aligned"                         },
    };
    expect_faults_caught(faults);
}

TEST_F(Strictness, CatchesDoubleDestroyAndDestroyAsTheWrongKind) {
    const std::vector<Fault> faults = {
        {"variant destroyed twice",
         [] {
             VariantStorage v{};
             I.variant_new_nil(&v);
             I.variant_destroy(&v);
             I.variant_destroy(&v);
         }, "variant_destroy: Variant at"      },
        {"variant never made",
         [] {
             VariantStorage v{};
             // Zeroed storage is a proper destination but not a value, so destroying it is
             // reported just like a second destroy.
             I.variant_destroy(&v);
         }, "is not alive"                     },
        {"String destroyed twice",
         [] {
             te::StringStorage s{};
             I.string_new_with_utf8_chars(&s, "");
             I.variant_get_ptr_destructor(te::TYPE_STRING)(&s);
             I.variant_get_ptr_destructor(te::TYPE_STRING)(&s);
         }, "ptr_destructor(STRING): String at"},
        {"String destroyed as a Variant",
         [] {
             te::StringStorage s{};
             I.string_new_with_utf8_chars(&s, "");
             // Destruction by the wrong function is the fault. The matching destructor runs last,
             // so the String is gone in the end whatever the first call did.
             I.variant_destroy(&s);
             I.variant_get_ptr_destructor(te::TYPE_STRING)(&s);
         }, "destroys the live String"         },
        {"Variant destroyed as a String",
         [] {
             VariantStorage v{};
             I.variant_new_nil(&v);
             I.variant_get_ptr_destructor(te::TYPE_STRING)(&v);
             I.variant_destroy(&v);
         }, "destroys the live Variant"        },
        {"StringName destroyed as a String",
         [] {
             te::StringStorage s{};
             I.string_name_new_with_utf8_chars(&s, "get");
             // Both kinds use the same storage type, so the compiler cannot catch this mix-up.
             // Only the engine's record of what lives at the address tells them apart.
             I.variant_get_ptr_destructor(te::TYPE_STRING)(&s);
             I.variant_get_ptr_destructor(te::TYPE_STRING_NAME)(&s);
         }, "destroys the live StringName at"  },
    };
    expect_faults_caught(faults);
}

TEST_F(Strictness, CatchesUseOfDeadValues) {
    // Storage that held a value once and was destroyed.
    struct Dead {
        // Made and destroyed in the constructor, so p() returns valid memory whose value has
        // ended. The faults can read it without touching freed memory.
        VariantStorage v{};
        Dead() {
            I.variant_new_nil(&v);
            I.variant_destroy(&v);
        }
        void* p() { return &v; }
    };
    // The flag picks the kind. The StringName case uses "size", a method that arrays really have,
    // so the dead storage is the only thing wrong with the name.
    struct DeadName {
        te::StringStorage s{};
        explicit DeadName(bool name) {
            if (name) {
                I.string_name_new_with_utf8_chars(&s, "size");
                I.variant_get_ptr_destructor(te::TYPE_STRING_NAME)(&s);
            } else {
                I.string_new_with_utf8_chars(&s, "text");
                I.variant_get_ptr_destructor(te::TYPE_STRING)(&s);
            }
        }
        void* p() { return &s; }
    };
    const std::vector<Fault> faults = {
        {"copy source",
         [] {
             Dead dead;
             VariantStorage v{};
             // The table follows one pattern: a single operand is dead and the rest is correct, so
             // the expected message can name the role of the dead operand.
             I.variant_new_copy(&v, dead.p());
             I.variant_destroy(&v);
         }, "variant_new_copy: source"                     },
        {"get_type",
         [] {
             Dead dead;
             I.variant_get_type(dead.p());
         }, "variant_get_type: value"                      },
        {"booleanize",
         [] {
             Dead dead;
             I.variant_booleanize(dead.p());
         }, "variant_booleanize: value"                    },
        {"self of a call",
         [] {
             Dead dead;
             te::NativeString size("size", true);
             VariantStorage v{};
             CallError e{};
             I.variant_call(dead.p(), size.ptr(), nullptr, 0, &v, &e);
             I.variant_destroy(&v);
         }, "variant_call: self"                           },
        {"argument of a call",
         [] {
             Dead dead;
             const Value arr = Value::array();
             te::NativeString append("append", true);
             // The dead value is an argument, not the receiver, and the report must give its
             // position, 0.
             const void* args[] = {dead.p()};
             VariantStorage v{};
             CallError e{};
             I.variant_call(arr.ptr(), append.ptr(), args, 1, &v, &e);
             I.variant_destroy(&v);
         }, "variant_call: argument 0"                     },
        {"method name",
         [] {
             DeadName name(true);
             const Value arr = Value::array();
             VariantStorage v{};
             CallError e{};
             I.variant_call(arr.ptr(), name.p(), nullptr, 0, &v, &e);
             I.variant_destroy(&v);
         }, "variant_call: method name"                    },
        {"key of a read",
         [] {
             Dead dead;
             const Value dict = Value::dictionary();
             VariantStorage v{};
             uint8_t valid = 0;
             I.variant_get(dict.ptr(), dead.p(), &v, &valid);
             I.variant_destroy(&v);
         }, "variant_get: key"                             },
        {"self of a write",
         [] {
             Dead dead;
             const Value key = Value::string("k");
             uint8_t valid = 0;
             I.variant_set(dead.p(), key.ptr(), key.ptr(), &valid);
         }, "variant_set: self"                            },
        {"value of a write",
         [] {
             Dead dead;
             const Value dict = Value::dictionary();
             const Value key = Value::string("k");
             uint8_t valid = 0;
             I.variant_set(dict.ptr(), key.ptr(), dead.p(), &valid);
         }, "variant_set: value"                           },
        {"operand of an evaluation",
         [] {
             Dead dead;
             const Value one = Value::integer(1);
             VariantStorage v{};
             uint8_t valid = 0;
             // The left operand is live, so the message has to single out the right one.
             I.variant_evaluate(te::OP_EQUAL, one.ptr(), dead.p(), &v, &valid);
             I.variant_destroy(&v);
         }, "variant_evaluate: right operand"              },
        {"String of the STRING constructor",
         [] {
             DeadName text(false);
             VariantStorage v{};
             I.get_variant_from_type_constructor(te::TYPE_STRING)(&v, text.p());
             I.variant_destroy(&v);
         }, "variant_from_type(STRING): source String"     },
        {"StringName given to the STRING constructor",
         [] {
             te::NativeString name("n", true);
             VariantStorage v{};
             // The source is alive but of the other string kind, which needs its own message: the
             // complaint is about the kind, not about a dead value.
             I.get_variant_from_type_constructor(te::TYPE_STRING)(&v, name.ptr());
             I.variant_destroy(&v);
         }, "is a live StringName, not a String"           },
        {"value of the INT converter",
         [] {
             Dead dead;
             int64_t out = 0;
             I.get_variant_to_type_constructor(te::TYPE_INT)(&out, dead.p());
         }, "variant_to_type(INT): value"                  },
        {"class name of an object construction",
         [] {
             DeadName name(true);
             I.classdb_construct_object2(name.p());
         }, "classdb_construct_object2: class name"        },
        {"class name of a registration",
         [] {
             DeadName name(true);
             te::NativeString parent("RefCounted", true);
             alignas(8) unsigned char record[te::CLASS_RECORD_SIZE] = {};
             I.classdb_register_extension_class4(te::library_token(), name.p(), parent.ptr(),
                                                 record);
         }, "classdb_register_extension_class4: class name"},
        {"a String storage used as a Variant",
         [] {
             te::NativeString text("t");
             // Text storage is passed where a Variant is expected. The String is alive, so the
             // report names both the kind found and the kind required.
             I.variant_get_type(text.ptr());
         }, "is a live String, not a Variant"              },
    };
    expect_faults_caught(faults);
}

TEST_F(Strictness, CatchesMisuseOfNativeValues) {
    const std::vector<Fault> faults = {
        {"bool constructor given 2",
         [] {
             VariantStorage v{};
             uint8_t two = 2;
             I.get_variant_from_type_constructor(te::TYPE_BOOL)(&v, &two);
             I.variant_destroy(&v);
         }, "not 0 or 1"                         },
        {"INT converter on a String",
         [] {
             const Value s = Value::string("1");
             // Starts at 5 so that the check for 0 means something: on a value of the wrong type
             // the converter must write zero and not leave the old number in place.
             int64_t out = 5;
             I.get_variant_to_type_constructor(te::TYPE_INT)(&out, s.ptr());
             EXPECT_EQ(out, 0);
         }, "applied to a String value"          },
        {"overwritten live storage",
         [] {
             VariantStorage v{};
             I.variant_new_nil(&v);
             // Wipes what the engine wrote into the storage while its registry still lists the
             // value as live. The read that follows has to notice the mismatch.
             std::memset(&v, 0, sizeof v);
             I.variant_get_type(&v);
             // The damaged value cannot be destroyed in the normal way, so the engine is told to
             // drop its entry. Otherwise the live count checked after the fault would not be zero.
             te::forget_live_values();
         }, "was overwritten"                    },
        {"null validity byte",
         [] {
             const Value a = Value::integer(1);
             VariantStorage v{};
             // The operands and the destination are correct; only the place for the validity byte
             // is missing. The next entry does the same with the call-error record.
             I.variant_evaluate(te::OP_EQUAL, a.ptr(), a.ptr(), &v, nullptr);
             I.variant_destroy(&v);
         }, "validity byte pointer is null"      },
        {"null call-error record",
         [] {
             const Value a = Value::array();
             te::NativeString size("size", true);
             VariantStorage v{};
             I.variant_call(a.ptr(), size.ptr(), nullptr, 0, &v, nullptr);
             I.variant_destroy(&v);
         }, "call-error record is a null pointer"},
    };
    expect_faults_caught(faults);
}

// The failures a statement reports, captured instead of failing this test.
std::vector<std::string> failures_of(const std::function<void()>& statement) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // Runs while the reporter is in scope, so failures raised on this thread go into results.
        // Leaving the block restores normal reporting before the messages are read.
        statement();
    }
    std::vector<std::string> messages;
    for (int k = 0; k < results.size(); ++k) {
        messages.push_back(results.GetTestPartResult(k).message());
    }
    return messages;
}

// Looks for a plain substring in each message; an empty list gives false.
bool any_contains(const std::vector<std::string>& messages, const std::string& text) {
    for (const auto& m : messages) {
        if (m.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(Strictness, FixtureFailsTheTestOnLeaks) {
    // None of these three values is destroyed, on purpose, as the leak report needs something to
    // find.
    VariantStorage v{};
    I.variant_new_nil(&v);
    te::StringStorage s{};
    I.string_new_with_utf8_chars(&s, "kept");
    te::StringStorage n{};
    I.string_name_new_with_utf8_chars(&n, "kept");
    const Value object = Value::object();
    // Two Variants: v and the one inside the object holder. The object it refers to is counted
    // separately.
    EXPECT_EQ(te::live_variants(), 2u);
    EXPECT_EQ(te::live_strings(), 1u);
    EXPECT_EQ(te::live_string_names(), 1u);
    EXPECT_EQ(te::live_objects(), 1u);
    const auto failures = failures_of([] { te::expect_clean_engine(); });
    // One failure per leaked item: two Variants, one String, one StringName and one object make 5.
    EXPECT_EQ(failures.size(), 5u) << ::testing::PrintToString(failures);
    EXPECT_TRUE(any_contains(failures, "leak): Variant at"));
    EXPECT_TRUE(any_contains(failures, "made by variant_new_nil"));
    EXPECT_TRUE(any_contains(failures, "String at"));
    EXPECT_TRUE(any_contains(failures, "= &\"kept\", made by string_name_new_with_utf8_chars"));
    EXPECT_TRUE(any_contains(failures, "object "));
    // Reporting also removes what it found, so a leak is not reported a second time. The holder
    // named object is still in scope here, but the engine no longer counts its Variant or its
    // object.
    EXPECT_EQ(te::live_variants() + te::live_strings() + te::live_string_names(), 0u);
    EXPECT_EQ(te::live_objects(), 0u);
}

TEST_F(Strictness, FixtureFailsTheTestOnViolations) {
    VariantStorage v{};
    // The storage was never constructed, so both this destroy and the read after it are
    // violations. Neither creates a value, which keeps leak reports out of the count of failures.
    I.variant_destroy(&v);
    I.variant_get_type(&v);
    const auto failures = failures_of([] { te::expect_clean_engine(); });
    // Exactly one failure per violation. The test stops on another count, and the captured
    // messages are printed to show what was reported.
    ASSERT_EQ(failures.size(), 2u) << ::testing::PrintToString(failures);
    EXPECT_TRUE(any_contains(failures, "engine violation: variant_destroy"));
    EXPECT_TRUE(any_contains(failures, "engine violation: variant_get_type"));
    // The check has used up the violations it reported, so these deliberate ones are gone from the
    // engine's list by the end of the test.
    EXPECT_TRUE(te::violations().empty());
}

} // namespace
