# The loadable share plug-in libquorvalepro.so and its two archives, built into
# ${MAVRIN_PLUGIN_BUILD_DIR}/quorvalepro/ and installed to plugins/quorvalepro/.
if(NOT TARGET quorvalepro_objs)
  return()
endif()

set(QUORVALE_EXPORTS ${CMAKE_CURRENT_SOURCE_DIR}/plugin/Exports.cpp)
set(QUORVALE_PLUGIN_DIR ${MAVRIN_PLUGIN_BUILD_DIR}/quorvalepro)

# The exports belong to the loadable library only; the unit tests link the objects.
get_target_property(quorvale_object_sources quorvalepro_objs SOURCES)
list(REMOVE_ITEM quorvale_object_sources ${QUORVALE_EXPORTS})
set_target_properties(quorvalepro_objs PROPERTIES SOURCES "${quorvale_object_sources}")

add_library(quorvalepro SHARED $<TARGET_OBJECTS:quorvalepro_objs> ${QUORVALE_EXPORTS})
target_include_directories(quorvalepro PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorvalepro PRIVATE hostara Poco::Zip Poco::Util tinyxml_lib)
set_target_properties(quorvalepro PROPERTIES
  OUTPUT_NAME quorvalepro
  LIBRARY_OUTPUT_DIRECTORY ${QUORVALE_PLUGIN_DIR}
  BUILD_RPATH ${CMAKE_BINARY_DIR}/lib
  INSTALL_RPATH "$ORIGIN/../../lib")

# Archives: the files of resources/ and po/ at the top of each zip.
file(GLOB_RECURSE quorvale_resource_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/resources
  ${CMAKE_CURRENT_SOURCE_DIR}/resources/*)
file(GLOB quorvale_translation_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/po
  ${CMAKE_CURRENT_SOURCE_DIR}/po/*.po)
list(SORT quorvale_resource_files)
list(SORT quorvale_translation_files)

# `zip` writes each member's sizes in its local header, which the core's
# archive reader needs; cmake's own zip writer uses trailing data descriptors.
find_program(QUORVALE_ZIP zip)
if(NOT QUORVALE_ZIP)
  message(WARNING "zip not found: the plug-in archives are written by cmake and may not be readable")
endif()

function(quorvale_zip output source_dir files)
  set(dependencies)
  foreach(item ${files})
    list(APPEND dependencies ${source_dir}/${item})
  endforeach()
  if(QUORVALE_ZIP)
    set(pack ${QUORVALE_ZIP} -q -X -D ${output} ${files})
  else()
    set(pack ${CMAKE_COMMAND} -E tar cf ${output} --format=zip -- ${files})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVALE_PLUGIN_DIR}
    COMMAND ${CMAKE_COMMAND} -E remove -f ${output}
    COMMAND ${pack}
    WORKING_DIRECTORY ${source_dir}
    DEPENDS ${dependencies}
    COMMENT "Packing ${output}"
    VERBATIM)
endfunction()

quorvale_zip(${QUORVALE_PLUGIN_DIR}/resource.zip ${CMAKE_CURRENT_SOURCE_DIR}/resources "${quorvale_resource_files}")
quorvale_zip(${QUORVALE_PLUGIN_DIR}/translations.zip ${CMAKE_CURRENT_SOURCE_DIR}/po "${quorvale_translation_files}")
# The pictures of the share pages are drawn at build time (imagegen/) and
# added to the resource archive beside the files of resources/.
add_executable(quorvale_resource_images ${CMAKE_CURRENT_SOURCE_DIR}/imagegen/ResourceImages.cpp)
target_include_directories(quorvale_resource_images PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorvale_resource_images PRIVATE PkgConfig::VIPS)
set(QUORVALE_IMAGES_DIR ${CMAKE_CURRENT_BINARY_DIR}/resource-images)
add_custom_command(
  OUTPUT ${QUORVALE_IMAGES_DIR}/stamp
  COMMAND ${CMAKE_COMMAND} -E remove_directory ${QUORVALE_IMAGES_DIR}
  # Under the sanitizers the tool would fail on what libvips and fontconfig keep until exit.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:quorvale_resource_images> ${QUORVALE_IMAGES_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${QUORVALE_IMAGES_DIR}/stamp
  DEPENDS quorvale_resource_images
  COMMENT "Drawing the share pages' pictures"
  VERBATIM)
if(QUORVALE_ZIP)
  add_custom_command(OUTPUT ${QUORVALE_PLUGIN_DIR}/resource.zip APPEND
    COMMAND ${CMAKE_COMMAND} -E chdir ${QUORVALE_IMAGES_DIR} ${QUORVALE_ZIP} -q -X -D -r ${QUORVALE_PLUGIN_DIR}/resource.zip . -x stamp
    DEPENDS ${QUORVALE_IMAGES_DIR}/stamp)
else()
  message(WARNING "zip not found: the share pages' pictures are left out of resource.zip")
endif()
add_custom_target(quorvalepro_archives ALL
  DEPENDS ${QUORVALE_PLUGIN_DIR}/resource.zip ${QUORVALE_PLUGIN_DIR}/translations.zip)
add_dependencies(quorvalepro quorvalepro_archives)

install(TARGETS quorvalepro LIBRARY DESTINATION plugins/quorvalepro)
install(FILES ${QUORVALE_PLUGIN_DIR}/resource.zip ${QUORVALE_PLUGIN_DIR}/translations.zip
  DESTINATION plugins/quorvalepro)
