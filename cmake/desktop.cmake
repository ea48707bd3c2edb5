# The application icon (desktop/lumiqo.svg) rendered to PNGs at build time, built into the app
# library for its windows and tray, and the install layout of a desktop application:
#   bin/Lumiqo                          a link to the program
#   lib/lumiqo/Lumiqo, lib/lumiqo/data/ the program with its app libraries beside it, where it looks
#   share/applications/lumiqo.desktop   the launcher entry, one action per tool window
#   share/icons/hicolor/...             the icon, scalable and at each size
#   share/metainfo/                     the AppStream metadata
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(LUMIQO_ICON_SVG ${CMAKE_SOURCE_DIR}/desktop/lumiqo.svg)
set(LUMIQO_ICON_SIZES 16 22 24 32 48 64 128 256)
set(LUMIQO_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(LUMIQO_ICON_PNGS)
foreach(size IN LISTS LUMIQO_ICON_SIZES)
  set(png ${LUMIQO_ICON_DIR}/lumiqo-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMIQO_ICON_DIR}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${LUMIQO_ICON_SVG}
    DEPENDS ${LUMIQO_ICON_SVG}
    COMMENT "Rendering the application icon at ${size} px" VERBATIM)
  list(APPEND LUMIQO_ICON_PNGS ${png})
endforeach()
# In the app library as :/icons/lumiqo-<size>.png (ui/shell/home_icons.cpp).
qt_add_resources(app lumiqo_icons PREFIX /icons BASE ${LUMIQO_ICON_DIR} FILES ${LUMIQO_ICON_PNGS})

if(NOT UNIX)
  return()
endif()

set(LUMIQO_PRIVATE_DIR lib/lumiqo)
install(TARGETS Lumiqo RUNTIME DESTINATION ${LUMIQO_PRIVATE_DIR})
# Each library finds the ones below it beside it.
set_target_properties(ui_widgets app_player app PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ui_core ui_widgets app_player app LIBRARY DESTINATION ${LUMIQO_PRIVATE_DIR}/data)
# The embedded browser's library lies beside the app library, which loads it on first use.
set_target_properties(app_webcap PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS app_webcap LIBRARY DESTINATION ${LUMIQO_PRIVATE_DIR}/data)
foreach(size IN LISTS LUMIQO_ICON_SIZES)
  install(FILES ${LUMIQO_ICON_DIR}/lumiqo-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME lumiqo.png)
endforeach()
install(FILES ${LUMIQO_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/io.lumiqo.Lumiqo.metainfo.xml DESTINATION share/metainfo)
# The link in bin/ and the desktop entry name the program by the prefix given at install time
# (cmake --install --prefix), so they are made then.
install(CODE "
  set(LUMIQO_ENTRY_TEMPLATE \"${CMAKE_SOURCE_DIR}/desktop/lumiqo.desktop.in\")
  set(LUMIQO_ENTRY_STAGE \"${CMAKE_BINARY_DIR}/desktop-install\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake\")")
