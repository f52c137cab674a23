# Libraries of the user interface. plim_gui_link(<target>) links everything the
# GUI library needs (the packages are looked up once, in the top-level
# CMakeLists.txt).
function(plim_gui_link target)
  # The SDL and OpenGL 3 backends ship inside libimgui; their headers sit in
  # a backends/ folder beside imgui.h.
  get_target_property(imgui_includes PkgConfig::IMGUI INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir ${imgui_includes})
    if(EXISTS ${dir}/backends)
      target_include_directories(${target} SYSTEM PUBLIC ${dir}/backends)
    endif()
  endforeach()

  # The icon table and the logo, generated from the pinned icon package.
  include(${PROJECT_SOURCE_DIR}/app/src/gui/widgets/icons.cmake)
  plim_icons_sources(icon_sources)
  target_sources(${target} PRIVATE ${icon_sources})

  if(TARGET plim_fonts)
    target_link_libraries(${target} PUBLIC plim_fonts)
  endif()
  target_link_libraries(${target}
    PUBLIC PkgConfig::IMGUI PkgConfig::FREETYPE tl::expected fmt::fmt spdlog::spdlog
    PRIVATE PkgConfig::FRIBIDI PkgConfig::RSVG PkgConfig::SDL2 OpenGL::GL)
  plim_gui_link_program(${target})
endfunction()

# The application state and the window: the backend, the settings store, the
# platform layer and the ImGui backends for SDL and OpenGL 3.
function(plim_gui_link_program target)
  foreach(lib plim_backend plim_mock plim_store plim_platform plim_startup)
    if(TARGET ${lib})
      target_link_libraries(${target} PUBLIC ${lib})
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE /usr/include/imgui/backends)
endfunction()
