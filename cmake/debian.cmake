# What a Debian package carries in /usr/share/doc/edprobe: the copyright file
# (the licence, in Debian's machine-readable form) and a changelog,
# compressed without a name or time so that the package is reproducible;
# and in its control archive the trigger that runs ldconfig for the library.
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
install(FILES ${doc}/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

file(WRITE ${PROJECT_BINARY_DIR}/debian-control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-control/triggers)
