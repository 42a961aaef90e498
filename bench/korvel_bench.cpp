// Benchmarks of korvel's methods, driven through the method call function as the engine drives
// them, against the test engine (tests/engine). Absolute times are mostly the test engine's own
// (it checks and logs every call); what tells about korvel is the ratio to the floor next to it
// and the number of engine calls a method makes, reported as counters:
//
//   engine_calls  interface calls korvel makes in one call of the method (from the call log)
//   method_calls  of those, engine methods called by name (variant_call)
//
// - GetCatalog vs CatalogDuplicateFloor: get_catalog from the cache against the test engine's own
//   duplicate(true) of the same catalog; korvel should add almost nothing to that deep copy.
// - FirstGetCatalog: deinitialize, initialize and the first get_catalog, which builds the catalog;
//   DeinitializeInitialize is the same cycle without the get_catalog, and GetCatalog the copy, so
//   that the build alone is FirstGetCatalog minus both.
// - Version: the bare cost of a method call through the call function and the engine's result.
// - ResolveSlotsTypical: five slot definitions, the slot state and three installed weapons.
//   ResolveSlotsLongEquips/N: the same vehicle with N - 3 records in storage (position -1) ahead of
//   the three installed ones, so that every open slot searches the whole list.
#include "engine/test_engine.h"
#include "korvel/engine_interface.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using te::Value;

constexpr std::size_t kLogLimit = 1 << 14;

// A fresh test engine with korvel entered, initialized at level 2 and one VehicleVisualNative
// object; released again at the end.
class Session {
  public:
    Session() {
        te::reset();
        if (extension_.call_entry() != 1) {
            std::abort();
        }
        extension_.initialize(te::LEVEL_SCENE);
        instance_ = extension_.create_instance("VehicleVisualNative");
        if (instance_.object == nullptr) {
            std::abort();
        }
    }
    ~Session() {
        extension_.free_instance(instance_);
        extension_.deinitialize(te::LEVEL_SCENE);
        te::reset();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Value call(const char* method, const std::vector<const Value*>& args = {}) {
        te::CallError error{};
        Value result = extension_.call(instance_, method, args, &error);
        if (error.error != te::CALL_OK) {
            std::abort();
        }
        return result;
    }

    void deinitialize() { extension_.deinitialize(te::LEVEL_SCENE); }
    void initialize() { extension_.initialize(te::LEVEL_SCENE); }

  private:
    te::Extension extension_{reinterpret_cast<te::EntryFn>(&vehicle_visual_library_init)};
    te::Instance instance_;
};

// The call log grows with every engine call; dropping it now and then keeps the memory flat.
void trim_call_log() {
    if (te::log_mark() > kLogLimit) {
        te::clear_call_log();
    }
}

// Engine calls made by `body`, as counters of `state`.
template <typename Body> void count_engine_calls(benchmark::State& state, Body body) {
    te::clear_call_log();
    const std::size_t mark = te::log_mark();
    body();
    state.counters["engine_calls"] = static_cast<double>(te::calls_since(mark).size());
    state.counters["method_calls"] = static_cast<double>(te::count_calls("variant_call", mark));
    te::clear_call_log();
}

void fail_on_violations(benchmark::State& state) {
    if (!te::violations().empty()) {
        state.SkipWithError(("engine violation: " + te::violations().front()).c_str());
    }
}

Value definition(bool open, const char* type) {
    return Value::dictionary({
        {"open", Value::boolean(open)},
        {"type", Value::string(type) }
    });
}

Value equip(int64_t position, const char* type, const std::string& id) {
    return Value::dictionary({
        {"equip_pos",     Value::integer(position)   },
        {"equip_type",    Value::string(type)        },
        {"equip_temp_id", Value::string(id)          },
        {"item_id",       Value::string("item_" + id)}
    });
}

// A vehicle record as the game holds one: five definitions, the slot state, and `stored` records
// in storage ahead of the three installed weapons.
Value vehicle_record(int64_t stored) {
    std::vector<Value> equips;
    for (int64_t k = 0; k < stored; ++k) {
        static const char* const types[] = {"main_gun", "sub_gun", "se"};
        equips.push_back(equip(-1, types[k % 3], "w" + std::to_string(500 + k)));
    }
    equips.push_back(equip(0, "main_gun", "w400"));
    equips.push_back(equip(1, "sub_gun", "w410"));
    equips.push_back(equip(3, "se", "w600"));
    return Value::dictionary({
        {"weapon_slots", Value::array({definition(true, "main_gun"), definition(true, "sub_gun"),
                                       definition(false, "se"), definition(true, "se"),
                                       definition(false, "sub_gun")})},
        {"slots_state",
         Value::dictionary(
             {{"weapon",
               Value::array({Value::boolean(true), Value::boolean(true), Value::boolean(false),
                             Value::boolean(true), Value::boolean(true)})},
              {"weapon_types", Value::array({Value::string("main_gun"), Value::string("sub_gun"),
                                             Value::string("se"), Value::string("se"),
                                             Value::string("sub_gun")})}})                   },
        {"equips",       Value::array(equips)                                                }
    });
}

Value defaults_record() {
    return Value::dictionary({
        {"weapon_slots", Value::array({definition(true, "main_gun"), definition(true, "sub_gun"),
                                       definition(true, "se")})}
    });
}

void GetCatalog(benchmark::State& state) {
    Session session;
    session.call("get_catalog"); // builds the cache
    count_engine_calls(state, [&] { session.call("get_catalog"); });
    for (auto _ : state) {
        Value catalog = session.call("get_catalog");
        benchmark::DoNotOptimize(catalog.ptr());
        trim_call_log();
    }
    fail_on_violations(state);
}

void CatalogDuplicateFloor(benchmark::State& state) {
    Session session;
    const Value catalog = session.call("get_catalog");
    for (auto _ : state) {
        Value copy = catalog.duplicate(true);
        benchmark::DoNotOptimize(copy.ptr());
        trim_call_log();
    }
    fail_on_violations(state);
}

void FirstGetCatalog(benchmark::State& state) {
    Session session;
    count_engine_calls(state, [&] {
        session.deinitialize();
        session.initialize();
        session.call("get_catalog");
    });
    for (auto _ : state) {
        session.deinitialize();
        session.initialize();
        Value catalog = session.call("get_catalog");
        benchmark::DoNotOptimize(catalog.ptr());
        trim_call_log();
    }
    fail_on_violations(state);
}

void DeinitializeInitialize(benchmark::State& state) {
    Session session;
    count_engine_calls(state, [&] {
        session.deinitialize();
        session.initialize();
    });
    for (auto _ : state) {
        session.deinitialize();
        session.initialize();
        trim_call_log();
    }
    fail_on_violations(state);
}

void resolve_slots(benchmark::State& state, int64_t stored) {
    Session session;
    const Value vehicle = vehicle_record(stored);
    const Value defaults = defaults_record();
    const std::vector<const Value*> args = {&vehicle, &defaults};
    // What is measured is the road of a real vehicle: slots 0, 1 and 3 installed, found behind
    // the stored records.
    const Value first = session.call("resolve_slots", args);
    for (int64_t slot : {0, 1, 3}) {
        if (!first.at(slot).get("installed").as_bool()) {
            state.SkipWithError("the benchmark vehicle resolves wrongly");
            return;
        }
    }
    count_engine_calls(state, [&] { session.call("resolve_slots", args); });
    for (auto _ : state) {
        Value slots = session.call("resolve_slots", args);
        benchmark::DoNotOptimize(slots.ptr());
        trim_call_log();
    }
    fail_on_violations(state);
}

void Version(benchmark::State& state) {
    Session session;
    count_engine_calls(state, [&] { session.call("version"); });
    for (auto _ : state) {
        Value one = session.call("version");
        benchmark::DoNotOptimize(one.ptr());
        trim_call_log();
    }
    fail_on_violations(state);
}

void ResolveSlotsTypical(benchmark::State& state) {
    resolve_slots(state, 0);
}

void ResolveSlotsLongEquips(benchmark::State& state) {
    resolve_slots(state, state.range(0) - 3);
}

BENCHMARK(GetCatalog)->Unit(benchmark::kMicrosecond);
BENCHMARK(CatalogDuplicateFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstGetCatalog)->Unit(benchmark::kMicrosecond);
BENCHMARK(DeinitializeInitialize)->Unit(benchmark::kMicrosecond);
BENCHMARK(Version)->Unit(benchmark::kMicrosecond);
BENCHMARK(ResolveSlotsTypical)->Unit(benchmark::kMicrosecond);
BENCHMARK(ResolveSlotsLongEquips)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
