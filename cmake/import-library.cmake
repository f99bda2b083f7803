# Writes the import libraries of qv001.dll from the import definition:
#   cmake -DDLLTOOL=... -DMACHINE=... -DDEF=... -DOUT=... -DSYMBOLS=a;b
#         [-DLLVM_DLLTOOL=... -DLLVM_MACHINE=... -DMSVC_OUT=...] -P import-library.cmake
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

get_filename_component(bin_dir ${DLLTOOL} DIRECTORY)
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

if(LLVM_DLLTOOL)
    qv001_run("llvm-dlltool" ${LLVM_DLLTOOL} -m ${LLVM_MACHINE} -d ${DEF} -l ${MSVC_OUT})
endif()
