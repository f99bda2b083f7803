# qv001.dll: exported by name and ordinal through the generated module
# definition, with a version resource; its import libraries map the header's
# names to the decorated exports (the linker's own import library would
# carry only the decorated names, which no C declaration can reach).
enable_language(RC)
set_target_properties(qv001 PROPERTIES PREFIX "" OUTPUT_NAME qv001)
target_sources(qv001 PRIVATE ${PROJECT_BINARY_DIR}/exports/qv001.def)

configure_file(${PROJECT_SOURCE_DIR}/frame/version.rc.in ${PROJECT_BINARY_DIR}/exports/version.rc @ONLY)
target_sources(qv001 PRIVATE ${PROJECT_BINARY_DIR}/exports/version.rc)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QV001_DLLTOOL_MACHINE i386:x86-64)
else()
    set(QV001_DLLTOOL_MACHINE i386)
endif()

# mingw's dlltool, from the toolchain that builds the DLL.
if(NOT CMAKE_DLLTOOL)
    get_filename_component(qv001_compiler_dir ${CMAKE_C_COMPILER} DIRECTORY)
    string(REGEX REPLACE "-gcc(-posix|-win32)?$" "" qv001_triplet_prefix "${CMAKE_C_COMPILER}")
    find_program(CMAKE_DLLTOOL NAMES ${qv001_triplet_prefix}-dlltool ${CMAKE_LIBRARY_ARCHITECTURE}-dlltool dlltool
        HINTS ${qv001_compiler_dir})
endif()
if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dlltool of the mingw toolchain not found: set CMAKE_DLLTOOL")
endif()
add_custom_command(TARGET qv001 POST_BUILD
    COMMAND ${CMAKE_COMMAND}
        -DDLLTOOL=${CMAKE_DLLTOOL} -DMACHINE=${QV001_DLLTOOL_MACHINE}
        -DDEF=${PROJECT_BINARY_DIR}/exports/qv001-import.def
        -DOUT=$<TARGET_LINKER_FILE:qv001>
        -DMSVC_OUT=$<TARGET_LINKER_FILE_DIR:qv001>/qv001.lib
        "-DSYMBOLS=${QV001_TEXTURE_SYMBOLS}"
        -P ${PROJECT_SOURCE_DIR}/cmake/import-library.cmake
    COMMENT "Import libraries of qv001.dll with the header's names"
    VERBATIM)
