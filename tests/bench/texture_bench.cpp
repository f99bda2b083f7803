// Samples per second of every texture variant at its defaults (and with
// noise where a texture has it). A measurement, not a test: run
// build/release/bin/qv001_bench.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "qv001.h"

namespace {

struct Variant {
    const char *name;
    QvEntryPoint entry;
    int variant;
};

const Variant kVariants[] = {
    {"Simple/2 sines", QvSimple, 2},      {"Simple/6 two-tone noise", QvSimple, 6},
    {"Tile/0 blocks", QVTile, 0},         {"Brick/0 running bond", QVBrick, 0},
    {"Squares/3 rings", QvSquares, 3},    {"Wood/0 rings", QVWood, 0},
    {"Wood/1 shaded", QVWood, 1},         {"Marble/0 bands", QVMarble, 0},
    {"Ripple/0 circular", QVRipple, 0},   {"Ripple/1 plane", QVRipple, 1},
    {"ZigZag/0 sine band", QVZigZag, 0},  {"ZigZag/2 diamond", QVZigZag, 2},
    {"Degrade/0 blend", QVDegrade, 0},    {"Image/0 no picture", QVImage, 0},
};

void samples(benchmark::State &state, const Variant &v) {
    SampleRecord owner;
    std::memset(&owner, 0, sizeof owner);
    if (v.entry(CmdCreate, &owner) != 0 || v.entry(CmdValidate, &owner) != 0) {
        state.SkipWithError("no block");
        return;
    }
    // The copy is shallow, so any pointer or handle in the record is shared with owner; only owner
    // goes to CmdDestroy, after the last sample.
    SampleRecord r = owner;
    std::uint32_t i = 0;
    for (auto _ : state) {
        // The odd multipliers make each coordinate run through all 65536 16-bit values before
        // repeating, negatives included: at i = 5, x is 39595, which wraps to -25941.
        r.x = static_cast<std::int16_t>(i * 7919u);
        r.y = static_cast<std::int16_t>(i * 104729u);
        r.z = static_cast<std::int16_t>(i * 31u);
        v.entry(v.variant, &r);
        benchmark::DoNotOptimize(r.red);
        ++i;
    }
    // One iteration takes one sample, so the items per second reported are samples per second.
    state.SetItemsProcessed(state.iterations());
    v.entry(CmdDestroy, &owner);
}

// The initializer runs the lambda during static initialization, so the table's rows are registered
// before main starts; kVariants must stay defined above it.
const int kRegistered = [] {
    for (const auto &v : kVariants) benchmark::RegisterBenchmark(v.name, samples, v);
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
