# The Windows package: `cpack` in the Windows build makes
# voldex-VERSION-win64.zip, holding voldex.exe, the README, the licence
# (when the sources have one) and the manual page rendered to plain text
# with CR LF line ends, all in one folder.

install(TARGETS voldex RUNTIME DESTINATION .)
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
