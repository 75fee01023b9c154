# What each Debian package carries in /usr/share/doc/PACKAGE: the copyright
# file (the licence, in Debian's machine-readable form) and a changelog,
# compressed without a name or time so that the package is reproducible;
# and in the library package's control archive the trigger that runs
# ldconfig and the symbols file, from which dpkg-shlibdeps tells what
# version a program that uses the library needs (packaging/debian/
# libedprobe1/).
set(doc ${PROJECT_BINARY_DIR}/debian-doc)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
# The licence text as a copyright file's paragraph: indented, blank lines as " .".
string(FIND "${license}" "Permission" start)
string(SUBSTRING "${license}" ${start} -1 license_body)
string(REGEX REPLACE "\n+$" "" license_body "${license_body}")
string(REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REPLACE "\n" "\n " license_body "${license_body}")
file(WRITE ${doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: edprobe

Files: *
Copyright: 2026 the edprobe authors
License: Expat

Files: fields/wmo_names.inc fields/grib2_layouts.inc fields/grib2_templates.h
Copyright: 2020-2024 the World Meteorological Organization
Comment: Derived from the WMO's CSV code tables and templates of GRIB edition 2
 (fields/wmo_names.LICENSE.md, fields/grib2_layouts.LICENSE.md).
License: Expat

Files: fields/concepts.inc fields/grib2_layout_names.txt
Copyright: 2005- ECMWF (The European Centre for Medium-Range Weather Forecasts)
Comment: Derived from ecCodes' definition files, version 2.28
 (fields/concepts.LICENSE.md, fields/grib2_layout_names.LICENSE.md).
License: Apache-2.0
 On Debian systems, the complete text of the Apache License, Version 2.0,
 can be found in /usr/share/common-licenses/Apache-2.0.

License: Expat
 ${license_body}
")

string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog
"edprobe (${PROJECT_VERSION}) unstable; urgency=medium

  * edprobe ${PROJECT_VERSION}.

 -- ${EDPROBE_PACKAGE_CONTACT}  ${changelog_date}
")
find_program(EDPROBE_GZIP gzip REQUIRED)
execute_process(COMMAND ${EDPROBE_GZIP} -9nf ${doc}/changelog COMMAND_ERROR_IS_FATAL ANY)
set(components runtime dev)
if(EDPROBE_BUILD_TOOL)
  list(APPEND components tool)
endif()
foreach(component IN LISTS components)
  string(TOUPPER ${component} upper)
  install(FILES ${doc}/copyright ${doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${EDPROBE_${upper}_PACKAGE}
          COMPONENT ${component})
endforeach()

set(control ${PROJECT_SOURCE_DIR}/packaging/debian/${EDPROBE_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${control}/triggers ${control}/symbols)
