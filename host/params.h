// The editing form of a texture: its parameters as the library describes
// them, and reading and writing their values in the parameter block by
// type. Values are written as the user types them: "16383,0,0" for a
// colour, "4096" for a whole number, "0.5" for a real, "1" for a switch and
// a plain name for a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv001.h"

namespace qvhost {

struct Param {
    std::uint16_t type; // a QvParamType
    std::string label;  // the library's own text, e.g. "B. Width"
    std::uint16_t offset;
};

// CmdParamCount, then CmdDescribe -1 .. -N, each on a scratch copy of the
// instance's record: describing writes over the start of the record. Throws
// Failure when the library answers with something no form can be built from.
std::vector<Param> describeParams(QvEntryPoint entry, const SampleRecord &instance);

// "color", "int", "real", "flag", "file".
const char *typeName(std::uint16_t type);
// What the type takes, for messages: "a switch, 0 or 1".
const char *typeHint(std::uint16_t type);

// The value in the block as the user would type it.
std::string formatValue(const Param &param, const unsigned char *block);
// Parses `text` for the parameter's type and stores it in the block. Throws
// UsageError, naming the label, when the text does not fit the type.
void storeValue(const Param &param, std::string_view text, unsigned char *block);

// The parameter with that label: the exact text first, then ignoring case,
// surrounding blanks and a trailing colon ("vertical" finds "Vertical:").
// Null when there is none.
const Param *findParam(const std::vector<Param> &params, std::string_view label);
// "\"Brick\", \"Mortar\", ..." for messages.
std::string quotedLabels(const std::vector<Param> &params);

// One --set "LABEL=VALUE", split at the first '='. Throws UsageError.
struct Setting {
    std::string label, value;
};
Setting parseSetting(std::string_view text);

// The values of every parameter, formatted, in describe order.
std::vector<std::string> formatAll(const std::vector<Param> &params, const unsigned char *block);

} // namespace qvhost
