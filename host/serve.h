// qvhost serve: the editor as a local web page (Linux builds only).
#pragma once

#include <string>
#include <vector>

#include "host/plugin.h"

namespace qvhost {

struct ServeOptions {
    std::string listen = "127.0.0.1";
    int port = 8741; // 0: any free port
    std::vector<std::string> dirs;
    std::string libraryArgument; // --library as given
    int threads = 1;
    int sessionTimeout = 120; // seconds
    bool quiet = false;
};

// Null when this build has the server; else why it has not.
const char *serverMissing();

// Serves until SIGINT or SIGTERM; prints the page's address on stdout once
// it listens. Throws Failure when it cannot listen.
int serve(const Library &library, const ServeOptions &options);

} // namespace qvhost
