// Helpers for driving an entry point as a host does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>

#include "qv001.h"

namespace qvtest {

struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Rgb &c) {
    return os << "(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

// A fresh record for a sample at (x, y, z); the channels start at a marker
// value so that a call that writes nothing shows.
inline SampleRecord recordAt(int x, int y, int z, void *params = nullptr) {
    SampleRecord r;
    std::memset(&r, 0, sizeof r);
    r.x = static_cast<std::int16_t>(x);
    r.y = static_cast<std::int16_t>(y);
    r.z = static_cast<std::int16_t>(z);
    r.red = r.green = r.blue = -12345;
    r.params = params;
    return r;
}

inline Rgb colorOf(const SampleRecord &r) { return {r.red, r.green, r.blue}; }

inline const Rgb kUnwritten{-12345, -12345, -12345};

// One texture instance: a record with a block from CmdCreate, destroyed at
// the end.
class Instance {
public:
    explicit Instance(QvEntryPoint entry) : entry_(entry) {
        std::memset(&rec_, 0, sizeof rec_);
        EXPECT_EQ(entry_(CmdCreate, &rec_), 0);
        EXPECT_NE(rec_.params, nullptr);
    }
    ~Instance() { entry_(CmdDestroy, &rec_); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    unsigned char *block() { return static_cast<unsigned char *>(rec_.params); }
    SampleRecord &record() { return rec_; }

    template <class T>
    void set(std::size_t offset, T value) {
        std::memcpy(block() + offset, &value, sizeof value);
    }
    template <class T>
    T get(std::size_t offset) {
        T value;
        std::memcpy(&value, block() + offset, sizeof value);
        return value;
    }
    void setColor(std::size_t offset, int r, int g, int b) {
        set<std::int16_t>(offset, static_cast<std::int16_t>(r));
        set<std::int16_t>(offset + 2, static_cast<std::int16_t>(g));
        set<std::int16_t>(offset + 4, static_cast<std::int16_t>(b));
    }

    int validate() { return entry_(CmdValidate, &rec_); }

    Rgb sample(int variant, int x, int y, int z) {
        SampleRecord r = recordAt(x, y, z, rec_.params);
        r.host = rec_.host;
        EXPECT_EQ(entry_(variant, &r), 0);
        return colorOf(r);
    }

private:
    QvEntryPoint entry_;
    SampleRecord rec_;
};

// A sample without a block (for textures that never read theirs).
inline Rgb sampleAt(QvEntryPoint entry, int command, int x, int y, int z) {
    SampleRecord r = recordAt(x, y, z);
    EXPECT_EQ(entry(command, &r), 0);
    return colorOf(r);
}

// FNV-1a over the colours of a grid of samples: a compact golden value for a
// whole variant, which every build must reproduce bit for bit.
template <class Sampler>
std::uint32_t gridHash(Sampler sample, int step) {
    std::uint32_t h = 2166136261u;
    auto mix = [&h](int v) {
        const auto u = static_cast<std::uint16_t>(v);
        for (int shift = 0; shift < 16; shift += 8) {
            h ^= (u >> shift) & 0xFFu;
            h *= 16777619u;
        }
    };
    for (int y = -32768; y <= 32767; y += step) {
        for (int x = -32768; x <= 32767; x += step) {
            const Rgb c = sample(x, y, x * 3 - y); // z wraps to 16 bits in the record
            mix(c.red);
            mix(c.green);
            mix(c.blue);
        }
    }
    return h;
}

} // namespace qvtest
