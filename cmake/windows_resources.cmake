# What Windows and its administrators read from an image without running it: the version
# information of every image we ship, and the manifest of every program.
set(TELVIO_COMPANY Morvane)

# Gives `target` (a program or library of ours) its resources on Windows; `description` is what the
# file's properties show as its description.
function(telvio_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  set(resource_description "${description}")
  set(resource_internal_name ${target})
  if(type STREQUAL "EXECUTABLE")
    set(resource_file_type VFT_APP)
    set(resource_file_name ${target}${CMAKE_EXECUTABLE_SUFFIX})
    set(manifest ${PROJECT_SOURCE_DIR}/resources/program.manifest)
    set(resource_manifest "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${manifest}\"")
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS ${manifest})
  else()
    set(resource_file_type VFT_DLL)
    set(resource_file_name ${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
    set(resource_manifest "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/resources/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
