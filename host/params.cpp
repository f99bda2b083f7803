/*
 * Turns the library's parameter descriptors into a table of types, labels and offsets, and uses it
 * to read and write the raw bytes of a parameter block. describeParams builds the table;
 * formatValue and storeValue switch on the same types and must agree on the layout of each one. A
 * user's setting passes through parseSetting, then findParam, then storeValue. Offsets are used as
 * the library gave them, so a Param belongs only with a block of the texture it was described
 * from.
 */
#include "host/params.h"

#include <cstring>

#include "host/error.h"
#include "host/text.h"

namespace qvhost {

namespace {

// A texture's form is short; a count beyond this is not a form.
constexpr int kMaxParams = 64;

// Copies the bytes instead of casting the pointer, because an offset into a byte block promises no
// alignment for a 16-bit read.
std::int16_t loadInt16(const unsigned char *p) {
    std::int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Callers parse with bounds no wider than -32768 to 32767, so the narrowing keeps the value.
void storeInt16(unsigned char *p, long v) {
    const auto narrow = static_cast<std::int16_t>(v);
    std::memcpy(p, &narrow, sizeof narrow);
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Being noreturn, it lets callers dereference an optional right after testing it.
[[noreturn]] void doesNotFit(const Param &param, std::string_view text) {
    throw UsageError(quoted(param.label) + " takes " + typeHint(param.type) + ", not " + quoted(text));
}

} // namespace

std::vector<Param> describeParams(QvEntryPoint entry, const SampleRecord &instance) {
    SampleRecord rec = instance;
    const int count = entry(CmdParamCount, &rec);
    if (count < 0 || count > kMaxParams) {
        throw Failure("the library reports " + std::to_string(count) + " parameters");
    }
    std::vector<Param> params;
    for (int k = 1; k <= count; ++k) {
        // The descriptor is copied over the start of the record.
        SampleRecord r = instance;
        entry(QV_CMD_DESCRIBE(k), &r);
        ParamDescriptor d;
        std::memcpy(&d, &r, sizeof d);
        if (d.label == nullptr) throw Failure("the library describes parameter " + std::to_string(k) + " without a label");
        // Param holds its own copy of the label, so the table does not depend on the library's
        // text staying in memory.
        params.push_back({d.type, d.label, d.offset});
    }
    return params;
}

const char *typeName(std::uint16_t type) {
    switch (type) {
    case ParamColor: return "color";
    case ParamInt: return "int";
    case ParamReal: return "real";
    case ParamFlag: return "flag";
    case ParamFile: return "file";
    default: return "unknown";
    }
}

const char *typeHint(std::uint16_t type) {
    switch (type) {
    case ParamColor: return "a colour red,green,blue (whole numbers from -32768 to 32767 each; 0 to 16383 is none to full)";
    case ParamInt: return "a whole number from -32768 to 32767";
    case ParamReal: return "a real number such as 0.5";
    case ParamFlag: return "a switch, 0 or 1";
    case ParamFile: return "a file name of at most 259 bytes";
    default: return "no value that qvhost knows how to write";
    }
}

std::string formatValue(const Param &param, const unsigned char *block) {
    const unsigned char *p = block + param.offset;
    switch (param.type) {
    // The channels lie side by side, two bytes each: 16-bit values 100, 0 and -1 at offsets 0, 2
    // and 4 give "100,0,-1".
    case ParamColor:
        return std::to_string(loadInt16(p)) + "," + std::to_string(loadInt16(p + 2)) + "," +
               std::to_string(loadInt16(p + 4));
    case ParamInt:
    case ParamFlag: return std::to_string(loadInt16(p));
    case ParamReal: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return formatReal(v);
    }
    case ParamFile: {
        const char *name = reinterpret_cast<const char *>(p);
        // The bound keeps the read inside the field even when no terminator is found there.
        return std::string(name, strnlen(name, QV_FILE_NAME_SIZE - 1));
    }
    default: return "?";
    }
}

// Each case finishes parsing before it writes its first byte, so a text that does not fit leaves
// the block unchanged.
void storeValue(const Param &param, std::string_view text, unsigned char *block) {
    unsigned char *p = block + param.offset;
    switch (param.type) {
    case ParamColor: {
        const auto parts = split(text, ',');
        if (parts.size() != 3) doesNotFit(param, text);
        long channels[3];
        for (int i = 0; i < 3; ++i) {
            const auto v = parseInteger(parts[i], -32768, 32767);
            if (!v) doesNotFit(param, text);
            channels[i] = *v;
        }
        for (int i = 0; i < 3; ++i) storeInt16(p + 2 * i, channels[i]);
        return;
    }
    case ParamInt: {
        const auto v = parseInteger(text, -32768, 32767);
        if (!v) doesNotFit(param, text);
        storeInt16(p, *v);
        return;
    }
    case ParamReal: {
        const auto v = parseReal(text);
        if (!v) doesNotFit(param, text);
        // Copied byte for byte, so parseReal has to yield the same float type that formatValue
        // reads back.
        std::memcpy(p, &*v, sizeof *v);
        return;
    }
    case ParamFlag: {
        const auto v = parseInteger(text, 0, 1);
        if (!v) doesNotFit(param, text);
        storeInt16(p, *v);
        return;
    }
    case ParamFile: {
        // One byte is kept for the terminator, and an embedded null is refused because formatValue
        // would stop reading there. The message quotes at most the first 40 bytes.
        if (text.size() > QV_FILE_NAME_SIZE - 1 || text.find('\0') != std::string_view::npos) {
            doesNotFit(param, text.substr(0, 40));
        }
        // Clearing the whole field supplies the terminator and removes the tail of a longer
        // earlier name.
        std::memset(p, 0, QV_FILE_NAME_SIZE);
        std::memcpy(p, text.data(), text.size());
        return;
    }
    default: doesNotFit(param, text);
    }
}

// The exact pass runs over the whole table first: with labels "width:" and "Width", asking for
// "Width" gives the second. The result points into params and is valid only while that vector is
// unchanged.
const Param *findParam(const std::vector<Param> &params, std::string_view label) {
    for (const Param &p : params) {
        if (p.label == label) return &p;
    }
    const auto loose = [](std::string_view s) {
        s = trim(s);
        if (!s.empty() && s.back() == ':') s.remove_suffix(1);
        // The second trim handles a blank before the colon: "Width :" becomes "Width " and then
        // "width".
        return lowerCase(trim(s));
    };
    for (const Param &p : params) {
        if (loose(p.label) == loose(label)) return &p;
    }
    return nullptr;
}

std::string quotedLabels(const std::vector<Param> &params) {
    std::vector<std::string> labels;
    for (const Param &p : params) labels.push_back(quoted(p.label));
    return joinList(labels);
}

Setting parseSetting(std::string_view text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos || trim(text.substr(0, eq)).empty()) {
        throw UsageError("--set takes \"LABEL=VALUE\", not " + quoted(text));
    }
    // Only the first '=' splits, so "a=b=c" gives label "a" and value "b=c". An empty value is
    // accepted here and left for storeValue to judge.
    return {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

std::vector<std::string> formatAll(const std::vector<Param> &params, const unsigned char *block) {
    std::vector<std::string> values;
    for (const Param &p : params) values.push_back(formatValue(p, block));
    return values;
}

} // namespace qvhost
