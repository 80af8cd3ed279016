# The include rules between the layers, and between the areas of app/src, checked as part of
# the build: a wrong include stops the build, naming its line, before anything compiles. The
# check runs again whenever a source of app/ or the rules change.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QB_LAYERS_CHECK ${PROJECT_SOURCE_DIR}/tests/layers/check_includes.py)
file(GLOB_RECURSE QB_LAYERED_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.hpp ${PROJECT_SOURCE_DIR}/app/*.c ${PROJECT_SOURCE_DIR}/app/*.h)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/layers.stamp
  COMMAND ${Python3_EXECUTABLE} ${QB_LAYERS_CHECK} ${PROJECT_SOURCE_DIR}/app
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/layers.stamp
  DEPENDS ${QB_LAYERS_CHECK} ${QB_LAYERED_SOURCES}
  COMMENT "Checking that every include of app/ keeps to its layer"
  VERBATIM)
add_custom_target(qb_layers DEPENDS ${CMAKE_BINARY_DIR}/layers.stamp)
foreach(target qb_base qb_runtime qb_net qb_context qb_shell_core qb_shell_gtk qb_navigation_rule
               qb_navigation_extension qb_app quillbox-desktop)
  add_dependencies(${target} qb_layers)
endforeach()
