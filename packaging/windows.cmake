# The Windows package: `cpack` in the Windows build makes
# voldex-VERSION-win64.zip, holding voldex.exe and voldex-find.exe, the
# README, the licence (when the sources have one), utf8proc's licence and
# the manual pages rendered to plain text with CR LF line ends, all in one
# folder.

install(TARGETS voldex RUNTIME DESTINATION .)
if(TARGET voldex-find)
  install(TARGETS voldex-find RUNTIME DESTINATION .)
  # voldex-find.exe holds utf8proc, compiled in: its licence (which covers
  # its Unicode tables too) goes beside it, with Windows' line ends.
  set(utf8proc_licence ${VOLDEX_UTF8PROC_SOURCE}/LICENSE.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${utf8proc_licence})
  file(READ ${utf8proc_licence} licence_text)
  string(REPLACE "\r\n" "\n" licence_text "${licence_text}")
  string(REPLACE "\n" "\r\n" licence_text "${licence_text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/utf8proc-LICENSE.txt "${licence_text}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/utf8proc-LICENSE.txt DESTINATION .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
endif()

# Plain text without overstrikes or escape sequences, 80 columns.
find_program(VOLDEX_GROFF groff)
if(VOLDEX_GROFF)
  set(manual_text ${CMAKE_CURRENT_BINARY_DIR}/voldex.txt)
  add_custom_command(OUTPUT ${manual_text}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${VOLDEX_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/voldex.1 -DOUT=${manual_text}
            -P ${PROJECT_SOURCE_DIR}/packaging/render_manual.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/voldex.1 ${PROJECT_SOURCE_DIR}/packaging/render_manual.cmake
    COMMENT "Rendering the manual page as text")
  add_custom_target(voldex_manual_text ALL DEPENDS ${manual_text})
  install(FILES ${manual_text} DESTINATION .)
  if(TARGET voldex-find)
    set(find_manual_text ${CMAKE_CURRENT_BINARY_DIR}/voldex-find.txt)
    add_custom_command(OUTPUT ${find_manual_text}
      COMMAND ${CMAKE_COMMAND} -DGROFF=${VOLDEX_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/voldex-find.1
              -DOUT=${find_manual_text} -P ${PROJECT_SOURCE_DIR}/packaging/render_manual.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/voldex-find.1 ${PROJECT_SOURCE_DIR}/packaging/render_manual.cmake
      COMMENT "Rendering voldex-find's manual page as text")
    add_custom_target(voldex_find_manual_text ALL DEPENDS ${find_manual_text})
    install(FILES ${find_manual_text} DESTINATION .)
  endif()
else()
  message(WARNING "groff (Debian package groff-base) is missing: the zip will lack voldex.txt")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME voldex)
set(CPACK_PACKAGE_VENDOR "voldex developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "catalogue the files of a series of disks into one text catalogue")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME voldex-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
