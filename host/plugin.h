// Loading the qv001 library from its file, finding its entry points by name
// (and on Windows checking their ordinals), and one texture instance driven
// in the library's calling order: create, count, describe, edit, validate,
// samples, destroy.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame/catalog.h"
#include "host/params.h"
#include "qv001.h"

namespace qvhost {

// What the host knows of each of the library's ten textures.
struct TextureInfo {
    const char *name;       // shown to the user and typed by them (any case)
    const char *symbol;     // the function name: the Linux symbol
    const char *exportName; // the Windows export
    int ordinal;
    int variants;
    const char *variantNames[qv::catalog::kMaxVariants];
};

// The ten textures in ordinal order.
const std::vector<TextureInfo> &textures();
// By name, ignoring case; null when there is none.
const TextureInfo *findTexture(std::string_view name);
// "Tile, Simple, ..." for messages.
std::string textureNames();
// A variant's picture by default: "brick-0.png".
std::string pictureName(const TextureInfo &texture, int variant);

// The library file that qvhost loads by default: qv001.dll next to the
// program; libqv001.so.MAJOR next to it (a build) or in the library folder
// of its installed prefix.
std::string defaultLibraryFile();
// The version that a library file carries, read from the file without
// loading it ("0.2.0 (libqv001.so.0.2.0, soname libqv001.so.0)"), or empty
// when it carries none.
std::string libraryVersion(const std::string &file);

class Library {
public:
    // Loads the file (a path, never a name searched for). Throws Failure.
    explicit Library(const std::string &file);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    const std::string &file() const { return file_; }
    // The texture's entry point, or null with the reason in *whyMissing:
    // which symbol the file lacks (or, on Windows, which ordinal is wrong).
    QvEntryPoint find(const TextureInfo &texture, std::string *whyMissing) const;
    // The entry point; throws Failure with the reason when it is missing.
    QvEntryPoint require(const TextureInfo &texture) const;

private:
    std::string file_;
    void *handle_ = nullptr;
};

// The Image texture's search directories, as the library reads them.
class SearchPaths {
public:
    static constexpr std::size_t kMaxLength = QV_HOSTPATHS_ENTRY_SIZE - 1;

    // Each directory gets a trailing separator when it has none. Without
    // any, the one entry is empty: names are then taken as they are,
    // relative to the current directory. Throws UsageError for an empty or
    // too long directory, or too many of them.
    explicit SearchPaths(const std::vector<std::string> &directories);

    HostPaths *record() { return record_.get(); }
    const std::vector<std::string> &entries() const { return entries_; }

private:
    std::unique_ptr<HostPaths> record_;
    std::vector<std::string> entries_;
};

// One texture instance: CmdCreate, then the form (CmdParamCount and
// CmdDescribe) at construction, CmdDestroy at the end.
class Instance {
public:
    // Throws Failure when CmdCreate fails or the form cannot be read; a
    // block that was created is destroyed first.
    Instance(const TextureInfo &texture, QvEntryPoint entryPoint);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    const TextureInfo &texture() const { return texture_; }
    QvEntryPoint entry() const { return entry_; }
    const std::vector<Param> &params() const { return params_; }
    unsigned char *block() { return static_cast<unsigned char *>(rec_.params); }
    const unsigned char *block() const { return static_cast<const unsigned char *>(rec_.params); }

    // Hangs the search directories on the record; they must outlive it.
    void setSearchPaths(SearchPaths *paths) { rec_.host = paths ? paths->record() : nullptr; }

    // Applies --set "LABEL=VALUE" edits in order. Throws UsageError.
    void apply(const std::vector<Setting> &settings);

    struct Change {
        std::string label, before, after;
        // "validation changed "B. Width" from 0 to 1".
        std::string text() const;
    };
    // Sends CmdValidate; returns its result and fills *changes with the
    // values that validation changed.
    int validate(std::vector<Change> *changes);

    // A record for one sampling thread, on the shared block.
    SampleRecord samplingRecord() const;

private:
    const TextureInfo &texture_;
    QvEntryPoint entry_;
    SampleRecord rec_{};
    std::vector<Param> params_;
};

} // namespace qvhost
