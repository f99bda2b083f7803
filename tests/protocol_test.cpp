// The parts of the protocol that need the library linked in: the record
// layout, allocation failure at CmdCreate, and the blocks that CmdCreate
// makes. The loaded library's answers are tested in host_load_test.cpp.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qv001.h"
#include "support/catalog.h"
#include "support/failing_alloc.h"
#include "support/record.h"

namespace {

// Pairs a texture's symbol, as text, with its entry point, so that a single loop can run a test
// over the linked textures and SCOPED_TRACE can name the one that failed.
struct Linked {
    const char *name;
    QvEntryPoint entry;
};

// Compares the text and not the pointers, since the name and the catalog's copy may be different
// literals. An unknown name marks the running test as failed but still returns the first entry,
// because a reference must refer to something; the caller then goes on with that entry's numbers.
const qvtest::CatalogEntry &catalogOf(const char *name) {
    for (const auto &c : qvtest::kCatalog) {
        if (std::string(c.name) == name) return c;
    }
    ADD_FAILURE() << name << " is not in the catalog";
    return qvtest::kCatalog[0];
}

// The # operator turns the symbol into the name string and the bare symbol becomes the function's
// address, giving an element such as {"QVTile", QVTile}. The Name argument is dropped, so lookups
// by name must use the symbol's exact spelling, as in "QvSquares" beside "QVTile".
#define QV_LINKED(Name, Symbol, ...) {#Symbol, Symbol},
const Linked kLinked[] = {QV_TEXTURES(QV_LINKED)};
#undef QV_LINKED

TEST(Protocol, EveryCatalogTextureIsLinked) {
    // Has to be an ASSERT: the loop indexes both arrays with one counter and would run past the
    // shorter one. The order must agree as well as the names.
    ASSERT_EQ(std::size(kLinked), std::size(qvtest::kCatalog));
    for (std::size_t i = 0; i < std::size(kLinked); ++i) EXPECT_STREQ(kLinked[i].name, qvtest::kCatalog[i].name);
}

// Hosts exchange these structures as raw memory, so a moved field breaks the protocol even where
// the code still compiles. The offsets up to params hold for both pointer sizes; what follows a
// pointer depends on its width.
TEST(Protocol, RecordLayout) {
    EXPECT_EQ(offsetof(SampleRecord, x), 0u);
    EXPECT_EQ(offsetof(SampleRecord, y), 2u);
    EXPECT_EQ(offsetof(SampleRecord, z), 4u);
    EXPECT_EQ(offsetof(SampleRecord, red), 8u);
    EXPECT_EQ(offsetof(SampleRecord, green), 10u);
    EXPECT_EQ(offsetof(SampleRecord, blue), 12u);
    EXPECT_EQ(offsetof(SampleRecord, params), 16u);
    EXPECT_EQ(offsetof(ParamDescriptor, type), 0u);
    EXPECT_EQ(offsetof(ParamDescriptor, label), 2u);
    // With 4-byte pointers params fills 16 to 19, so host is at 20 and the record ends at 24; with
    // 8-byte pointers the same sum gives 24 and 32. The descriptor is packed: its label starts at
    // 2 without padding, so offset follows at 2 + 4 = 6 or 2 + 8 = 10.
    if (sizeof(void *) == 4) {
        EXPECT_EQ(sizeof(SampleRecord), 24u);
        EXPECT_EQ(offsetof(SampleRecord, host), 20u);
        EXPECT_EQ(sizeof(ParamDescriptor), 8u);
        EXPECT_EQ(offsetof(ParamDescriptor, offset), 6u);
    } else {
        EXPECT_EQ(sizeof(SampleRecord), 32u);
        EXPECT_EQ(offsetof(SampleRecord, host), 24u);
        EXPECT_EQ(sizeof(ParamDescriptor), 12u);
        EXPECT_EQ(offsetof(ParamDescriptor, offset), 10u);
    }
    EXPECT_EQ(offsetof(HostPaths, pathCount), 38u);
    EXPECT_EQ(offsetof(HostPaths, paths), 39u);
    EXPECT_EQ(sizeof(HostPaths::paths[0]), 80u);
}

TEST(Protocol, CreateFailsCleanlyWhenMemoryRunsOut) {
    for (const auto &t : kLinked) {
        SCOPED_TRACE(t.name);
        // The callback runs once for each refused allocation and once with failing at 0, where
        // nothing is refused. The live count is taken afresh inside it, so that one run's result
        // can't hide in the next one's baseline.
        const long total = qvtest::forEachAllocationFailure([&](long failing) {
            const long live = qvtest::liveBlocks();
            SampleRecord r = qvtest::recordAt(0, 0, 0);
            r.params = &r; // a stale pointer, which CmdCreate must overwrite
            const int result = t.entry(CmdCreate, &r);
            if (failing != 0) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(r.params, nullptr);
                EXPECT_EQ(qvtest::liveBlocks(), live);
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_NE(r.params, nullptr);
                EXPECT_EQ(qvtest::liveBlocks(), live + 1);
            }
            // Runs after a failed create too: destroying a record whose params is null must answer
            // 0 and leave the block count alone.
            EXPECT_EQ(t.entry(CmdDestroy, &r), 0);
            EXPECT_EQ(qvtest::liveBlocks(), live);
        });
        // A create makes a single allocation, so there is one failure to try. The loop includes
        // QvSimple, which therefore also has to allocate once although it has no parameters.
        EXPECT_EQ(total, 1);
    }
}

TEST(Protocol, CreateThenDestroyLeavesNothing) {
    for (const auto &t : kLinked) {
        SCOPED_TRACE(t.name);
        const long live = qvtest::liveBlocks();
        SampleRecord r = qvtest::recordAt(0, 0, 0);
        ASSERT_EQ(t.entry(CmdCreate, &r), 0);
        EXPECT_EQ(qvtest::lastAllocationSize(), catalogOf(t.name).blockSize);
        EXPECT_EQ(qvtest::liveBlocks(), live + 1);
        EXPECT_EQ(t.entry(CmdDestroy, &r), 0);
        // The cleared pointer leaves the second destroy below with no block to free.
        EXPECT_EQ(r.params, nullptr);
        EXPECT_EQ(t.entry(CmdDestroy, &r), 0); // a second destroy is harmless
        EXPECT_EQ(qvtest::liveBlocks(), live);
    }
}

// The little-endian bytes of a parameter block, value by value.
class Bytes {
public:
    // The cast wraps modulo 65536, so a negative value gets its two's complement bytes. The low
    // byte goes first whatever the machine's own order: 16320 is 0x3FC0 and appends C0, then 3F.
    // Returning the object lets a block be written as one chain in field order.
    Bytes &i16(int v) {
        const auto u = static_cast<std::uint16_t>(v);
        bytes_.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes_.push_back(static_cast<unsigned char>(u >> 8));
        return *this;
    }
    Bytes &color(int r, int g, int b) { return i16(r).i16(g).i16(b); }
    // Copies the bit pattern instead of converting the number, then appends it from the low byte
    // up: 1.0f is 0x3F800000 and gives 00 00 80 3F.
    Bytes &f32(float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<unsigned char>(u >> shift));
        return *this;
    }
    // The count must not be negative, since the cast to an unsigned size would turn it into a huge
    // one.
    Bytes &zeros(int n) {
        bytes_.insert(bytes_.end(), static_cast<std::size_t>(n), 0);
        return *this;
    }
    const std::vector<unsigned char> &bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// The name must be spelt as in kLinked and the catalog, because the test finds both the entry
// point and the block size by it.
struct DefaultBlock {
    const char *name;
    Bytes bytes;
};

// The values follow each other without padding, as in the packed blocks. QVRipple has three 16-bit
// values, so its float starts at 6 and its first colour at 10, and the whole is 6 + 4 + 12 = 22
// bytes. A new field in a texture needs its default added here at the same place.
const DefaultBlock kDefaultBlocks[] = {
    {"QVTile", Bytes().color(8192, 8192, 16320).color(12800, 12800, 12800).i16(2048).i16(2048).i16(2048).i16(256).i16(256).i16(0)},
    {"QvSquares", Bytes().color(0, 0, 0).color(16383, 16383, 16383).i16(8).i16(8).i16(8)},
    {"QVWood", Bytes().color(14272, 4288, 0).color(1920, 640, 0).f32(20.0f).f32(150.0f).i16(60).i16(40).i16(0).zeros(4)},
    {"QVMarble", Bytes().color(16383, 16383, 16383).color(7000, 7000, 16383).color(2000, 0, 5000).color(7000, 3000, 7000).f32(0.02f)},
    {"QVBrick", Bytes().color(11328, 2112, 2112).color(12800, 12800, 12800).i16(4196).i16(2048).i16(2048).i16(300).i16(300).i16(0)},
    {"QVRipple", Bytes().i16(1).i16(2048).i16(4).f32(1.0f).color(16383, 16383, 16383).color(0, 0, 0)},
    {"QVZigZag", Bytes().color(0, 0, 0).color(16320, 16320, 16320).i16(1024).f32(1.0f).i16(0)},
    {"QVDegrade", Bytes().color(0, 0, 16320).color(0, 0, 0).i16(0)},
    // An empty "File:", both flags off, no noise and no picture.
    {"QVImage", Bytes().zeros(266 + static_cast<int>(sizeof(void *)))},
};

// CmdCreate copies the defaults, which validation leaves as they are.
TEST(Protocol, CreateFillsTheDefaultBlock) {
    for (const auto &d : kDefaultBlocks) {
        SCOPED_TRACE(d.name);
        QvEntryPoint entry = nullptr;
        for (const auto &t : kLinked) {
            if (std::string(t.name) == d.name) entry = t.entry;
        }
        // Stays null when no linked texture has this name; stopping here avoids a call through a
        // null pointer.
        ASSERT_NE(entry, nullptr);
        const std::vector<unsigned char> &expected = d.bytes.bytes();
        // Must hold before the block is read, because expected.size() also decides how many bytes
        // are taken from it below.
        ASSERT_EQ(expected.size(), catalogOf(d.name).blockSize);
        SampleRecord r = qvtest::recordAt(0, 0, 0);
        ASSERT_EQ(entry(CmdCreate, &r), 0);
        EXPECT_EQ(qvtest::lastAllocationSize(), expected.size());
        // Taken once and read again after CmdValidate, so validation is relied on to keep the
        // block at the same address and to work in place.
        const auto *block = static_cast<const unsigned char *>(r.params);
        EXPECT_EQ(std::vector<unsigned char>(block, block + expected.size()), expected);
        EXPECT_EQ(entry(CmdValidate, &r), 0);
        EXPECT_EQ(std::vector<unsigned char>(block, block + expected.size()), expected);
        EXPECT_EQ(entry(CmdDestroy, &r), 0);
    }
    EXPECT_EQ(std::size(kDefaultBlocks) + 1, std::size(kLinked)); // all but QvSimple
}

// A host that samples or validates without a block (before CmdCreate or
// after CmdDestroy) gets the colours of the default block, and validation
// refuses without touching memory; Simple, which has no block, validates.
TEST(Protocol, NoBlockSamplesTheDefaultsAndDoesNotValidate) {
    for (const auto &t : kLinked) {
        SCOPED_TRACE(t.name);
        const qvtest::CatalogEntry &c = catalogOf(t.name);
        SampleRecord owner = qvtest::recordAt(0, 0, 0);
        ASSERT_EQ(t.entry(CmdCreate, &owner), 0);
        for (int v = 0; v < c.variants; ++v) {
            for (int i = 0; i < 500; ++i) {
                // Spreads the points while keeping them within 16 bits: x climbs from -32768 to
                // 32601 and z from 0 to 26447, while y wraps, since % binds before the
                // subtraction. At i = 100, y is 97700 % 65536 - 32768 = -604.
                const int x = i * 131 - 32768, y = i * 977 % 65536 - 32768, z = i * 53;
                // Two records at the same point, because the entry point writes its colour into
                // the record it is given. They differ just in params, so a different colour can
                // come only from the missing block.
                SampleRecord withBlock = qvtest::recordAt(x, y, z, owner.params);
                SampleRecord without = qvtest::recordAt(x, y, z);
                t.entry(v, &withBlock);
                t.entry(v, &without);
                ASSERT_TRUE(qvtest::colorOf(without) == qvtest::colorOf(withBlock)) << "variant " << v << " sample " << i;
            }
        }
        EXPECT_EQ(t.entry(CmdDestroy, &owner), 0);
        SampleRecord none = qvtest::recordAt(0, 0, 0);
        const long live = qvtest::liveBlocks();
        EXPECT_EQ(t.entry(CmdValidate, &none), std::string(t.name) == "QvSimple" ? 0 : -1);
        EXPECT_EQ(none.params, nullptr);
        EXPECT_EQ(qvtest::liveBlocks(), live);
    }
}

// Sets a texture's "Noise" parameter, if it has one, so that the noise
// displacement takes part.
void switchNoiseOn(QvEntryPoint entry, SampleRecord &owner) {
    const int count = entry(CmdParamCount, &owner);
    for (int k = 1; k <= count; ++k) {
        SampleRecord r = qvtest::recordAt(0, 0, 0);
        // An ASSERT in a helper leaves the helper alone: the calling test goes on, marked as
        // failed.
        ASSERT_EQ(entry(QV_CMD_DESCRIBE(k), &r), 0);
        ParamDescriptor d;
        // The description comes back in the memory of the sample record, over its first bytes, and
        // is copied out before its fields are used.
        std::memcpy(&d, &r, sizeof d);
        const char *label = d.label; // a copy: the packed field is misaligned on 64-bit builds
        // rfind with position 0 can match only at the start, so this is a prefix test: a label
        // beginning with "Noise" passes, one that has the word further on does not.
        if (std::string(label).rfind("Noise", 0) != 0) continue;
        auto *block = static_cast<unsigned char *>(owner.params) + d.offset;
        if (d.type == ParamInt) {
            const std::int16_t amount = 9000;
            // Copied bytewise because d.offset need not be aligned in a packed block.
            std::memcpy(block, &amount, sizeof amount);
        } else if (d.type == ParamReal) {
            const float factor = 0.5f;
            std::memcpy(block, &factor, sizeof factor);
        }
    }
}

// Samples on distinct records over one shared, validated block (with its
// noise on) may run at the same time: several threads give exactly the
// colours of one.
TEST(Protocol, ConcurrentSamplesGiveTheColoursOfOneThread) {
    for (const auto &t : kLinked) {
        SCOPED_TRACE(t.name);
        const qvtest::CatalogEntry &c = catalogOf(t.name);
        SampleRecord owner = qvtest::recordAt(0, 0, 0);
        ASSERT_EQ(t.entry(CmdCreate, &owner), 0);
        switchNoiseOn(t.entry, owner);
        // Validation may rewrite the block, so it comes after the noise is set and before any
        // thread starts; from here on the block is shared.
        ASSERT_EQ(t.entry(CmdValidate, &owner), 0);
        // Appends colours in a fixed order of variant and sample, so two runs can be compared
        // element by element. The record is local to each step and the output belongs to the
        // caller; the block is what the threads share.
        auto pass = [&](std::vector<qvtest::Rgb> &out) {
            out.clear();
            for (int v = 0; v < c.variants; ++v) {
                for (int i = 0; i < 4000; ++i) {
                    SampleRecord r = qvtest::recordAt(i * 16 - 32768, i * 37 % 65536 - 32768, i * 11, owner.params);
                    t.entry(v, &r);
                    out.push_back(qvtest::colorOf(r));
                }
            }
        };
        std::vector<qvtest::Rgb> single;
        pass(single);
        // Sized before the threads start, since each keeps a reference to its element and growing
        // the vector would move them.
        std::vector<std::vector<qvtest::Rgb>> results(6);
        std::vector<std::thread> threads;
        for (auto &result : results) threads.emplace_back([&pass, &result] { pass(result); });
        // Joining comes before the comparison, which reads the threads' output, and before
        // CmdDestroy, which frees the block they sample.
        for (auto &thread : threads) thread.join();
        for (std::size_t i = 0; i < results.size(); ++i) EXPECT_TRUE(results[i] == single) << "thread " << i;
        EXPECT_EQ(t.entry(CmdDestroy, &owner), 0);
    }
}

// A host that breaks the calling order: samples without a block (before
// CmdCreate, or after CmdDestroy) take the default block's colours, and
// validation without a block refuses without touching the record.
TEST(Protocol, NoBlockSamplesTheDefaultsAndValidationRefuses) {
    for (const auto &t : kLinked) {
        SCOPED_TRACE(t.name);
        const qvtest::CatalogEntry &c = catalogOf(t.name);
        const bool hasBlock = c.paramCount > 0;
        SampleRecord owner = qvtest::recordAt(0, 0, 0);
        ASSERT_EQ(t.entry(CmdCreate, &owner), 0); // the defaults, not validated
        // Index k means the same variant and point in all three lists, so the later loop must
        // repeat the order and the coordinate formulas of the first.
        std::vector<qvtest::Rgb> created, before, after;
        for (int v = 0; v < c.variants; ++v) {
            for (int i = 0; i < 64; ++i) {
                const int x = i * 1031 - 32768, y = i * 517, z = i * 9;
                SampleRecord r = qvtest::recordAt(x, y, z, owner.params);
                t.entry(v, &r);
                created.push_back(qvtest::colorOf(r));
                SampleRecord none = qvtest::recordAt(x, y, z);
                t.entry(v, &none);
                before.push_back(qvtest::colorOf(none));
            }
        }
        // Sets owner.params to null, so the samples below, which still pass it, are those of a
        // host that goes on after destroying.
        EXPECT_EQ(t.entry(CmdDestroy, &owner), 0);
        for (int v = 0; v < c.variants; ++v) {
            for (int i = 0; i < 64; ++i) {
                SampleRecord r = qvtest::recordAt(i * 1031 - 32768, i * 517, i * 9, owner.params);
                t.entry(v, &r);
                after.push_back(qvtest::colorOf(r));
            }
        }
        EXPECT_TRUE(before == created);
        EXPECT_TRUE(after == created);

        SampleRecord r = qvtest::recordAt(1, 2, 3);
        // A copy of the whole record lets memcmp catch a write to any field, also for the texture
        // without parameters, whose validation answers 0.
        const SampleRecord untouched = r;
        EXPECT_EQ(t.entry(CmdValidate, &r), hasBlock ? -1 : 0);
        EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
    }
}

} // namespace
