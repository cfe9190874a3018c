# `cpack -G DEB` in the build folder makes three Debian packages from the install components:
#   libzarvo-parla-sdk<SONAME version>  (component sdk)   the SDK's shared library
#   libzarvo-parla-media                (component media) the media engine library
#   libzarvo-parla-sdk-dev              (sdk_dev, media_dev) link name, headers, CMake package,
#                                       pkg-config file; depends on both libraries
# Debian names a runtime package after the library's SONAME and keeps libraries whose SONAMEs
# change independently in packages of their own: the engine's SONAME carries no version and does
# not follow the SDK's, so it gets its own package rather than riding in the SDK's.

get_target_property(parla_sdk_soversion zarvo_parla_sdk SOVERSION)
set(parla_package_version "${PROJECT_VERSION}")
set(parla_sdk_package "libzarvo-parla-sdk${parla_sdk_soversion}")
set(parla_media_package "libzarvo-parla-media")
set(parla_dev_package "libzarvo-parla-sdk-dev")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvo-parla-sdk)
set(CPACK_PACKAGE_VERSION "${parla_package_version}")
set(CPACK_PACKAGE_CONTACT "zarvo parla SDK team <sdk@parla.zarvo.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
# Only these: a component some other install rule might add never slips into a package.
set(CPACK_COMPONENTS_ALL sdk media sdk_dev media_dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Dependencies on system libraries come from dpkg-shlibdeps. It cannot map the engine library,
# which no installed package provides yet, to a package (and warns so): that dependency is
# stated here, exact, since the engine's SONAME promises no compatibility across versions.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${parla_sdk_package}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${parla_media_package} (= ${parla_package_version})")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "client SDK for zarvo parla audio and video conferences
 The shared library libzarvo_parla_sdk that host applications link to open
 sessions, join conferences and drive audio, video and spatial audio.")
# Packages built against the SDK depend on this package through its shlibs entry.
set(parla_shlibs_file "${PROJECT_BINARY_DIR}/package/deb/runtime/shlibs")
file(WRITE "${parla_shlibs_file}"
     "libzarvo_parla_sdk ${parla_sdk_soversion} ${parla_sdk_package} (>= ${parla_package_version})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${parla_shlibs_file}")

set(CPACK_DEBIAN_MEDIA_PACKAGE_NAME "${parla_media_package}")
set(CPACK_DEBIAN_MEDIA_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_MEDIA_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_MEDIA_DESCRIPTION
    "media engine library of the zarvo parla SDK
 The shared library libzarvo_parla_media that captures, encodes, sends,
 receives and renders the audio and video of a conference for the SDK.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${parla_dev_package}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${parla_sdk_package} (= ${parla_package_version}), ${parla_media_package} (= ${parla_package_version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "development files of the zarvo parla client SDK
 Headers of namespace zarvo::parla, the link-time library name, the CMake
 package zarvo_parla_sdk (target zarvo_parla::sdk) and the pkg-config
 module zarvo-parla-sdk.")

include(CPack)
cpack_add_component_group(runtime)
cpack_add_component_group(media)
cpack_add_component_group(development)
cpack_add_component(sdk GROUP runtime)
cpack_add_component(media GROUP media)
cpack_add_component(sdk_dev GROUP development)
cpack_add_component(media_dev GROUP development)
