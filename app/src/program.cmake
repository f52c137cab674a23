# The program itself: plim-desktop, with its window icon embedded.
if(NOT TARGET plim_gui)
  return()
endif()

set(plim_icon_png ${CMAKE_CURRENT_SOURCE_DIR}/window_icon.png)
set(plim_icon_cpp ${CMAKE_CURRENT_BINARY_DIR}/window_icon_png.cpp)
add_custom_command(
  OUTPUT ${plim_icon_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${plim_icon_png} -DOUTPUT=${plim_icon_cpp}
          -DSYMBOL=window_icon_png -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
  DEPENDS ${plim_icon_png} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
  COMMENT "Embedding the window icon")

add_executable(plim-desktop ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tray_link.cpp
               ${plim_icon_cpp})
plim_target(plim-desktop)
target_link_libraries(plim-desktop PRIVATE plim_gui plim_startup plim_backend plim_mock plim_store
                      plim_platform plim_desktop)
