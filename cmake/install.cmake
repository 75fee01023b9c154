# Install rules: the library and its header, the CMake package, edprobe.pc,
# the man page and the licence; and the packages that CPack makes of them
# (scripts/package). Every file belongs to one of three components, the
# packages of the Debian split (cmake/package.cmake):
#   runtime  the shared library as programs load it        libedprobe1
#   dev      what building against it takes: the header, the
#            link libedprobe.so or the archive, the CMake
#            package, edprobe.pc, the Windows import libraries  libedprobe-dev
#   tool     the command-line tool and its man page          edprobe
include(CMakePackageConfigHelpers)

# The README of the Windows zips, for people on Windows.
if(WIN32)
  # Each zip's processor as the other zip's README names it, as its own
  # README names it, and MinGW-w64's prefix for it.
  set(zip_win32 "32-bit x86" "32-bit x86 (Win32)" i686-w64-mingw32)
  set(zip_win64 "64-bit x64" "64-bit x64" x86_64-w64-mingw32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(zip win32)
    set(EDPROBE_OTHER_ZIP win64)
  else()
    set(zip win64)
    set(EDPROBE_OTHER_ZIP win32)
  endif()
  set(EDPROBE_ZIP_NAME edprobe-${PROJECT_VERSION}-${zip})
  list(GET zip_${zip} 1 EDPROBE_ZIP_MACHINE)
  list(GET zip_${zip} 2 EDPROBE_MINGW_PREFIX)
  list(GET zip_${EDPROBE_OTHER_ZIP} 0 EDPROBE_OTHER_MACHINE)
  set(EDPROBE_WINDOWS_README ${PROJECT_BINARY_DIR}/README.txt)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/README-windows.txt.in ${EDPROBE_WINDOWS_README}
                 @ONLY NEWLINE_STYLE WIN32)
endif()

# The Debian packages of the three components: the library's package is
# named after its SONAME, libedprobe.so.1, as Debian names them.
set(EDPROBE_RUNTIME_PACKAGE libedprobe${PROJECT_VERSION_MAJOR})
set(EDPROBE_DEV_PACKAGE libedprobe-dev)
set(EDPROBE_TOOL_PACKAGE edprobe)

set(EDPROBE_PACKAGE_CONTACT "the edprobe authors <edprobe-authors@example.org>" CACHE STRING
    "Maintainer named in the Debian package and its changelog")
option(EDPROBE_DEBIAN_LAYOUT
  "Lay the install out as a Debian package wants it (scripts/package sets this)" OFF)

set(EDPROBE_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/edprobe CACHE STRING
    "Where the CMake package goes, under the install prefix")
set(EDPROBE_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig CACHE STRING
    "Where edprobe.pc goes, under the install prefix")

# Debian wants shared libraries without the executable bit.
set(library_permissions)
if(EDPROBE_DEBIAN_LAYOUT)
  set(library_permissions PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
install(TARGETS edprobe EXPORT edprobeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ${library_permissions}
    COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT edprobeTargets
  NAMESPACE edprobe::
  DESTINATION ${EDPROBE_CMAKEDIR}
  COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/edprobeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/edprobeConfig.cmake
  INSTALL_DESTINATION ${EDPROBE_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/edprobeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/edprobeConfig.cmake
  ${PROJECT_BINARY_DIR}/edprobeConfigVersion.cmake
  DESTINATION ${EDPROBE_CMAKEDIR}
  COMPONENT dev)

# edprobe.pc (not on Windows, where the zips are unpacked anywhere). It
# finds the prefix from where it lies itself (${pcfiledir}), so that an
# install moved or made elsewhere (cmake --install --prefix DIR, the
# tarball unpacked anywhere) answers with its own paths. Directories given
# as absolute paths stay as given.
if(IS_ABSOLUTE "${EDPROBE_PKGCONFIGDIR}")
  set(EDPROBE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  # From lib/pkgconfig (or lib/ARCH/pkgconfig) back up to the prefix.
  file(RELATIVE_PATH up "/prefix/${EDPROBE_PKGCONFIGDIR}" "/prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(EDPROBE_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(EDPROBE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(EDPROBE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(EDPROBE_PC_CFLAGS "")
set(EDPROBE_PC_LIBS_PRIVATE "")
if(NOT EDPROBE_SHARED)
  # The archive holds C++ code: a C program links it with the C++ runtime.
  set(EDPROBE_PC_CFLAGS " -DEDPROBE_STATIC")
  if(EDPROBE_CXX_RUNTIME)
    set(EDPROBE_PC_LIBS_PRIVATE "-l${EDPROBE_CXX_RUNTIME}")
  endif()
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/edprobe.pc.in ${PROJECT_BINARY_DIR}/edprobe.pc @ONLY)
if(NOT WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/edprobe.pc DESTINATION ${EDPROBE_PKGCONFIGDIR} COMPONENT dev)
endif()

# The man page goes with the tool, where there is man.
if(EDPROBE_BUILD_TOOL AND NOT WIN32)
  set(man_page ${PROJECT_SOURCE_DIR}/man/edprobe.1)
  if(EDPROBE_DEBIAN_LAYOUT)
    # Debian installs man pages compressed, reproducibly (no name, no time).
    find_program(EDPROBE_GZIP gzip REQUIRED)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/edprobe.1.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${man_page} ${PROJECT_BINARY_DIR}/man/edprobe.1
      COMMAND ${EDPROBE_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/edprobe.1
      DEPENDS ${man_page} VERBATIM)
    add_custom_target(edprobe_man ALL DEPENDS ${PROJECT_BINARY_DIR}/man/edprobe.1.gz)
    set(man_page ${PROJECT_BINARY_DIR}/man/edprobe.1.gz)
  endif()
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
endif()

# The licence: in the archive's top folder on Windows, where a zip's user
# looks; as the package's copyright file on Debian; in the doc folder
# elsewhere. The README goes with it.
if(WIN32)
  # The zips' README is for people on Windows: what each file is and how to
  # link (cmake/README-windows.txt.in).
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${EDPROBE_WINDOWS_README} DESTINATION .
          COMPONENT runtime)
elseif(EDPROBE_DEBIAN_LAYOUT)
  include(${PROJECT_SOURCE_DIR}/cmake/debian.cmake)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()

if(WIN32 AND EDPROBE_SHARED)
  # Beside MinGW's import library libedprobe.dll.a: the one for Microsoft's
  # linkers, and the module definition from which any other can be made.
  if(TARGET edprobe_msvc_implib)
    install(FILES ${PROJECT_BINARY_DIR}/edprobe.lib DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/probe/edprobe.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT dev)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
