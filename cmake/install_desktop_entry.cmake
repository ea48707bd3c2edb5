# Run by `cmake --install` (cmake/desktop.cmake): links bin/Lumiqo to the program and writes the
# desktop entry with the program's full installed path, so that the launcher starts it whether or
# not the prefix's bin/ is on PATH.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(program "${prefix}/bin/Lumiqo")

# bin/Lumiqo -> ../lib/lumiqo/Lumiqo: the program finds its data folder through its real path.
set(link "$ENV{DESTDIR}${program}")
message(STATUS "Installing: ${link}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${prefix}/bin")
file(REMOVE "${link}")
file(CREATE_LINK "../lib/lumiqo/Lumiqo" "${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")

# A string value escapes its backslashes; an Exec argument with a reserved character is quoted,
# and inside the quotes ", `, $ and \ are escaped, as the desktop entry format asks of its Exec key.
string(REPLACE "\\" "\\\\" LUMIQO_PROGRAM "${program}")
if(program MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
  string(REPLACE "\\" "\\\\" LUMIQO_EXEC "\"${quoted}\"")
else()
  set(LUMIQO_EXEC "${LUMIQO_PROGRAM}")
endif()
string(REPLACE "%" "%%" LUMIQO_EXEC "${LUMIQO_EXEC}")
configure_file("${LUMIQO_ENTRY_TEMPLATE}" "${LUMIQO_ENTRY_STAGE}/lumiqo.desktop" @ONLY)
file(INSTALL DESTINATION "${prefix}/share/applications" TYPE FILE FILES "${LUMIQO_ENTRY_STAGE}/lumiqo.desktop")
