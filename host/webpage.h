// The editor's page: the files of host/web/, built into qvhost.
#pragma once

#include <cstddef>
#include <vector>

namespace qvhost {

struct WebFile {
    const char *name; // "index.html", "editor.js"
    const char *type; // its media type
    const char *data;
    std::size_t size;
};

const std::vector<WebFile> &webFiles();

} // namespace qvhost
