# The app library (libapp.so): every screen and its model over the engine, and the app's entry
# `lumiqo_app_main`. Sources are collected by folder so that new files join without touching this
# list. The program Lumiqo (runner/) loads it.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Network Svg SvgWidgets Multimedia MultimediaWidgets Concurrent)

file(GLOB_RECURSE APP_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/*.cpp
  ${CMAKE_SOURCE_DIR}/l10n/*.cpp)
# The embedded browser (Qt WebEngine) is a library of its own, loaded when a web page is first
# opened: linked into the app it would cost every start its loading and an OpenGL context.
set(WEBCAP_SOURCES ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_page.cpp ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_entry.cpp
    ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_page_actions.cpp)
list(REMOVE_ITEM APP_SOURCES ${WEBCAP_SOURCES})
file(GLOB_RECURSE APP_HEADERS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/*.h
  ${CMAKE_SOURCE_DIR}/l10n/*.h)
list(REMOVE_ITEM APP_HEADERS ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_page.h)

add_library(app SHARED ${CMAKE_SOURCE_DIR}/main.cpp ${APP_SOURCES} ${APP_HEADERS})
set_target_properties(app PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(app PUBLIC ${CMAKE_SOURCE_DIR})
# The engine has functions named emit: Qt's emit keyword is spelled Q_EMIT here.
target_compile_definitions(app PUBLIC QT_NO_EMIT)
target_link_libraries(app PUBLIC lumiqo_engine
  Qt6::Widgets Qt6::Network Qt6::Svg Qt6::SvgWidgets Qt6::Multimedia Qt6::MultimediaWidgets Qt6::Concurrent)
# Zip archives (the ffmpeg add-in).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(app PUBLIC PkgConfig::LIBZIP)
# The code editor of the script tools (QScintilla) and the QR-code encoder (libqrencode).
find_library(QSCINTILLA_LIBRARY NAMES qscintilla2_qt6 REQUIRED)
find_path(QSCINTILLA_INCLUDE_DIR Qsci/qsciscintilla.h PATH_SUFFIXES qt6 x86_64-linux-gnu/qt6 REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_include_directories(app PUBLIC ${QSCINTILLA_INCLUDE_DIR})
target_link_libraries(app PUBLIC ${QSCINTILLA_LIBRARY} PkgConfig::QRENCODE)
target_precompile_headers(app PRIVATE ${CMAKE_SOURCE_DIR}/cmake/engine_pch.h ${CMAKE_SOURCE_DIR}/cmake/app_pch.h)

# The web-page capture's embedded browser, beside the app library (ui/core/app_modules.h loads it).
find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets)
add_library(app_webcap SHARED ${WEBCAP_SOURCES} ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_page.h)
set_target_properties(app_webcap PROPERTIES AUTOMOC ON)
target_link_libraries(app_webcap PUBLIC app Qt6::WebEngineWidgets)
set_target_properties(app_webcap PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/data
                                            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/data)

# The library lies in the folder "data" beside the program that loads it (cmake/runner.cmake).
set_target_properties(app PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/data
                                     RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/data)

include(${CMAKE_SOURCE_DIR}/cmake/runner.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/desktop.cmake)
