# Shared compile settings for the project's own targets.

set(PLIM_WARNINGS -Wall -Wextra -Wpedantic)
if(PLIM_WERROR)
  list(APPEND PLIM_WARNINGS -Werror)
endif()

if(PLIM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PLIM_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  if(NOT PLIM_SANITIZE STREQUAL "")
    message(FATAL_ERROR "PLIM_FUZZ brings its own sanitizers; leave PLIM_SANITIZE empty")
  endif()
  # Coverage for libFuzzer on every library; the targets add the fuzzer's main.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(PLIM_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PLIM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT PLIM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PLIM_SANITIZE must be empty, 'address' or 'thread'")
endif()

# plim_target(<target>): our warning flags on one of our own targets.
function(plim_target target)
  target_compile_options(${target} PRIVATE ${PLIM_WARNINGS})
endfunction()

# plim_headers(<target> [PRIVATE] <folder or header>...)
# Puts the target's own headers, and only those, on the include path of the
# target and of whatever links it, spelled as under app/src (or the project
# root for api/): "gui/state/app_state.hpp", "api/client.hpp". A folder in the
# build tree holds one link per named folder or header, so a library sees the
# headers of the libraries it links and nothing else: a reach across the
# layers fails to build.
# With PRIVATE, the headers are for the target's own sources only.
function(plim_headers target)
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  set(sources ${ARGN})
  set(scope PUBLIC)
  list(GET sources 0 first)
  if(first STREQUAL "PRIVATE")
    list(POP_FRONT sources)
    set(scope PRIVATE)
    set(stage ${stage}_private)
  endif()
  foreach(source ${sources})
    get_filename_component(source ${source} ABSOLUTE)
    string(FIND ${source} ${PROJECT_SOURCE_DIR}/app/src/ under_app)
    if(under_app EQUAL 0)
      file(RELATIVE_PATH spelling ${PROJECT_SOURCE_DIR}/app/src ${source})
    else()
      file(RELATIVE_PATH spelling ${PROJECT_SOURCE_DIR} ${source})
    endif()
    get_filename_component(parent ${stage}/${spelling} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source} ${stage}/${spelling} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${stage})
endfunction()

# plim_test(<name> LABEL <label> SOURCES <files...> LIBS <libs...> [ENV <k=v>...] [TIMEOUT s])
# One GoogleTest executable registered as one CTest test with a subsystem label.
function(plim_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  plim_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests reach their shared helpers as "tests/…".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# Adds every listed subdirectory that exists, so that parts of the tree can
# grow independently.
function(plim_add_existing)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# plim_library(<target> SOURCES_DIR <dir> [LIBS <libs...>])
# A static library of every .cpp in one folder; files ending in _windows.cpp
# are left to the cross-compile check.
function(plim_library target)
  cmake_parse_arguments(L "" "DIR" "LIBS;PUBLIC_LIBS" ${ARGN})
  if(NOT L_DIR)
    set(L_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${L_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  add_library(${target} STATIC ${sources})
  plim_target(${target})
  plim_headers(${target} ${L_DIR})
  target_link_libraries(${target} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_LIBS})
endfunction()
