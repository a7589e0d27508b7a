# The Windows package: `cpack` in the Windows build makes
# voldex-VERSION-win64.zip, one folder holding the programs (voldex.exe,
# voldex-find.exe) and their text files, every text with CR LF line ends and
# a .txt name so that Notepad and Explorer take it as text: README.txt, a
# Windows user's text of its own (the Markdown README is a developer's),
# LICENSE.txt (when the sources have a licence), utf8proc-LICENSE.txt, the
# manual pages for Windows rendered as plain text, and the reference of
# docs/ in a folder docs.
#
# Each program is added with voldex_windows_program and its page with
# voldex_windows_manual.

enable_language(RC)

# Gives the program its version information and application manifest (made
# for Windows 10 and later, long paths, UTF-8 as its code page), compiled
# by the resource compiler, and puts it in the package.
function(voldex_windows_program target description)
  set(VOLDEX_RC_NAME ${target})
  set(VOLDEX_RC_FILE ${target}.exe)
  set(VOLDEX_RC_DESCRIPTION "${description}")
  set(VOLDEX_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows.manifest.in ${VOLDEX_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  # The manifest is read by the resource compiler, not named to CMake.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
    OBJECT_DEPENDS ${VOLDEX_RC_MANIFEST})
  install(TARGETS ${target} RUNTIME DESTINATION .)
endfunction()

# Puts the text file `source` in the package as `name` (which may begin with
# a folder), with CR LF line ends and, where it holds more than ASCII, a
# UTF-8 byte-order mark (see windows_text.cmake).
function(voldex_windows_text source name)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/package/${name})
  get_filename_component(folder ${name} DIRECTORY)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/packaging/windows_text.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/packaging/windows_text.cmake
    COMMENT "Writing ${name} with CR LF line ends")
  add_custom_target(voldex_package_${target} ALL DEPENDS ${out})
  if(folder STREQUAL "")
    set(folder .)
  endif()
  install(FILES ${out} DESTINATION ${folder})
endfunction()

# Puts the manual page `page` in the package as the plain text `name`,
# rendered in its Windows form (the number register `windows` set to 1):
# 78 columns, without overstrikes or escape sequences, CR LF line ends.
find_program(VOLDEX_GROFF groff)
if(NOT VOLDEX_GROFF)
  message(WARNING "groff (Debian package groff-base) is missing: the zip will lack the manual text")
endif()
function(voldex_windows_manual page name)
  if(NOT VOLDEX_GROFF)
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/package/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${VOLDEX_GROFF} -DPAGE=${page} -DOUT=${out} -DREGISTERS=windows=1
            -P ${PROJECT_SOURCE_DIR}/packaging/render_manual.cmake
    DEPENDS ${page} ${PROJECT_SOURCE_DIR}/packaging/render_manual.cmake
    COMMENT "Rendering ${name} from the manual page")
  add_custom_target(voldex_package_${name} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION .)
endfunction()

voldex_windows_program(voldex "Catalogues the files of a series of disks into one text catalogue")
voldex_windows_manual(${PROJECT_SOURCE_DIR}/voldex.1 voldex.txt)
voldex_windows_text(${PROJECT_SOURCE_DIR}/packaging/windows-readme.txt README.txt)
# The reference, as the README's docs/ holds it; a new text there is picked
# up when configuring.
file(GLOB voldex_reference CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(document ${voldex_reference})
  get_filename_component(document_name ${document} NAME_WE)
  voldex_windows_text(${document} docs/${document_name}.txt)
endforeach()
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  voldex_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
endif()
if(TARGET voldex-find)
  voldex_windows_program(voldex-find "Finds which disk of a catalogue holds a file")
  voldex_windows_manual(${PROJECT_SOURCE_DIR}/voldex-find.1 voldex-find.txt)
  # voldex-find.exe holds utf8proc, compiled in: its licence (which covers
  # its Unicode tables too) goes beside it.
  voldex_windows_text(${VOLDEX_UTF8PROC_SOURCE}/LICENSE.md utf8proc-LICENSE.txt)
  # And PCRE2, compiled in as well.
  voldex_windows_text(${VOLDEX_PCRE2_SOURCE}/LICENCE pcre2-LICENCE.txt)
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
