# Installs the manual page and the documents beside the program, and describes
# the Debian package that `cpack -G DEB` builds from the install.

include(GNUInstallDirs)

# The manual page and the changelog are installed compressed, as Debian's
# policy asks (gzip -9n: best compression, no name or time stamp, so that the
# same sources give the same bytes). Without gzip they go in as they are.
find_program(VOLDEX_GZIP gzip)
set(voldex_compressed ${CMAKE_BINARY_DIR}/compressed)
if(VOLDEX_GZIP)
  set(voldex_manual ${voldex_compressed}/voldex.1.gz)
  set(voldex_find_manual ${voldex_compressed}/voldex-find.1.gz)
  set(voldex_changelog ${voldex_compressed}/changelog.gz)
  foreach(pair "voldex.1;${voldex_manual}" "voldex-find.1;${voldex_find_manual}"
               "packaging/changelog;${voldex_changelog}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    string(REGEX REPLACE "\\.gz$" "" plain ${target})
    add_custom_command(OUTPUT ${target}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${plain}
      COMMAND ${VOLDEX_GZIP} -9nf ${plain}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      VERBATIM)
  endforeach()
  add_custom_target(voldex_compressed_documents ALL
                    DEPENDS ${voldex_manual} ${voldex_find_manual} ${voldex_changelog})
else()
  message(STATUS "No gzip: the manual pages and the changelog are installed uncompressed")
  set(voldex_manual ${PROJECT_SOURCE_DIR}/voldex.1)
  set(voldex_find_manual ${PROJECT_SOURCE_DIR}/voldex-find.1)
  set(voldex_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
endif()

install(FILES ${voldex_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(VOLDEX_FIND)
  install(FILES ${voldex_find_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${voldex_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A stripped install (`cmake --install --strip`, and every package) also
# drops the compiler's .comment and the .note section, which plain strip
# keeps; nothing reads them at run time.
if(NOT WIN32)
  set(voldex_programs voldex)
  if(VOLDEX_FIND)
    list(APPEND voldex_programs voldex-find)
  endif()
  foreach(program ${voldex_programs})
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voldex)
set(CPACK_PACKAGE_VENDOR "voldex developers")
set(CPACK_PACKAGE_CONTACT "voldex developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "catalogue the files of a series of disks into one text catalogue")
set(CPACK_PACKAGE_DESCRIPTION
    "voldex asks for a description list, a catalogue file, a category label and a
starting disk number, then catalogues one disk after another: for every disk it
appends a section to the catalogue with one line per ordinary file (name, size,
date and the description found in the list) and ends with the run's statistics.
voldex-find searches the catalogues by file name or description, tells which
disk holds each file found, lists the disks and the files found on several,
and exports a catalogue as CSV or JSON Lines.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The project has no mail address; the field names the group alone, and the
# package's lintian overrides say so.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "voldex developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The lintian overrides belong to the Debian package only, not to an install
# into a prefix: they are added to the package's staging tree.
set(CPACK_VOLDEX_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides.cmake)

# The dependencies are read off the binaries where dpkg-shlibdeps is at
# hand (voldex-find links the shared libutf8proc, so they include
# libutf8proc2); without it the package names the C and C++ run-time
# libraries, and utf8proc's.
find_program(VOLDEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VOLDEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(VOLDEX_FIND)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libutf8proc2")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

include(CPack)
