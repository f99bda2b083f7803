// What the loader would trip over in a library file before it maps it: a
// file cut short makes dlopen map pages past its end, and touching them
// kills the process (SIGBUS). The check reads only the headers.
#pragma once

#include <string>

namespace qvhost {

// Empty when `path` holds a complete ELF shared object of this program's
// class and machine (every loadable segment lies within the file); else what
// is wrong, for a message.
std::string elfProblem(const std::string &path);

// The DT_SONAME of an ELF shared object of this program's class, or empty.
std::string elfSoname(const std::string &path);

} // namespace qvhost
