// The parts of the protocol that need the library linked in: the record
// layout, allocation failure at CmdCreate, and the blocks that CmdCreate
// makes. The loaded library's answers are tested in host_load_test.cpp.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "qv001.h"
#include "support/catalog.h"
#include "support/failing_alloc.h"
#include "support/record.h"

namespace {

struct Linked {
    const char *name;
    QvEntryPoint entry;
};

const qvtest::CatalogEntry &catalogOf(const char *name) {
    for (const auto &c : qvtest::kCatalog) {
        if (std::string(c.name) == name) return c;
    }
    ADD_FAILURE() << name << " is not in the catalog";
    return qvtest::kCatalog[0];
}

const Linked kLinked[] = {
    {"QVTile", QVTile},       {"QvSimple", QvSimple}, {"QvSquares", QvSquares},
    {"QVWood", QVWood},       {"QVMarble", QVMarble}, {"QVBrick", QVBrick},
    {"QVRipple", QVRipple},   {"QVZigZag", QVZigZag}, {"QVDegrade", QVDegrade},
};

TEST(Protocol, EveryCatalogTextureIsLinked) {
    ASSERT_EQ(std::size(kLinked), std::size(qvtest::kCatalog));
    for (std::size_t i = 0; i < std::size(kLinked); ++i) EXPECT_STREQ(kLinked[i].name, qvtest::kCatalog[i].name);
}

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
            EXPECT_EQ(t.entry(CmdDestroy, &r), 0);
            EXPECT_EQ(qvtest::liveBlocks(), live);
        });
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
        EXPECT_EQ(r.params, nullptr);
        EXPECT_EQ(t.entry(CmdDestroy, &r), 0); // a second destroy is harmless
        EXPECT_EQ(qvtest::liveBlocks(), live);
    }
}

} // namespace
