# The program Lumiqo (runner/): loads the app library from the folder "data" beside it and calls
# its entry. It does not link the app: build/bin/Lumiqo finds build/bin/data/libapp.so at run time.
# The Windows program (GUI subsystem, with its resources) is built by scripts/check-windows.sh.
set(RUNNER_SOURCES
  ${CMAKE_SOURCE_DIR}/runner/main.cpp
  ${CMAKE_SOURCE_DIR}/runner/app_library.cpp
  ${CMAKE_SOURCE_DIR}/runner/glue.cpp
  # the two helpers it needs from the layers below, built in rather than linking the layers
  ${CMAKE_SOURCE_DIR}/base/bytes.cpp
  ${CMAKE_SOURCE_DIR}/platform/linux/paths.cpp)
add_executable(Lumiqo ${RUNNER_SOURCES})
target_include_directories(Lumiqo PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(Lumiqo PRIVATE ${CMAKE_DL_LIBS})
# Built with the program, so that building Lumiqo always lays out the whole program.
add_dependencies(Lumiqo app app_player app_webcap)
