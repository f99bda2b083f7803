# What `cmake --install` puts where, in two components:
#   runtime      the library (libqv001.so.MAJOR and its file; qv001.dll) and qvhost
#   development  qv001.h, the libqv001.so link, the import libraries, the
#                CMake package (find_package(qv001), target qv001::qv001)
#                and the pkg-config file qv001.pc
include(CMakePackageConfigHelpers)

set(QV001_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qv001)

install(TARGETS qv001 EXPORT qv001Targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(WIN32)
    install(FILES $<TARGET_LINKER_FILE_DIR:qv001>/qv001.lib DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT development)
endif()
if(TARGET qvhost)
    install(TARGETS qvhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

install(EXPORT qv001Targets NAMESPACE qv001:: DESTINATION ${QV001_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qv001Config.cmake.in
    ${PROJECT_BINARY_DIR}/package/qv001Config.cmake INSTALL_DESTINATION ${QV001_CMAKE_DIR})
# Within one major version the records and entry points only grow.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/qv001ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/qv001Config.cmake ${PROJECT_BINARY_DIR}/package/qv001ConfigVersion.cmake
    DESTINATION ${QV001_CMAKE_DIR} COMPONENT development)

# pkg-config: relocatable, the prefix found from the file's own place.
file(RELATIVE_PATH QV001_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QV001_PC_TO_PREFIX "${QV001_PC_TO_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
        set(QV001_PC_${dir} ${CMAKE_INSTALL_${dir}})
    else()
        set(QV001_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qv001.pc.in ${PROJECT_BINARY_DIR}/package/qv001.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/qv001.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# Debian packages: libqv001 (runtime) and libqv001-dev (development).
set(CPACK_PACKAGE_NAME libqv001)
set(CPACK_PACKAGE_VENDOR "The qv001 developers")
set(CPACK_PACKAGE_CONTACT "qv001 developers <qv001@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqv001)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, zlib1g") # zlib: qvhost's PNG encoder
if(QVHOST_SERVE)
    # qvhost serve's server library.
    string(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ", libcpp-httplib0.11")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqv001-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libqv001 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "qv001 texture library and the qvhost program")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "qv001 header, CMake package and pkg-config file")
include(CPack)
