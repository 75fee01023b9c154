# edprobe_version_resource(TARGET FILENAME DESCRIPTION) gives a Windows
# program or DLL a version resource made from the project's version, as
# Explorer's Details tab and installers read it.
function(edprobe_version_resource target filename description)
  set(EDPROBE_RC_FILENAME "${filename}")
  set(EDPROBE_RC_DESCRIPTION "${description}")
  if(filename MATCHES "\\.dll$")
    set(EDPROBE_RC_FILETYPE "VFT_DLL")
  else()
    set(EDPROBE_RC_FILETYPE "VFT_APP")
  endif()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()
