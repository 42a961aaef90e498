// The value operations and the three value helpers, called directly against the test engine.
#include "korvel/values.h"
#include "korvel_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using ValuesTest = EnteredKorvelTest;

// The returned pointer is the value's own storage, so the te::Value must outlive its use. The cast
// also drops the const of the parameter: writing through the pointer would change the value
// itself.
VariantStorage* storage_of(const te::Value& value) {
    return static_cast<VariantStorage*>(value.ptr());
}

// Storage korvel writes a result into, deliberately dirty: the helpers zero-fill it themselves.
struct Result {
    // Must be filled by one making operation before the Result leaves scope, since the destructor
    // destroys it unconditionally. Keep a Result where it was declared: a member-wise copy would
    // hold the same bytes, and both destructors would destroy them.
    VariantStorage storage;
    Result() { std::memset(storage.bytes, 0xCC, sizeof storage.bytes); }
    te::Snapshot snapshot() const { return te::snapshot_of(&storage); }
    int32_t type() const { return te::iface().variant_get_type(&storage); }
    ~Result() { te::iface().variant_destroy(&storage); }
};

// Each input is chosen to expose a lossy path. The text has 7 characters but 17 UTF-8 bytes. The
// integer is -(2^53 + 1), which a double cannot hold, so a detour through floating point would
// change it. The real number lies so close to 1.8662 that rounding to a few decimals would merge
// the two.
TEST_F(ValuesTest, MakingOperationsGiveValuesOfTheRightTypeAndContent) {
    Result string_value, bool_value, int_value, float_value, dictionary, nil, copy;
    make_string_value(&string_value.storage, "45式攻坚主炮");
    make_bool_value(&bool_value.storage, 1);
    make_int_value(&int_value.storage, -9007199254740993);
    make_float_value(&float_value.storage, 1.8661999999999999);
    make_empty_dictionary(&dictionary.storage);
    make_nil_value(&nil.storage);
    copy_value(&copy.storage, &string_value.storage);

    EXPECT_EQ(string_value.snapshot(), te::Value::string("45式攻坚主炮").snapshot());
    {
        te::Value view = view_of(&string_value.storage);
        // Counts characters, not bytes: two ASCII digits and five three-byte characters make 7.
        // Text decoded one byte at a time would give 17.
        EXPECT_EQ(view.code_points(), 7u);
    }
    EXPECT_EQ(bool_value.snapshot(), te::Value::boolean(true).snapshot());
    EXPECT_EQ(int_value.snapshot(), te::Value::integer(-9007199254740993).snapshot());
    EXPECT_EQ(float_value.snapshot(), te::Value::real(1.8661999999999999).snapshot());
    // Guards the comparison above: it would prove nothing if snapshots treated nearby doubles as
    // equal.
    EXPECT_NE(float_value.snapshot(), te::Value::real(1.8662).snapshot());
    EXPECT_EQ(dictionary.snapshot(), te::Value::dictionary().snapshot());
    EXPECT_EQ(nil.type(), te::TYPE_NIL);
    EXPECT_EQ(copy.snapshot(), string_value.snapshot());
    // The scratch String of make_string_value is released again.
    EXPECT_EQ(te::live_strings(), 0u);
}

TEST_F(ValuesTest, SetStringKeyInsertsInOrderAndReplacesInPlace) {
    Result dictionary;
    make_empty_dictionary(&dictionary.storage);
    te::Value one = te::Value::integer(1), two = te::Value::integer(2),
              three = te::Value::integer(3);
    // Writes b=1, a=2, b=3. The third call finds "b" already there, so two entries remain and "b"
    // keeps its first place with the new value.
    set_string_key(&dictionary.storage, "b", storage_of(one));
    set_string_key(&dictionary.storage, "a", storage_of(two));
    set_string_key(&dictionary.storage, "b", storage_of(three));

    EXPECT_EQ(dictionary.snapshot(),
              te::Value::dictionary({
                                        {"b", te::Value::integer(3)},
                                        {"a", te::Value::integer(2)}
    })
                  .snapshot());
    te::Value view = view_of(&dictionary.storage);
    // Keys have to be Strings, because a lookup by String does not find a StringName key of the
    // same text.
    EXPECT_EQ(view.key_types(), (std::vector<int32_t>{te::TYPE_STRING, te::TYPE_STRING}));
}

struct NonDictionaryCase {
    const char* name;
    // A function instead of a ready value: googletest evaluates the parameter list when it
    // registers the tests, before any fixture is set up, while the value is made inside the test
    // body.
    te::Value (*make)();
};

class DictGetOrDefaultNonDictionary : public ValuesTest,
                                      public ::testing::WithParamInterface<NonDictionaryCase> {};

// The fallback is an Array so that two things can be checked: equal content, and the same
// underlying container. Content alone would also match a deep copy.
TEST_P(DictGetOrDefaultNonDictionary, GivesACopyOfTheDefaultWithoutCallingGet) {
    te::Value source = GetParam().make();
    te::Value fallback = te::Value::array({te::Value::integer(7)});
    const te::Snapshot source_before = source.snapshot();
    Result result;
    dict_get_or_default(&result.storage, storage_of(source), "weapon_slots", storage_of(fallback));

    EXPECT_EQ(result.snapshot(), fallback.snapshot());
    // The type has to be checked before the lookup, so "get" is not called on a value that is no
    // Dictionary.
    EXPECT_EQ(te::count_method_calls("get"), 0u);
    EXPECT_EQ(source.snapshot(), source_before);
    // A second handle on the default's Array, which the caller still owns.
    te::Value handle = view_of(&result.storage);
    EXPECT_EQ(handle.container_identity(), fallback.container_identity());
}

// Three of the cases carry the text of the requested key, as an element or as the whole string, so
// a match on content instead of type would show up.
INSTANTIATE_TEST_SUITE_P(
    Values, DictGetOrDefaultNonDictionary,
    ::testing::Values(
        NonDictionaryCase{"nil", [] { return te::Value::nil(); }},
        NonDictionaryCase{"array",
                          [] { return te::Value::array({te::Value::string("weapon_slots")}); }},
        NonDictionaryCase{"string", [] { return te::Value::string("weapon_slots"); }},
        NonDictionaryCase{"integer", [] { return te::Value::integer(27); }},
        NonDictionaryCase{"packed", [] { return te::Value::packed_string({"weapon_slots"}); }}),
    [](const ::testing::TestParamInfo<NonDictionaryCase>& param_info) {
        // Becomes the last part of the test's name, so each must be unique within the suite and
        // hold only letters, digits and underscores.
        return std::string(param_info.param.name);
    });

TEST_F(ValuesTest, DictGetOrDefaultReadsStringKeys) {
    te::Value record = te::Value::dictionary({
        {"present",    te::Value::string("stored")    },
        {"nil",        te::Value::nil()               },
        {"",           te::Value::integer(5)          },
        {"wrong_type", te::Value::packed_int32({1, 2})},
    });
    // A StringName key of the same text is a different key: it must not be found.
    record.set_key(te::Value::string_name("name_key"), te::Value::integer(9));
    const te::Snapshot before = record.snapshot();
    te::Value fallback = te::Value::string("fallback");

    struct Case {
        const char* key;
        te::Snapshot expected;
    };
    // A stored nil comes back as nil, not as the fallback, so a nil answer cannot stand for a
    // missing key. The "wrong_type" entry comes back as stored: the helper does not judge the type
    // of what it finds.
    const Case cases[] = {
        {"present",    te::Value::string("stored").snapshot()    },
        {"nil",        te::Value::nil().snapshot()               },
        {"",           te::Value::integer(5).snapshot()          },
        {"wrong_type", te::Value::packed_int32({1, 2}).snapshot()},
        {"absent",     fallback.snapshot()                       },
        {"name_key",   fallback.snapshot()                       },
    };
    for (const Case& c : cases) {
        Result result;
        dict_get_or_default(&result.storage, storage_of(record), c.key, storage_of(fallback));
        EXPECT_EQ(result.snapshot(), c.expected) << "key \"" << c.key << "\"";
    }
    // One "get" for each of the six keys, found or not, with no second lookup for a miss.
    EXPECT_EQ(te::count_method_calls("get"), std::size(cases));
    EXPECT_EQ(record.snapshot(), before);
    EXPECT_EQ(fallback.snapshot(), te::Value::string("fallback").snapshot());
}

TEST_F(ValuesTest, DictGetOrDefaultResultIsASeparateHandleFromTheDefault) {
    te::Value record = te::Value::dictionary();
    te::Value fallback = te::Value::dictionary({
        {"k", te::Value::integer(1)}
    });
    {
        // The inner scope destroys the result first. Had the helper copied the bytes without
        // taking its own reference, this would release the caller's Dictionary.
        Result result;
        dict_get_or_default(&result.storage, storage_of(record), "missing", storage_of(fallback));
    }
    // The result is gone; the caller's default is still alive and unchanged.
    EXPECT_TRUE(fallback.alive());
    EXPECT_EQ(fallback.snapshot(), te::Value::dictionary({
                                                             {"k", te::Value::integer(1)}
    })
                                       .snapshot());
}

TEST_F(ValuesTest, ArrayFromAnEmptyRunIsAnEmptyArrayWithoutAppend) {
    Result result;
    // With a count of 0 the null pointer must not be read, and the result still has to be an
    // Array, not nil.
    array_from_values(&result.storage, ValueRun{nullptr, 0});
    EXPECT_EQ(result.snapshot(), te::Value::array().snapshot());
    EXPECT_EQ(te::count_method_calls("append"), 0u);
}

TEST_F(ValuesTest, ArrayFromValuesCopiesTheRunInOrder) {
    // Plain storage without the Result wrapper, so the test itself has to destroy all three values
    // at the end.
    VariantStorage run[3];
    make_string_value(&run[0], "main_gun");
    make_string_value(&run[1], "sub_gun");
    make_string_value(&run[2], "se");
    // Drops the calls logged while the run was made, so the counts below cover array_from_values
    // alone.
    te::clear_call_log();
    {
        Result result;
        array_from_values(&result.storage, ValueRun{run, 3});
        EXPECT_EQ(result.snapshot(),
                  te::Value::array({te::Value::string("main_gun"), te::Value::string("sub_gun"),
                                    te::Value::string("se")})
                      .snapshot());
    }
    EXPECT_EQ(te::count_method_calls("append"), 3u);
    std::size_t append_names = 0;
    for (const te::LoggedCall& call : te::call_log()) {
        // The condition adds 1 for a matching call and 0 for others.
        append_names += call.function == "string_name_new_with_utf8_chars" && call.text == "append";
    }
    EXPECT_EQ(append_names, 3u) << "a StringName \"append\" is made for every element";
    // The run's values stay the caller's.
    EXPECT_EQ(te::snapshot_of(&run[1]), te::Value::string("sub_gun").snapshot());
    // Destroys each value once; the array held its own copies. The checks above are EXPECT, not
    // ASSERT, so a failed one still reaches this loop.
    for (VariantStorage& value : run) {
        destroy_value(&value);
    }
}

struct SizeCase {
    const char* name;
    te::Value (*make)();
    int64_t size;
    // Tells an empty container from a value that is no container: both give 0, but only the first
    // gets there by calling "size".
    bool calls_size;
};

class ContainerSizeTest : public ValuesTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ContainerSizeTest, CountsOnlyArraysAndDictionaries) {
    te::Value value = GetParam().make();
    EXPECT_EQ(container_size(storage_of(value)), GetParam().size);
    EXPECT_EQ(te::count_method_calls("size"), GetParam().calls_size ? 1u : 0u);
}

// The values are all nil, so the expected 5 counts entries whatever they hold.
te::Value five_keys() {
    return te::Value::dictionary({
        {"a", te::Value::nil()},
        {"b", te::Value::nil()},
        {"c", te::Value::nil()},
        {"d", te::Value::nil()},
        {"e", te::Value::nil()}
    });
}

// "string" and "packed" each have three elements of their own kind and still count as 0, since
// only Array and Dictionary are measured.
INSTANTIATE_TEST_SUITE_P(
    Values, ContainerSizeTest,
    ::testing::Values(
        SizeCase{"empty_array", [] { return te::Value::array(); }, 0, true},
        SizeCase{"empty_dictionary", [] { return te::Value::dictionary(); }, 0, true},
        SizeCase{"five_keys", five_keys, 5, true},
        SizeCase{
            "three_elements",
            [] {
                return te::Value::array({te::Value::nil(), te::Value::nil(), te::Value::nil()});
            },
            3, true},
        SizeCase{"nil", [] { return te::Value::nil(); }, 0, false},
        SizeCase{"string", [] { return te::Value::string("abc"); }, 0, false},
        SizeCase{"integer", [] { return te::Value::integer(4); }, 0, false},
        SizeCase{"packed",
                 [] {
                     return te::Value::packed_int32({1, 2, 3});
                 },
                 0, false}),
    [](const ::testing::TestParamInfo<SizeCase>& param_info) {
        return std::string(param_info.param.name);
    });

} // namespace
