# The packages (scripts/package runs CPack on three builds):
#   Windows:  edprobe-VERSION-win32.zip, edprobe-VERSION-win64.zip   (ZIP)
#   Linux:    libedprobe1_VERSION_ARCH.deb, libedprobe-dev_VERSION_ARCH.deb,
#             edprobe_VERSION_ARCH.deb: one per component    (DEB)
#             edprobe-VERSION-Linux-PROCESSOR.tar.gz: all three   (TGZ)
# The zips and the tarball hold every component; the .deb is split as
# Debian splits a library (cmake/install.cmake).
set(CPACK_PACKAGE_NAME edprobe)
set(CPACK_PACKAGE_VENDOR "the edprobe authors")
set(CPACK_PACKAGE_CONTACT "${EDPROBE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(WIN32)
  set(CPACK_RESOURCE_FILE_README ${EDPROBE_WINDOWS_README})
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_PACKAGE_FILE_NAME ${EDPROBE_ZIP_NAME})  # cmake/install.cmake
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_PACKAGE_FILE_NAME edprobe-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR "DEB;TGZ")
endif()

# Debian: one package per component, name_version_arch.deb each, with
# dependencies found by dpkg-shlibdeps; the library's package carries its
# shlibs and (cmake/debian.cmake) the ldconfig trigger. Each description's
# first line is the package's synopsis.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE edprobe)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# No summary for all: CPack would put it above each package's own synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(about "edprobe finds the messages of files in the WMO FM 92 GRIB format for
gridded data (weather and climate), editions 1 and 2: a message is one
whose indicator section and end section agree.
.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${EDPROBE_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "which edition of WMO GRIB a file holds - library
${about}
This package holds the shared library, libedprobe.so.1, whose one C
function answers that question for a path.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${EDPROBE_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${EDPROBE_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "which edition of WMO GRIB a file holds - development files
${about}
This package holds what building against the library takes: the header
edprobe.h, the link libedprobe.so, the pkg-config file edprobe.pc and the
CMake package (find_package(edprobe)).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${EDPROBE_TOOL_PACKAGE})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "list, select, extract and check GRIB messages - command-line tool
${about}
This package holds the edprobe command-line tool, with its manual page. It
lists every message of files, folders and streams, and the keys of each
field (date, parameter, level, step) read from the header sections alone;
selects fields by their keys (-w) and copies their messages out byte for
byte (--extract); and checks files and their .idx and .index sidecars for
damage (--check), as text or JSON Lines.")

include(CPack)
