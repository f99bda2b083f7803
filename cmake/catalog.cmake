# Reads the texture catalogue (frame/catalog.h) and writes the files that
# list the entry points:
#   qv001.def         the DLL's module definition: "@F$qipv" = F @ordinal
#   qv001.map         the version script of libqv001.so: the functions, nothing else
#   qv001-import.def  the import libraries' definition: F == "@F$qipv"
# into OUT_DIR, and sets QV001_TEXTURE_SYMBOLS in the caller's scope.
# Written only when the text changes, so that a new configure relinks nothing.
function(qv001_write_if_changed file text)
    if(EXISTS ${file})
        file(READ ${file} old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE ${file} "${text}")
endfunction()

function(qv001_write_export_files catalog out_dir)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${catalog})
    # The rows end in the macro's line continuations, which a CMake list
    # would take for escaped separators: drop them before splitting.
    file(READ ${catalog} text)
    string(REPLACE "\\" "" text "${text}")
    string(REGEX MATCHALL "\n *QV_TEXTURE\\([^\n]*" rows "${text}")
    set(def "LIBRARY \"qv001.dll\"\nEXPORTS\n")
    set(import "LIBRARY \"qv001.dll\"\nEXPORTS\n")
    set(map "{\n    global:\n")
    set(symbols)
    set(ordinals)
    foreach(row IN LISTS rows)
        if(NOT row MATCHES "^\n *QV_TEXTURE\\(([A-Za-z0-9]+), *([A-Za-z_][A-Za-z0-9_]*), *([0-9]+),")
            message(FATAL_ERROR "${catalog}: cannot read the row '${row}'")
        endif()
        set(symbol ${CMAKE_MATCH_2})
        set(ordinal ${CMAKE_MATCH_3})
        if(symbol IN_LIST symbols OR ordinal IN_LIST ordinals)
            message(FATAL_ERROR "${catalog}: ${symbol} or ordinal ${ordinal} appears twice")
        endif()
        list(APPEND symbols ${symbol})
        list(APPEND ordinals ${ordinal})
        string(APPEND def "    \"@${symbol}$qipv\" = ${symbol} @${ordinal}\n")
        # No ordinal here: dlltool takes "F == X @n" for a syntax error.
        string(APPEND import "    ${symbol} == \"@${symbol}$qipv\"\n")
        string(APPEND map "        ${symbol};\n")
    endforeach()
    if(NOT symbols)
        message(FATAL_ERROR "${catalog}: no QV_TEXTURE rows")
    endif()
    string(APPEND map "    local:\n        *;\n};\n")
    qv001_write_if_changed(${out_dir}/qv001.def "${def}")
    qv001_write_if_changed(${out_dir}/qv001-import.def "${import}")
    qv001_write_if_changed(${out_dir}/qv001.map "${map}")
    set(QV001_TEXTURE_SYMBOLS ${symbols} PARENT_SCOPE)
endfunction()
