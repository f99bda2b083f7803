// Builds without a server library (Windows, 32-bit Linux): qvhost serve
// says that it is not there.
#include "host/error.h"
#include "host/serve.h"

namespace qvhost {

const char *serverMissing() {
    return "this build of qvhost has no serve command: the editor's server library (Debian's cpp-httplib) is "
           "there for 64-bit Linux only; run qvhost serve of the Linux x86-64 build";
}

int serve(const Library &, const ServeOptions &) { throw UsageError(serverMissing()); }

} // namespace qvhost
