/*
 * Reads a library's ELF header and program header table to see whether the segments they promise
 * fit in the file, and follows the dynamic section to the shared object name. Both entry points
 * open the file themselves, fetch pieces by offset through readAt and copy them with memcpy into
 * the native header structs. One answers with a reason in words, the other with an empty string
 * for what it cannot follow. On Windows the body is compiled out.
 */
#include "host/elfcheck.h"

#if !defined(_WIN32)

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace qvhost {

namespace {

#if defined(__LP64__)
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
using Dyn = Elf64_Dyn;
constexpr unsigned char kClass = ELFCLASS64;
constexpr const char *kClassName = "64-bit";
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
using Dyn = Elf32_Dyn;
constexpr unsigned char kClass = ELFCLASS32;
constexpr const char *kClassName = "32-bit";
#endif

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#else
constexpr int kMachine = -1; // not checked
#endif

// Bytes from `offset` on, or fewer at the end of the file.
std::vector<char> readAt(std::ifstream &in, std::uint64_t offset, std::size_t n) {
    std::vector<char> bytes(n);
    // An earlier short read leaves the stream failed, and the next seek and read would then do
    // nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    // After a failed seek, or when the file did not open, gcount() is 0 and the result is empty.
    bytes.resize(in ? n : static_cast<std::size_t>(in.gcount()));
    return bytes;
}

} // namespace

std::string elfProblem(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return "it cannot be read";
    // The stream was opened at its end, so this is the file size that the bounds below are
    // measured against.
    const std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
    const std::vector<char> head = readAt(in, 0, sizeof(Ehdr));
    if (head.size() < SELFMAG || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) {
        return "it is not an ELF shared object";
    }
    if (head.size() < sizeof(Ehdr)) return "it is cut short (" + std::to_string(size) + " bytes, no complete ELF header)";
    Ehdr eh;
    std::memcpy(&eh, head.data(), sizeof eh);
    // The e_ident bytes lie at the same place in both classes; the fields after them fit this
    // struct only once the class matches.
    if (eh.e_ident[EI_CLASS] != kClass) return std::string("it is not a ") + kClassName + " ELF file, as this qvhost is";
    if (eh.e_ident[EI_DATA] != ELFDATA2LSB) return "it is not a little-endian ELF file";
    if (eh.e_type != ET_DYN) return "it is an ELF file but not a shared object";
    if (kMachine >= 0 && eh.e_machine != kMachine) return "it is a shared object for another machine";
    // The table is walked in steps of sizeof(Phdr), so another entry size would misplace each
    // header after the first.
    if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0) return "its program headers are damaged";
    const std::uint64_t tableEnd = std::uint64_t{eh.e_phoff} + std::uint64_t{eh.e_phnum} * sizeof(Phdr);
    const auto cut = [&](std::uint64_t end) {
        return "it is cut short: " + std::to_string(size) + " bytes, where its headers ask for " +
               std::to_string(end);
    };
    if (tableEnd > size) return cut(tableEnd);
    const std::vector<char> table = readAt(in, eh.e_phoff, std::size_t{eh.e_phnum} * sizeof(Phdr));
    if (table.size() != std::size_t{eh.e_phnum} * sizeof(Phdr)) return "it cannot be read";
    for (std::size_t i = 0; i < eh.e_phnum; ++i) {
        Phdr ph;
        std::memcpy(&ph, table.data() + i * sizeof(Phdr), sizeof ph);
        if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
        // 64-bit sums of two at most 64-bit fields: an overflow shows as a wrap below either.
        const std::uint64_t end = std::uint64_t{ph.p_offset} + std::uint64_t{ph.p_filesz};
        // Offset 4096 plus 8192 bytes needs 12288; a file of 10240 bytes is reported as cut short.
        if (end < ph.p_offset || end > size) return cut(end < ph.p_offset ? UINT64_MAX : end);
    }
    return "";
}

std::string elfSoname(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> head = readAt(in, 0, sizeof(Ehdr));
    if (head.size() < sizeof(Ehdr) || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) return "";
    Ehdr eh;
    std::memcpy(&eh, head.data(), sizeof eh);
    if (eh.e_ident[EI_CLASS] != kClass || eh.e_phentsize != sizeof(Phdr)) return "";
    const std::vector<char> table = readAt(in, eh.e_phoff, std::size_t{eh.e_phnum} * sizeof(Phdr));
    std::vector<Phdr> ph(table.size() / sizeof(Phdr));
    if (!ph.empty()) std::memcpy(ph.data(), table.data(), ph.size() * sizeof(Phdr));
    // PT_DYNAMIC gives the dynamic section, whose DT_STRTAB address maps to
    // the file through the PT_LOAD segments.
    std::vector<char> dynamic;
    for (const Phdr &p : ph) {
        // The limit of 65536 entries bounds what a damaged size field can make readAt allocate.
        if (p.p_type == PT_DYNAMIC && p.p_filesz <= 65536 * sizeof(Dyn)) dynamic = readAt(in, p.p_offset, p.p_filesz);
    }
    std::uint64_t strtab = 0, name = 0;
    bool haveName = false;
    for (std::size_t at = 0; at + sizeof(Dyn) <= dynamic.size(); at += sizeof(Dyn)) {
        Dyn d;
        std::memcpy(&d, dynamic.data() + at, sizeof d);
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
        // An offset into the string table, which may be listed later, so both values are collected
        // before either is used.
        if (d.d_tag == DT_SONAME) name = d.d_un.d_val, haveName = true;
    }
    if (!haveName) return "";
    for (const Phdr &p : ph) {
        // The test against p_vaddr comes first because the unsigned subtraction would wrap for a
        // lower address.
        if (p.p_type != PT_LOAD || strtab < p.p_vaddr || strtab - p.p_vaddr >= p.p_filesz) continue;
        const std::vector<char> text = readAt(in, p.p_offset + (strtab - p.p_vaddr) + name, 256);
        const auto end = std::find(text.begin(), text.end(), '\0');
        // No terminator within 256 bytes counts as no name, so the longest name returned has 255
        // characters.
        return end == text.end() ? "" : std::string(text.begin(), end);
    }
    return "";
}

} // namespace qvhost

#endif
