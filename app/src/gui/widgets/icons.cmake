# The icon table: the outline icons of the pinned icon package, installed by
# the build into the build tree, rewritten to white 1.75 strokes and embedded
# with our own "folder-filled" glyph and the logo artwork.
set(PLIM_ICON_PACKAGE_VERSION "1.87.0" CACHE INTERNAL "Pinned version of the icon package")

function(plim_icons_sources out)
  find_program(NPM_EXECUTABLE npm REQUIRED)
  set(widgets_dir ${PROJECT_SOURCE_DIR}/app/src/gui/widgets)
  set(icons_dir ${CMAKE_BINARY_DIR}/icons)
  set(package_json ${icons_dir}/node_modules/lucide-static/package.json)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/icon_table.cpp)

  add_custom_command(OUTPUT ${package_json}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icons_dir}
    COMMAND ${NPM_EXECUTABLE} install --prefix ${icons_dir}
            lucide-static@${PLIM_ICON_PACKAGE_VERSION} --no-audit --no-fund --no-save
    COMMENT "Installing lucide-static ${PLIM_ICON_PACKAGE_VERSION} into the build tree"
    VERBATIM)

  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND}
            -DPACKAGE_DIR=${icons_dir}/node_modules/lucide-static
            -DVERSION=${PLIM_ICON_PACKAGE_VERSION}
            -DNAMES=${widgets_dir}/icon_names.txt
            -DART_DIR=${widgets_dir}/art
            -DOUTPUT=${generated}
            -P ${widgets_dir}/embed_icons.cmake
    DEPENDS ${package_json} ${widgets_dir}/icon_names.txt ${widgets_dir}/embed_icons.cmake
            ${widgets_dir}/art/folder-filled.svg ${widgets_dir}/art/mrv-logo.svg
            ${widgets_dir}/art/mrv-logo-white.svg
    COMMENT "Embedding icons and logo"
    VERBATIM)
  set(${out} ${generated} PARENT_SCOPE)
endfunction()
