// JSON text for scripts and the editor page: the textures of a library with
// their variants and editing forms, and the values of a form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/plugin.h"

namespace qvhost {

// A JSON string literal, quotes included.
std::string jsonString(std::string_view s);

// A parameter's value in the block as JSON: [r, g, b] for a colour, a number
// for an integer or a real, true or false for a flag, a string for a file.
std::string jsonValue(const Param &param, const unsigned char *block);

// One parameter: {"label", "type", key: value}.
std::string jsonParam(const Param &param, const unsigned char *block, const char *key);

// {"library": FILE, "textures": [...]}: every texture (or only `only`) with
// its name, symbol, export name, ordinal, availability (and the reason when
// it is unavailable: its entry point is missing, or its form cannot be read), variants with their names, and parameters with label,
// type and default value, read from the block after CmdCreate.
std::string texturesJson(const Library &library, const TextureInfo *only = nullptr);

} // namespace qvhost
