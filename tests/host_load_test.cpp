// Loads the built library from its file, as a host does, and checks what it
// exports and how its entry points answer the protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qv001.h"
#include "support/catalog.h"
#include "support/record.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <iterator>
#endif

namespace {

using qvtest::CatalogEntry;
using qvtest::kCatalog;
using qvtest::Other;
using qvtest::Rgb;

// The entry points of the first release, as hosts already link and look
// them up: the catalogue may grow after them, never change them.
struct Released {
    // The plain name is what dlsym looks up; the decorated one is what GetProcAddress needs.
    const char *symbol, *exportName;
    int ordinal, variants;
};
// The order matters: each row is compared with the catalogue row at the same index, so new
// textures must be appended to the catalogue, not inserted.
constexpr Released kReleased[] = {
    {"QVTile", "@QVTile$qipv", 1, 2},       {"QvSimple", "@QvSimple$qipv", 2, 7},
    {"QvSquares", "@QvSquares$qipv", 3, 4}, {"QVWood", "@QVWood$qipv", 4, 2},
    {"QVMarble", "@QVMarble$qipv", 5, 1},   {"QVImage", "@QVImage$qipv", 6, 1},
    {"QVBrick", "@QVBrick$qipv", 7, 2},     {"QVRipple", "@QVRipple$qipv", 8, 2},
    {"QVZigZag", "@QVZigZag$qipv", 9, 3},   {"QVDegrade", "@QVDegrade$qipv", 10, 1},
};

TEST(Exports, CatalogueKeepsTheReleasedEntryPoints) {
    // ASSERT ends the test here when the catalogue is too short; otherwise the loop would index
    // past its end.
    ASSERT_GE(std::size(kCatalog), std::size(kReleased));
    for (std::size_t i = 0; i < std::size(kReleased); ++i) {
        EXPECT_STREQ(kCatalog[i].name, kReleased[i].symbol);
        EXPECT_STREQ(kCatalog[i].exportName, kReleased[i].exportName);
        EXPECT_EQ(kCatalog[i].ordinal, kReleased[i].ordinal) << kReleased[i].symbol;
        EXPECT_EQ(kCatalog[i].variants, kReleased[i].variants) << kReleased[i].symbol;
    }
}

#if defined(_WIN32)

HMODULE library() {
    // A function-local static, so the library is loaded once, on the first call, and every test
    // shares the handle. A failed load is remembered as null too.
    static HMODULE module = LoadLibraryA(QV_LIBRARY_FILE);
    return module;
}

QvEntryPoint entryOf(const CatalogEntry &t) {
    return reinterpret_cast<QvEntryPoint>(reinterpret_cast<void *>(GetProcAddress(library(), t.exportName)));
}

// The module's export and import directories, read from the loaded image.
const IMAGE_NT_HEADERS *ntHeaders(HMODULE m) {
    auto base = reinterpret_cast<const unsigned char *>(m);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    // An HMODULE is the address at which the image is mapped, and e_lfanew is the distance from
    // there to the NT headers.
    return reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
}

TEST(Exports, ByNameAndOrdinal) {
    ASSERT_NE(library(), nullptr) << "LoadLibrary " << QV_LIBRARY_FILE << " failed: " << GetLastError();
    for (const auto &t : kCatalog) {
        FARPROC byName = GetProcAddress(library(), t.exportName);
        // MAKEINTRESOURCEA places the ordinal in the low word of a pointer value, which makes
        // GetProcAddress search by number instead of reading a string.
        FARPROC byOrdinal = GetProcAddress(library(), MAKEINTRESOURCEA(t.ordinal));
        EXPECT_NE(byName, nullptr) << t.exportName;
        EXPECT_EQ(byName, byOrdinal) << t.exportName << " at ordinal " << t.ordinal;
        EXPECT_EQ(GetProcAddress(library(), t.name), nullptr) << "plain name " << t.name << " is exported";
    }
}

TEST(Exports, DirectoryNamesTheModuleAndNothingElse) {
    ASSERT_NE(library(), nullptr);
    auto base = reinterpret_cast<const unsigned char *>(library());
    const auto &dir = ntHeaders(library())->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // Address 0 means that the image has no export directory, and the pointers below would then
    // lead into the DOS header.
    ASSERT_NE(dir.VirtualAddress, 0u);
    auto exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    // This name is stored inside the export directory, so it stays the same when the file on disk
    // is renamed. All addresses in the directory are relative to the image base.
    EXPECT_STREQ(reinterpret_cast<const char *>(base + exp->Name), "qv001.dll");
    auto names = reinterpret_cast<const DWORD *>(base + exp->AddressOfNames);
    auto ordinals = reinterpret_cast<const WORD *>(base + exp->AddressOfNameOrdinals);
    std::set<std::pair<std::string, int>> found, expected;
    for (DWORD i = 0; i < exp->NumberOfNames; ++i) {
        // The name-ordinal table holds zero-based indices into the function table, so Base must be
        // added: with Base 1, an entry of 0 is ordinal 1.
        found.insert({reinterpret_cast<const char *>(base + names[i]), static_cast<int>(exp->Base + ordinals[i])});
    }
    for (const auto &t : kCatalog) expected.insert({t.exportName, t.ordinal});
    EXPECT_EQ(found, expected);
    // No export without a name.
    DWORD used = 0;
    auto functions = reinterpret_cast<const DWORD *>(base + exp->AddressOfFunctions);
    // The function table covers the whole ordinal range, and unused numbers in it have address 0.
    // Counting only the filled slots keeps gaps from passing for nameless exports.
    for (DWORD i = 0; i < exp->NumberOfFunctions; ++i) used += functions[i] != 0;
    EXPECT_EQ(used, exp->NumberOfNames);
}

TEST(Exports, ImportsOnlySystemLibraries) {
    ASSERT_NE(library(), nullptr);
    auto base = reinterpret_cast<const unsigned char *>(library());
    const auto &dir = ntHeaders(library())->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll"};
    auto imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
    int count = 0;
    // A descriptor with Name 0 ends the table. Without an import directory the loop does not run,
    // and the count check after it fails.
    for (; dir.VirtualAddress != 0 && imp->Name != 0; ++imp, ++count) {
        std::string name = reinterpret_cast<const char *>(base + imp->Name);
        // DLL names ignore case and linkers write them differently, so KERNEL32.dll must match
        // kernel32.dll.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // rfind with start position 0 can match only at the beginning, which makes it a prefix
        // test.
        EXPECT_TRUE(system.count(name) == 1 || name.rfind("api-ms-win-", 0) == 0) << "imports " << name;
    }
    EXPECT_GT(count, 0);
}

#else

void *library() {
    // RTLD_NOW resolves the function references during loading, so a missing one fails here rather
    // than at a later call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded
    // afterwards.
    static void *handle = dlopen(QV_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

QvEntryPoint entryOf(const CatalogEntry &t) { return reinterpret_cast<QvEntryPoint>(dlsym(library(), t.name)); }

// The names of the defined global symbols in the dynamic symbol table, or
// with `undefined` those that the library takes from other libraries.
template <class Ehdr, class Shdr, class Sym, int Class>
std::set<std::string> dynamicSymbols(const std::vector<char> &file, bool undefined) {
    std::set<std::string> names;
    Ehdr eh;
    // Copied instead of cast, because a char buffer promises no alignment for the header type; the
    // symbols below are copied for the same reason.
    std::memcpy(&eh, file.data(), sizeof eh);
    EXPECT_EQ(eh.e_ident[EI_CLASS], Class);
    std::vector<Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, sizeof(Shdr) * eh.e_shnum);
    for (const Shdr &s : sections) {
        if (s.sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the index of the section with its strings; st_name is an
        // offset into that section.
        const char *strings = file.data() + sections[s.sh_link].sh_offset;
        for (std::size_t off = 0; off + sizeof(Sym) <= s.sh_size; off += sizeof(Sym)) {
            Sym sym;
            std::memcpy(&sym, file.data() + s.sh_offset + off, sizeof sym);
            // The upper four bits of st_info are the binding and the lower four the type: 0x12 is
            // a global (1) function (2). The low two bits of st_other are the visibility.
            const int bind = sym.st_info >> 4;
            const int vis = sym.st_other & 3;
            // Keeps a symbol only if its being undefined matches what the caller asked for, and
            // drops local ones, including the empty entry that starts each table.
            if ((sym.st_shndx == SHN_UNDEF) != undefined || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            // Hidden and internal symbols cannot be reached from outside, so they do not count as
            // exports. Imports skip this test.
            if (!undefined && vis != STV_DEFAULT && vis != STV_PROTECTED) continue;
            names.insert(strings + sym.st_name);
        }
    }
    return names;
}

std::set<std::string> librarySymbols(bool undefined) {
    std::ifstream in(QV_LIBRARY_FILE, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GT(file.size(), 64u);
    // EXPECT only records the failure, and ASSERT cannot be used in a function that returns a
    // value, so this return keeps the header copy inside the buffer. An ELF header takes 64 bytes
    // in the 64-bit class and 52 in the 32-bit one.
    if (file.size() <= 64) return {};
    // A library can be loaded only into a process of its own class, so the test's pointer size
    // tells which ELF layout the file has.
    return sizeof(void *) == 8 ? dynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, ELFCLASS64>(file, undefined)
                               : dynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, ELFCLASS32>(file, undefined);
}

TEST(Exports, EntryPointsAndNothingElse) {
    ASSERT_NE(library(), nullptr) << dlerror();
    std::set<std::string> expected;
    for (const auto &t : kCatalog) expected.insert(t.name);
    // Comparing whole sets catches both a missing entry point and an extra symbol that leaked out.
    EXPECT_EQ(librarySymbols(false), expected);
    for (const auto &t : kCatalog) EXPECT_NE(entryOf(t), nullptr) << t.name;
}

// Runtime maths functions that the library must not call: the C runtimes of
// the builds round them differently in the last bit (the library has its own
// sine and power; its square roots are the IEEE instruction). The Windows
// build links the runtime's maths statically, so this check of the same
// sources, on the Linux builds, is the one that sees such a call.
const std::set<std::string> kRuntimeMaths = {
    "sin",  "cos",  "tan",  "sincos", "asin",  "acos", "atan", "atan2", "sinh",  "cosh",  "tanh",
    "pow",  "exp",  "exp2", "expm1",  "log",   "log2", "log10", "log1p", "sqrt", "cbrt", "hypot",
    "fmod", "sinf", "cosf", "powf",   "expf",  "logf", "sqrtf", "sinl", "powl",
};

TEST(Exports, ImportsNoRuntimeMaths) {
    const std::set<std::string> imports = librarySymbols(true);
    // An empty set would let the loop below pass without checking anything.
    EXPECT_GT(imports.size(), 0u);
    for (const std::string &name : imports) EXPECT_EQ(kRuntimeMaths.count(name), 0u) << "imports " << name;
}

#endif

// ---- the protocol, through the loaded entry points --------------------------

Rgb otherAnswer(Other other, int x, int y, int z) {
    switch (other) {
    case Other::White: return {16383, 16383, 16383};
    case Other::Coordinates: return {x, y, z};
    case Other::Red255: return {255, 0, 0};
    case Other::Nothing: break;
    }
    // Reached for Other::Nothing: the expected colour is then the marker for channels that the
    // call left alone.
    return qvtest::kUnwritten;
}

TEST(LoadedProtocol, ParamCountAndDescribe) {
    for (const auto &t : kCatalog) {
        SCOPED_TRACE(t.name);
        QvEntryPoint entry = entryOf(t);
        ASSERT_NE(entry, nullptr);
        SampleRecord r = qvtest::recordAt(1, 2, 3);
        EXPECT_EQ(entry(CmdParamCount, &r), t.paramCount);
        std::set<std::uint16_t> offsets;
        for (int k = 1; k <= t.paramCount; ++k) {
            // A fresh record for each parameter, since the descriptor is written over the start of
            // the record and would hide what the next call leaves unwritten.
            r = qvtest::recordAt(1, 2, 3);
            ASSERT_EQ(entry(QV_CMD_DESCRIBE(k), &r), 0);
            ParamDescriptor d;
            std::memcpy(&d, &r, sizeof d);
            EXPECT_TRUE(d.type == ParamColor || d.type == ParamInt || d.type == ParamReal || d.type == ParamFlag ||
                        d.type == ParamFile) << "parameter " << k;
            const char *label = d.label; // a copy: the packed field is misaligned on 64-bit builds
            ASSERT_NE(label, nullptr);
            EXPECT_GT(std::strlen(label), 0u);
            EXPECT_LT(d.offset, t.blockSize);
            // insert reports false in second when the offset is already in the set.
            EXPECT_TRUE(offsets.insert(d.offset).second) << "two parameters at offset " << d.offset;
            // Nothing but the descriptor's bytes is written.
            EXPECT_EQ(r.blue, -12345);
            // The descriptor contains a pointer, so it is longer on 64-bit builds; red is
            // therefore checked only with 4-byte pointers.
            if (sizeof(void *) == 4) EXPECT_EQ(r.red, -12345);
            EXPECT_EQ(r.params, nullptr);
        }
    }
}

// A record with a block from CmdCreate that CmdValidate accepted.
bool createValidated(QvEntryPoint entry, SampleRecord &owner) {
    owner = qvtest::recordAt(0, 0, 0);
    // CmdValidate runs only if CmdCreate returned 0. On success the caller owns the block in
    // owner.params and must release it with CmdDestroy.
    return entry(CmdCreate, &owner) == 0 && entry(CmdValidate, &owner) == 0;
}

TEST(LoadedProtocol, OtherCommandsGetTheTexturesAnswer) {
    for (const auto &t : kCatalog) {
        SCOPED_TRACE(t.name);
        QvEntryPoint entry = entryOf(t);
        ASSERT_NE(entry, nullptr);
        SampleRecord owner;
        ASSERT_TRUE(createValidated(entry, owner));
        // Values just outside both valid ranges, then far ones up to the limits of int. With 2
        // variants, 0 and 1 are valid and 2 is the first tested. The smallest int is written as a
        // subtraction because 2147483648 does not fit in an int.
        const int others[] = {t.variants, t.variants + 1, 999, 1004, 1 << 30, 2147483647,
                              -(t.paramCount + 1), -(t.paramCount + 2), -1000, -2147483647 - 1};
        for (int command : others) {
            // Borrows the owner's block; only the owner record is passed to CmdDestroy.
            SampleRecord r = qvtest::recordAt(10, -20, 30, owner.params);
            EXPECT_EQ(entry(command, &r), 0) << "command " << command;
            EXPECT_EQ(qvtest::colorOf(r), otherAnswer(t.other, 10, -20, 30)) << "command " << command;
            EXPECT_EQ(r.x, 10);
            EXPECT_EQ(r.params, owner.params);
        }
        EXPECT_EQ(entry(CmdDestroy, &owner), 0);
        EXPECT_EQ(owner.params, nullptr);
        // The first destroy has set params to null, so this one checks that destroying a record
        // without a block still returns 0.
        EXPECT_EQ(entry(CmdDestroy, &owner), 0);
    }
}

TEST(LoadedProtocol, VariantsWriteTheChannels) {
    for (const auto &t : kCatalog) {
        SCOPED_TRACE(t.name);
        QvEntryPoint entry = entryOf(t);
        ASSERT_NE(entry, nullptr);
        SampleRecord owner;
        ASSERT_TRUE(createValidated(entry, owner));
        for (int v = 0; v < t.variants; ++v) {
            SampleRecord r = qvtest::recordAt(1234, 5678, 910, owner.params);
            EXPECT_EQ(entry(v, &r), 0);
            // The preset marker colour must be gone, which shows that the variant wrote at least
            // one channel; the colour itself is not checked here.
            EXPECT_NE(qvtest::colorOf(r), qvtest::kUnwritten) << "variant " << v;
        }
        EXPECT_EQ(entry(CmdDestroy, &owner), 0);
    }
}

#if defined(__i386__)
// Calls an entry point with the stack 4 bytes off 16-byte alignment, as
// 32-bit hosts of this kind may call.
__attribute__((noinline)) int callWithMisalignedStack(QvEntryPoint entry, int command, void *record) {
    int result;
    // edi keeps the old stack pointer, as the callee must preserve that register. After rounding
    // down to 16, the 4 bytes of padding and two 4-byte arguments take 12, so esp is 4 modulo 16
    // at the call. Arguments are pushed last to first, and restoring esp drops them with the
    // padding.
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $4, %%esp\n\t"
        "pushl %[rec]\n\t"
        "pushl %[cmd]\n\t"
        "calll *%[fn]\n\t"
        "movl %%edi, %%esp\n\t"
        : "=a"(result)
        : [fn] "r"(entry), [cmd] "r"(command), [rec] "r"(record)
        : "edi", "ecx", "edx", "memory", "cc");
    return result;
}

TEST(LoadedProtocol, MisalignedStackGivesTheSameColours) {
    for (const auto &t : kCatalog) {
        SCOPED_TRACE(t.name);
        QvEntryPoint entry = entryOf(t);
        ASSERT_NE(entry, nullptr);
        SampleRecord owner = qvtest::recordAt(0, 0, 0);
        // Creating, validating and destroying also go through the misaligned call, so those
        // commands are covered as well as the variants.
        ASSERT_EQ(callWithMisalignedStack(entry, CmdCreate, &owner), 0);
        ASSERT_EQ(callWithMisalignedStack(entry, CmdValidate, &owner), 0);
        for (int v = 0; v < t.variants; ++v) {
            for (int x : {-30000, -1, 0, 777, 12345, 32767}) {
                SampleRecord a = qvtest::recordAt(x, x / 3, -x, owner.params);
                // Copied before either call, so both start from the same coordinates and block,
                // and only the stack alignment differs.
                SampleRecord b = a;
                EXPECT_EQ(entry(v, &a), 0);
                EXPECT_EQ(callWithMisalignedStack(entry, v, &b), 0);
                EXPECT_EQ(qvtest::colorOf(a), qvtest::colorOf(b)) << "variant " << v << " at x " << x;
            }
        }
        EXPECT_EQ(callWithMisalignedStack(entry, CmdDestroy, &owner), 0);
    }
}
#endif

} // namespace
