# Writes the import libraries of qv001.dll from the import definition:
#   cmake -DDLLTOOL=... -DMACHINE=... -DDEF=... -DOUT=... -DSYMBOLS=a;b
#         -DMSVC_OUT=... -P import-library.cmake
# OUT is the mingw import library (libqv001.dll.a); MSVC_OUT (qv001.lib) is
# the same file under the name that MSVC-style linkers look for: dlltool
# writes the long import format, which they read. (llvm-dlltool 14 writes
# the names as weak aliases of symbols that no member defines, which lld
# refuses.)
# dlltool reports a bad line of a definition on stderr and still exits 0,
# dropping the lines after it: any output fails the step, and the library
# must define every symbol of the catalogue.
function(qv001_run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
        message(FATAL_ERROR "${what} failed (${rc}): ${out}${err}")
    endif()
endfunction()

qv001_run("dlltool" ${DLLTOOL} -m ${MACHINE} -d ${DEF} -l ${OUT})

string(REGEX REPLACE "dlltool$" "nm" nm ${DLLTOOL})
if(NOT EXISTS ${nm})
    message(FATAL_ERROR "no nm beside ${DLLTOOL}")
endif()
execute_process(COMMAND ${nm} -g ${OUT} RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm ${OUT} failed: ${err}")
endif()
foreach(symbol IN LISTS SYMBOLS)
    # i686 C names carry a leading underscore.
    if(NOT listing MATCHES "T _?${symbol}\n")
        message(FATAL_ERROR "${OUT} does not define ${symbol}")
    endif()
endforeach()

file(COPY_FILE ${OUT} ${MSVC_OUT} ONLY_IF_DIFFERENT)
