# The packages (scripts/package runs CPack on three builds):
#   Windows:  edprobe-VERSION-win32.zip, edprobe-VERSION-win64.zip   (ZIP)
#   Linux:    edprobe_VERSION_ARCH.deb                               (DEB)
#             edprobe-VERSION-Linux-PROCESSOR.tar.gz                 (TGZ)
set(CPACK_PACKAGE_NAME edprobe)
set(CPACK_PACKAGE_VENDOR "the edprobe authors")
set(CPACK_PACKAGE_CONTACT "${EDPROBE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tell which edition of WMO GRIB a file holds")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(WIN32)
  set(CPACK_RESOURCE_FILE_README ${EDPROBE_WINDOWS_README})
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME edprobe-${PROJECT_VERSION}-win32)
  else()
    set(CPACK_PACKAGE_FILE_NAME edprobe-${PROJECT_VERSION}-win64)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_PACKAGE_FILE_NAME edprobe-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR "DEB;TGZ")
endif()

# Debian: name_version_arch.deb, with the library's shlibs and ldconfig
# trigger, and dependencies found by dpkg-shlibdeps.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "edprobe reports whether a file holds a message in edition 1 or 2 of the
WMO FM 92 GRIB format for gridded data (weather and climate), from the
first message whose indicator section and end section agree.
.
This package holds the library (libedprobe.so, one C function), its
header, pkg-config file and CMake package, and the edprobe command-line
tool with its manual page.")

include(CPack)
