# The icon font: the pinned icon package, installed by the build into the build
# tree, cut down to the icons the interface names (icon_names.txt) and
# embedded with its name-to-character table.
set(PLIM_ICON_PACKAGE_VERSION "1.87.0" CACHE INTERNAL "Pinned version of the icon package")

# plim_icons_sources(<out>): the generated sources (the table and the font bytes).
function(plim_icons_sources out)
  find_program(NPM_EXECUTABLE npm REQUIRED)
  find_program(PYFTSUBSET_EXECUTABLE pyftsubset REQUIRED)
  set(fonts_dir ${PROJECT_SOURCE_DIR}/app/src/fonts)
  set(names ${PROJECT_SOURCE_DIR}/app/src/gui/widgets/icon_names.txt)
  set(icons_dir ${CMAKE_BINARY_DIR}/icons)
  set(package_dir ${icons_dir}/node_modules/lucide-static)
  set(package_json ${package_dir}/package.json)
  set(table ${CMAKE_CURRENT_BINARY_DIR}/generated/icon_table.cpp)
  set(unicodes ${CMAKE_CURRENT_BINARY_DIR}/generated/icon_unicodes.txt)
  set(subset ${CMAKE_CURRENT_BINARY_DIR}/generated/icons.ttf)
  set(embedded ${CMAKE_CURRENT_BINARY_DIR}/embedded/font_icons.cpp)

  add_custom_command(OUTPUT ${package_json}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icons_dir}
    COMMAND ${NPM_EXECUTABLE} install --prefix ${icons_dir}
            lucide-static@${PLIM_ICON_PACKAGE_VERSION} --no-audit --no-fund --no-save
    COMMENT "Installing lucide-static ${PLIM_ICON_PACKAGE_VERSION} into the build tree"
    VERBATIM)

  add_custom_command(OUTPUT ${table} ${unicodes}
    COMMAND ${CMAKE_COMMAND}
            -DPACKAGE_DIR=${package_dir}
            -DVERSION=${PLIM_ICON_PACKAGE_VERSION}
            -DNAMES=${names}
            -DOUTPUT=${table}
            -DUNICODES=${unicodes}
            -P ${fonts_dir}/embed_icons.cmake
    DEPENDS ${package_json} ${names} ${fonts_dir}/embed_icons.cmake
    COMMENT "Writing the icon table"
    VERBATIM)

  # Only the outlines are kept: the atlas rasterises them unhinted.
  add_custom_command(OUTPUT ${subset}
    COMMAND ${PYFTSUBSET_EXECUTABLE} ${package_dir}/font/lucide.ttf
            --unicodes-file=${unicodes} --output-file=${subset}
            --no-hinting --layout-features= --name-IDs=0,1,2,3,4,5,6 --notdef-outline
    DEPENDS ${unicodes} ${package_json}
    COMMENT "Cutting the icon font down to the icons in use"
    VERBATIM)

  add_custom_command(OUTPUT ${embedded}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${subset} -DOUTPUT=${embedded} -DSYMBOL=icons
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${subset} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding the icon font"
    VERBATIM)
  set(${out} ${table} ${embedded} PARENT_SCOPE)
endfunction()
