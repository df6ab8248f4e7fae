# The loadable library libexplorer.so and its translations, beside each other
# in the build tree's plug-in folder and in APP/plugins/explorer/ when installed.
if(TARGET explorer_objs)
  set(EXPLORER_PLUGIN_DIR ${MAVRIN_PLUGIN_BUILD_DIR}/explorer)

  add_library(explorer SHARED $<TARGET_OBJECTS:explorer_objs> ${CMAKE_CURRENT_SOURCE_DIR}/exports/Exports.cpp)
  target_include_directories(explorer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(explorer PRIVATE hostara)
  set_target_properties(explorer PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${EXPLORER_PLUGIN_DIR}
    BUILD_RPATH ${CMAKE_BINARY_DIR}/lib
    INSTALL_RPATH "$ORIGIN/../../lib")

  # One "<language>.po" per language; English is the text itself.
  add_executable(explorer_pack_translations ${CMAKE_CURRENT_SOURCE_DIR}/tools/PackTranslations.cpp)
  target_link_libraries(explorer_pack_translations PRIVATE Poco::Zip Poco::Foundation)
  file(GLOB EXPLORER_CATALOGUES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/po/*.po)
  set(EXPLORER_TRANSLATIONS ${EXPLORER_PLUGIN_DIR}/translations.zip)
  add_custom_command(OUTPUT ${EXPLORER_TRANSLATIONS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EXPLORER_PLUGIN_DIR}
    COMMAND explorer_pack_translations ${EXPLORER_TRANSLATIONS} ${EXPLORER_CATALOGUES}
    DEPENDS explorer_pack_translations ${EXPLORER_CATALOGUES}
    COMMENT "Packing the explorer translations"
    VERBATIM)
  add_custom_target(explorer_translations ALL DEPENDS ${EXPLORER_TRANSLATIONS})
  add_dependencies(explorer explorer_translations)

  install(TARGETS explorer LIBRARY DESTINATION plugins/explorer)
  install(FILES ${EXPLORER_TRANSLATIONS} DESTINATION plugins/explorer)
endif()
