# What `cmake --install` puts in the prefix for host applications, in four components:
#   sdk        libzarvo_parla_sdk.so.<version> and its SONAME link
#   sdk_dev    the link-time name libzarvo_parla_sdk.so, the public headers, the CMake package
#              (zarvo_parla::sdk) and the pkg-config file zarvo-parla-sdk.pc
#   media      libzarvo_parla_media.so
#   media_dev  the media engine's record headers that the public headers include
# Nothing else is installed: not the engine's test controls, the local service and its
# certificates, the noise-reduction stand-in, the tests or the benchmarks.

# On a multiarch system libraries go to lib/<triplet> whatever the prefix, so that packages
# built from any configuration put them where Debian expects them.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE)
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
        "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PARLA_PACKAGE_NAME zarvo_parla_sdk)
set(PARLA_PACKAGE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/${PARLA_PACKAGE_NAME}")

# The engine's headers that the public headers reach; the rest of its interface (the engine
# classes and the test controls) is the SDK's business only.
set(PARLA_INSTALLED_MEDIA_HEADERS
    media_engine_export.hpp
    media_engine_records.hpp)

set_target_properties(zarvo_parla_sdk PROPERTIES EXPORT_NAME sdk)
set_target_properties(zarvo_parla_media PROPERTIES EXPORT_NAME media)
# The installed SDK finds the engine library beside its own file, in whatever prefix: a host's
# own search path (RUNPATH) covers only the libraries the host itself links.
set_target_properties(zarvo_parla_sdk PROPERTIES INSTALL_RPATH "$ORIGIN")
# The public headers are C++17.
target_compile_features(zarvo_parla_sdk INTERFACE cxx_std_17)

install(TARGETS zarvo_parla_sdk
    EXPORT zarvo_parla_sdk_targets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT sdk NAMELINK_COMPONENT sdk_dev
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(TARGETS zarvo_parla_media
    EXPORT zarvo_parla_sdk_targets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT media
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/zarvo"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
    COMPONENT sdk_dev
    FILES_MATCHING PATTERN "*.hpp")
list(TRANSFORM PARLA_INSTALLED_MEDIA_HEADERS
     PREPEND "${PROJECT_SOURCE_DIR}/media_engine/include/zarvo/parla/"
     OUTPUT_VARIABLE media_header_paths)
install(FILES ${media_header_paths}
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/zarvo/parla"
    COMPONENT media_dev)

# find_package(zarvo_parla_sdk CONFIG): zarvo_parla::sdk, which brings zarvo_parla::media.
install(EXPORT zarvo_parla_sdk_targets
    NAMESPACE zarvo_parla::
    FILE "${PARLA_PACKAGE_NAME}-targets.cmake"
    DESTINATION "${PARLA_PACKAGE_CMAKE_DIR}"
    COMPONENT sdk_dev)
configure_package_config_file(
    "${PROJECT_SOURCE_DIR}/cmake/zarvo_parla_sdk-config.cmake.in"
    "${PROJECT_BINARY_DIR}/package/${PARLA_PACKAGE_NAME}-config.cmake"
    INSTALL_DESTINATION "${PARLA_PACKAGE_CMAKE_DIR}")
# A new major version comes with a new SONAME.
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/package/${PARLA_PACKAGE_NAME}-config-version.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)
install(FILES
        "${PROJECT_BINARY_DIR}/package/${PARLA_PACKAGE_NAME}-config.cmake"
        "${PROJECT_BINARY_DIR}/package/${PARLA_PACKAGE_NAME}-config-version.cmake"
    DESTINATION "${PARLA_PACKAGE_CMAKE_DIR}"
    COMPONENT sdk_dev)

# pkg-config: written when installing, so that it names the prefix the files actually go to
# (`cmake --install --prefix`, or /usr when packaging) rather than the configured one.
foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(PARLA_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(PARLA_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
set(PARLA_PC_PREFIX "@PARLA_PC_PREFIX@")  # filled in at install time
set(pc_template "${PROJECT_BINARY_DIR}/package/zarvo-parla-sdk.pc.in")
configure_file("${PROJECT_SOURCE_DIR}/cmake/zarvo-parla-sdk.pc.in" "${pc_template}" @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pc_destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
    set(pc_destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
# Each destination gets its own scratch copy: an install and a packaging run may go at once.
install(CODE "
    set(PARLA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    string(MD5 scratch \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(scratch \"${PROJECT_BINARY_DIR}/package/pc-\${scratch}\")
    configure_file(\"${pc_template}\" \"\${scratch}/zarvo-parla-sdk.pc\" @ONLY)
    file(INSTALL DESTINATION \"${pc_destination}\" TYPE FILE
         FILES \"\${scratch}/zarvo-parla-sdk.pc\")
    file(REMOVE_RECURSE \"\${scratch}\")
    " COMPONENT sdk_dev)
