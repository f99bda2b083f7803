/*
 * Builds JSON text by string concatenation, from the innermost value outwards. texturesJson walks
 * the texture table, looks up the entry point and creates a short-lived instance; jsonParam then
 * describes each of its parameters and leaves the value, read from the instance's block, to
 * jsonValue. Names, labels and error texts pass through jsonString, so a quote or line break in
 * them cannot end a literal early. A texture whose lookup or creation fails stays in the list with
 * its reason and null parameters, and the walk goes on.
 */
#include "host/json.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/error.h"

namespace qvhost {

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
        // Where char is signed, a byte from 0x80 up would be negative and pass the test for
        // control characters below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

std::string jsonValue(const Param &param, const unsigned char *block) {
    const std::string text = formatValue(param, block);
    switch (param.type) {
    case ParamColor: return "[" + text + "]";
    case ParamInt: return text;
    case ParamFlag: return text == "0" ? "false" : "true";
    case ParamReal: {
        // Copied bytewise because the offset into the block need not suit a float's alignment.
        float v;
        std::memcpy(&v, block + param.offset, sizeof v);
        // JSON has no infinities; a finite float's shortest text is a JSON number.
        return std::isfinite(v) ? text : "null";
    }
    default: return jsonString(text);
    }
}

std::string jsonParam(const Param &param, const unsigned char *block, const char *key) {
    return "{\"label\": " + jsonString(param.label) + ", \"type\": " + jsonString(typeName(param.type)) + ", \"" + key +
           "\": " + jsonValue(param, block) + "}";
}

std::string texturesJson(const Library &library, const TextureInfo *only) {
    std::string out = "{\"library\": " + jsonString(library.file()) + ",\n \"textures\": [";
    bool first = true;
    for (const TextureInfo &t : textures()) {
        // Addresses are compared, so `only` must point into the table itself; a copy of an entry
        // would match nothing.
        if (only != nullptr && only != &t) continue;
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += "{\"name\": " + jsonString(t.name) + ", \"symbol\": " + jsonString(t.symbol) +
               ", \"exportName\": " + jsonString(t.exportName) + ", \"ordinal\": " + std::to_string(t.ordinal);
        std::string why;
        const QvEntryPoint entry = library.find(t, &why);
        // The form, when the texture is there and its form can be read.
        std::unique_ptr<Instance> instance;
        if (entry != nullptr) {
            try {
                instance = std::make_unique<Instance>(t, entry);
            } catch (const Failure &f) {
                why = f.what();
            }
        }
        out += instance ? ", \"available\": true" : ", \"available\": false, \"reason\": " + jsonString(why);
        out += ",\n   \"variants\": [";
        for (int v = 0; v < t.variants; ++v) {
            out += (v ? ", " : "") + std::string("{\"variant\": ") + std::to_string(v) +
                   ", \"name\": " + jsonString(t.variantNames[v]) + "}";
        }
        out += "],\n   \"parameters\": ";
        if (!instance) {
            out += "null}";
            continue;
        }
        out += "[";
        for (std::size_t i = 0; i < instance->params().size(); ++i) {
            out += (i ? ",\n    " : "\n    ") + jsonParam(instance->params()[i], instance->block(), "default");
        }
        out += "]}";
    }
    return out + "\n ]}\n";
}

} // namespace qvhost
