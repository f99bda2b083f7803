// Table-driven checks shared by the texture tests: the parameter list, the
// corrections of CmdValidate and the colours of sample points.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "qv001.h"
#include "support/record.h"

namespace qvtest {

struct Param {
    int type;
    const char *label;
    int offset;
};

// CmdParamCount and every CmdDescribe give exactly these rows, in order.
inline void expectParams(QvEntryPoint entry, std::initializer_list<Param> params) {
    SampleRecord r = recordAt(0, 0, 0);
    ASSERT_EQ(entry(CmdParamCount, &r), static_cast<int>(params.size()));
    int k = 1;
    for (const Param &p : params) {
        r = recordAt(1, 2, 3);
        ASSERT_EQ(entry(QV_CMD_DESCRIBE(k), &r), 0);
        ParamDescriptor d;
        std::memcpy(&d, &r, sizeof d);
        EXPECT_EQ(d.type, p.type) << p.label;
        EXPECT_STREQ(d.label, p.label);
        EXPECT_EQ(d.offset, p.offset) << p.label;
        ++k;
    }
}

// One value written into a fresh block at `offset`, then CmdValidate: the
// value there afterwards. T is std::int16_t or float.
template <class T>
struct Correction {
    std::size_t offset;
    T written, expected;
};

inline bool sameValue(std::int16_t a, std::int16_t b) { return a == b; }
inline bool sameValue(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || a == b; }

template <class T>
void expectCorrections(QvEntryPoint entry, std::initializer_list<Correction<T>> cases) {
    for (const auto &c : cases) {
        Instance t(entry);
        t.set<T>(c.offset, c.written);
        EXPECT_EQ(t.validate(), 0);
        const T got = t.get<T>(c.offset);
        EXPECT_TRUE(sameValue(got, c.expected))
            << "offset " << c.offset << ": " << c.written << " became " << got << ", expected " << c.expected;
        // Validating again changes nothing.
        EXPECT_EQ(t.validate(), 0);
        EXPECT_TRUE(sameValue(t.get<T>(c.offset), got)) << "offset " << c.offset << " moved on a second validation";
    }
}

struct Sample {
    int variant, x, y, z;
    Rgb expected;
};

inline void expectSamples(Instance &t, std::initializer_list<Sample> cases) {
    for (const auto &c : cases) {
        EXPECT_EQ(t.sample(c.variant, c.x, c.y, c.z), c.expected)
            << "variant " << c.variant << " at (" << c.x << ", " << c.y << ", " << c.z << ")";
    }
}

// The golden hash of one variant of an instance over the whole coordinate
// range (see gridHash).
inline std::uint32_t variantHash(Instance &t, int variant) {
    return gridHash([&](int x, int y, int z) { return t.sample(variant, x, y, z); }, 97);
}

} // namespace qvtest
