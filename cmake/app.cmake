# The desktop half in layers, as the engine is (cmake/engine.cmake), each a target with an include
# view of its own and a header check, so an include reaching a layer above fails to build:
#   ui_core      libui_core.so: the screens' rules and the UI's plumbing, on Qt Core, Network and
#                Concurrent only (no Qt Gui): l10n/; ui/core/, ui/engine/, ui/media/; the window
#                messages ui/windows/ (bus, hub and its client, window session, frames, calls); the test journal
#                ui/testing/test_journal.*; and every screen's plain rule class, the files named
#                *_model.* anywhere under ui/.
#   ui_widgets   libui_widgets.so: the shared widgets and the theme every screen stands on, on the
#                core: ui/widgets/, ui/theme/. It sees only its own folders and the core's view.
#   app          libapp.so: the screens, the root application, and the app's start in ui/app/ (the
#                entry `lumiqo_app_main` with main.cpp, the tool window, the window openers): everything
#                else under ui/. The program Lumiqo (runner/) loads it.
#   app_player   libapp_player.so: the video player on Qt Multimedia, ui/shell/player/, loaded on
#                first use; it sees its own folder, the widgets' view and the core's. What it needs
#                of the screens comes in through the player's handle (PlayerHooks). The players'
#                relay and icons (media_relay.*, player_icons.*) are the app's: the session owns the
#                relay and the home page draws the icons long before a player is made.
#   app_webcap   libapp_webcap.so: the embedded browser (Qt WebEngine), loaded on first use.
# So a file's layer shows in its path: a folder of the core (ui/windows/ among them), the journal,
# or a name ending in _model; ui/widgets/ and ui/theme/; ui/shell/player/; anything else is a
# screen. Sources are collected by folder so that new files join without touching these lists.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Concurrent Widgets Svg SvgWidgets Multimedia MultimediaWidgets)

set(UI_CORE_PATTERNS l10n/* ui/core/* ui/engine/* ui/media/* ui/windows/* ui/testing/test_journal ui/*_model)
set(UI_CORE_SOURCES)
set(UI_CORE_HEADERS)
foreach(pattern IN LISTS UI_CORE_PATTERNS)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
       ${CMAKE_SOURCE_DIR}/${pattern}.cpp ${CMAKE_SOURCE_DIR}/${pattern}.h)
  foreach(file IN LISTS found)
    if(file IN_LIST UI_CORE_SOURCES OR file IN_LIST UI_CORE_HEADERS)
      continue()
    endif()
    if(file MATCHES "\\.h$")
      list(APPEND UI_CORE_HEADERS ${file})
    else()
      list(APPEND UI_CORE_SOURCES ${file})
    endif()
  endforeach()
endforeach()

# The core's view: the engine's folders, and a link to each header of the core (the folders of the
# screens hold widgets too, so the view links files, not folders).
lumiqo_layer_view(ui_core base platform network)
foreach(header IN LISTS UI_CORE_HEADERS)
  set(link ${LUMIQO_LAYER_ROOT}/ui_core/${header})
  if(NOT EXISTS ${link})
    get_filename_component(folder ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${link} SYMBOLIC)
  endif()
endforeach()

list(TRANSFORM UI_CORE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM UI_CORE_HEADERS PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE UI_CORE_HEADER_PATHS)
add_library(ui_core SHARED ${UI_CORE_SOURCES} ${UI_CORE_HEADER_PATHS})
set(out ${CMAKE_BINARY_DIR}/header_checks/ui_core)
foreach(header IN LISTS UI_CORE_HEADERS)
  string(MAKE_C_IDENTIFIER ${header} id)
  set(tu ${out}/${id}.cpp)
  if(NOT EXISTS ${tu})
    file(WRITE ${tu} "#include \"${header}\"\n")
  endif()
  target_sources(ui_core PRIVATE ${tu})
endforeach()
set_target_properties(ui_core PROPERTIES AUTOMOC ON)
# The view is the core's own and that of the targets that may see only the core (they link
# ui_core_view); the screens above see the whole tree, the core among it.
target_include_directories(ui_core PRIVATE ${LUMIQO_LAYER_ROOT}/ui_core)
add_library(ui_core_view INTERFACE)
target_include_directories(ui_core_view INTERFACE $<BUILD_INTERFACE:${LUMIQO_LAYER_ROOT}/ui_core>)
# The engine is linked for its code alone: its own include folder is the whole source tree, which
# would let the core see the widgets. The core's view shows the engine's folders instead.
target_link_libraries(ui_core PUBLIC $<LINK_ONLY:lumiqo_engine> lumiqo_platform PkgConfig::PCRE2
  Qt6::Core Qt6::Network Qt6::Concurrent)
# Every symbol the core uses comes from below it: one left for the widgets to give fails its link.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(ui_core PRIVATE LINKER:--no-undefined)
endif()
# The engine has functions named emit: Qt's emit keyword is spelled Q_EMIT here.
target_compile_definitions(ui_core PUBLIC QT_NO_EMIT)
# Zip archives (the ffmpeg add-in) and the QR-code encoder (libqrencode); the tests make archives
# and read codes back.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_link_libraries(ui_core PUBLIC PkgConfig::LIBZIP PkgConfig::QRENCODE)
target_precompile_headers(ui_core PRIVATE ${CMAKE_SOURCE_DIR}/cmake/engine_pch.h ${CMAKE_SOURCE_DIR}/cmake/ui_core_pch.h)

# ---- the shared widgets ----
# Their own folders and the core's view, linked with --no-undefined like the core: an include of a
# screen, or a call into one, fails to build.
set(UI_WIDGETS_FOLDERS ui/widgets ui/theme)
set(UI_WIDGETS_SOURCES)
set(UI_WIDGETS_HEADERS)
set(UI_WIDGETS_VIEW ${LUMIQO_LAYER_ROOT}/ui_widgets)
foreach(folder IN LISTS UI_WIDGETS_FOLDERS)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND UI_WIDGETS_SOURCES ${found})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  list(APPEND UI_WIDGETS_HEADERS ${found})
  if(NOT EXISTS ${UI_WIDGETS_VIEW}/${folder})
    get_filename_component(parent ${UI_WIDGETS_VIEW}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${UI_WIDGETS_VIEW}/${folder} SYMBOLIC)
  endif()
endforeach()
add_library(ui_widgets SHARED ${UI_WIDGETS_SOURCES} ${UI_WIDGETS_HEADERS})
foreach(folder IN LISTS UI_WIDGETS_FOLDERS)
  lumiqo_header_checks(ui_widgets ${folder})
endforeach()
set_target_properties(ui_widgets PROPERTIES AUTOMOC ON)
# The view of the widgets and of the targets that may see only them and the core (they link
# ui_widgets_view); the screens see the whole tree.
add_library(ui_widgets_view INTERFACE)
target_include_directories(ui_widgets_view INTERFACE $<BUILD_INTERFACE:${UI_WIDGETS_VIEW}>)
target_link_libraries(ui_widgets_view INTERFACE ui_core_view)
target_link_libraries(ui_widgets PRIVATE ui_widgets_view)
target_link_libraries(ui_widgets PUBLIC ui_core Qt6::Widgets)
# The code editor (QScintilla).
find_library(QSCINTILLA_LIBRARY NAMES qscintilla2_qt6 REQUIRED)
find_path(QSCINTILLA_INCLUDE_DIR Qsci/qsciscintilla.h PATH_SUFFIXES qt6 x86_64-linux-gnu/qt6 REQUIRED)
target_include_directories(ui_widgets PUBLIC ${QSCINTILLA_INCLUDE_DIR})
target_link_libraries(ui_widgets PUBLIC ${QSCINTILLA_LIBRARY})
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(ui_widgets PRIVATE LINKER:--no-undefined)
endif()
target_precompile_headers(ui_widgets PRIVATE ${CMAKE_SOURCE_DIR}/cmake/engine_pch.h ${CMAKE_SOURCE_DIR}/cmake/app_pch.h)

# ---- the video player ----
# Only what plays media links Qt Multimedia: the player itself, and the tests that drive it. The app
# reaches it through PlayerHandle (ui/shell/player/player_handle.h) and loads it when a screen
# first needs a player (ui/core/app_modules.h), as it does the browser.
set(APP_PLAYER_FOLDER ui/shell/player)
file(GLOB_RECURSE APP_PLAYER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${APP_PLAYER_FOLDER}/*.cpp)
file(GLOB_RECURSE APP_PLAYER_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${APP_PLAYER_FOLDER}/*.h)
set(APP_PLAYER_SHARED ${CMAKE_SOURCE_DIR}/${APP_PLAYER_FOLDER}/media_relay ${CMAKE_SOURCE_DIR}/${APP_PLAYER_FOLDER}/player_icons)
foreach(shared IN LISTS APP_PLAYER_SHARED)
  list(REMOVE_ITEM APP_PLAYER_SOURCES ${shared}.cpp)
  list(REMOVE_ITEM APP_PLAYER_HEADERS ${shared}.h)
endforeach()
set(APP_PLAYER_VIEW ${LUMIQO_LAYER_ROOT}/app_player)
if(NOT EXISTS ${APP_PLAYER_VIEW}/${APP_PLAYER_FOLDER})
  get_filename_component(parent ${APP_PLAYER_VIEW}/${APP_PLAYER_FOLDER} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${APP_PLAYER_FOLDER} ${APP_PLAYER_VIEW}/${APP_PLAYER_FOLDER} SYMBOLIC)
endif()
add_library(app_player SHARED ${APP_PLAYER_SOURCES} ${APP_PLAYER_HEADERS})
lumiqo_header_checks(app_player ${APP_PLAYER_FOLDER})
set_target_properties(app_player PROPERTIES AUTOMOC ON)
target_include_directories(app_player PRIVATE ${APP_PLAYER_VIEW})
# The app's code alone (the relay and the icons): its include folder is the whole source tree.
target_link_libraries(app_player PRIVATE ui_widgets_view Qt6::Multimedia Qt6::MultimediaWidgets $<LINK_ONLY:app>)
target_link_libraries(app_player PUBLIC ui_widgets)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(app_player PRIVATE LINKER:--no-undefined)
endif()
target_precompile_headers(app_player PRIVATE ${CMAKE_SOURCE_DIR}/cmake/engine_pch.h ${CMAKE_SOURCE_DIR}/cmake/app_pch.h)

# ---- the screens ----
file(GLOB_RECURSE APP_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/*.cpp
  ${CMAKE_SOURCE_DIR}/l10n/*.cpp)
# The embedded browser (Qt WebEngine) is a library of its own, loaded when a web page is first
# opened: linked into the app it would cost every start its loading and an OpenGL context.
set(WEBCAP_SOURCES ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_page.cpp ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_entry.cpp
    ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_page_actions.cpp ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_hand_over.cpp
    ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_browser.cpp ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_icons.cpp)
list(REMOVE_ITEM APP_SOURCES ${WEBCAP_SOURCES} ${UI_CORE_SOURCES} ${UI_WIDGETS_SOURCES} ${APP_PLAYER_SOURCES})
file(GLOB_RECURSE APP_HEADERS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/*.h
  ${CMAKE_SOURCE_DIR}/l10n/*.h)
list(REMOVE_ITEM APP_HEADERS ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_page.h ${UI_CORE_HEADER_PATHS}
     ${UI_WIDGETS_HEADERS} ${APP_PLAYER_HEADERS})

add_library(app SHARED ${CMAKE_SOURCE_DIR}/main.cpp ${APP_SOURCES} ${APP_HEADERS})
set_target_properties(app PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(app PUBLIC ${CMAKE_SOURCE_DIR})
# The engine has functions named emit: Qt's emit keyword is spelled Q_EMIT here.
target_compile_definitions(app PUBLIC QT_NO_EMIT)
target_link_libraries(app PUBLIC lumiqo_engine
  Qt6::Widgets Qt6::Network Qt6::Svg Qt6::SvgWidgets Qt6::Concurrent ui_core ui_widgets)
# Every symbol the app uses is below it: a call into the player's library instead of through its
# handle fails to link.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(app PRIVATE LINKER:--no-undefined)
endif()
target_precompile_headers(app PRIVATE ${CMAKE_SOURCE_DIR}/cmake/engine_pch.h ${CMAKE_SOURCE_DIR}/cmake/app_pch.h)

# The web-page capture's embedded browser, beside the app library (ui/core/app_modules.h loads it);
# its page holds a player of its own.
find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets)
add_library(app_webcap SHARED ${WEBCAP_SOURCES} ${CMAKE_SOURCE_DIR}/ui/shell/webcap/web_capture_page.h)
set_target_properties(app_webcap PROPERTIES AUTOMOC ON)
target_link_libraries(app_webcap PUBLIC app app_player Qt6::WebEngineWidgets)
set_target_properties(app_webcap PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/data
                                            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/data)

# The libraries lie in the folder "data" beside the program that loads them (cmake/runner.cmake).
foreach(library IN ITEMS ui_core ui_widgets app_player app)
  set_target_properties(${library} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/data
                                              RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/data)
endforeach()

include(${CMAKE_SOURCE_DIR}/cmake/runner.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/desktop.cmake)
