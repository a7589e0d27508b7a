# Installs the manual page and the documents beside the program, and describes
# the Debian package that `cpack -G DEB` builds from the install.

include(GNUInstallDirs)

# The manual pages, the changelog and every document larger than 4 KiB are
# installed compressed, as Debian's policy asks (gzip -9n: best compression,
# no name or time stamp, so that the same sources give the same bytes);
# smaller documents stay plain, as Debian's own tools leave them. Without
# gzip everything goes in as it is.
find_program(VOLDEX_GZIP gzip)
set(voldex_compressed ${CMAKE_BINARY_DIR}/compressed)
set(voldex_compressed_files)

# Installs the file `source` (relative to the sources) into `destination`,
# compressed when `always` is true or the file is larger than 4 KiB. A
# document's size is read when configuring, so every change to it
# configures again.
function(voldex_install_text source destination always)
  set(path ${PROJECT_SOURCE_DIR}/${source})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(SIZE ${path} size)
  if(NOT VOLDEX_GZIP OR (NOT always AND size LESS_EQUAL 4096))
    install(FILES ${path} DESTINATION ${destination})
    return()
  endif()
  set(plain ${voldex_compressed}/${source})
  add_custom_command(OUTPUT ${plain}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${path} ${plain}
    COMMAND ${VOLDEX_GZIP} -9nf ${plain}
    DEPENDS ${path}
    VERBATIM)
  install(FILES ${plain}.gz DESTINATION ${destination})
  set(voldex_compressed_files ${voldex_compressed_files} ${plain}.gz PARENT_SCOPE)
endfunction()

if(NOT VOLDEX_GZIP)
  message(STATUS "No gzip: the manual pages and the documents are installed uncompressed")
endif()
voldex_install_text(voldex.1 ${CMAKE_INSTALL_MANDIR}/man1 TRUE)
if(VOLDEX_FIND)
  voldex_install_text(voldex-find.1 ${CMAKE_INSTALL_MANDIR}/man1 TRUE)
endif()
voldex_install_text(packaging/changelog ${CMAKE_INSTALL_DOCDIR} TRUE)
# The copyright file is never compressed: Debian's tools read it by its plain name.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
voldex_install_text(README.md ${CMAKE_INSTALL_DOCDIR} FALSE)
# The reference that the README points to, in a folder of the same name
# beside it; a new document in docs/ is picked up when configuring.
file(GLOB voldex_reference CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(document ${voldex_reference})
  voldex_install_text(${document} ${CMAKE_INSTALL_DOCDIR}/docs FALSE)
endforeach()
if(voldex_compressed_files)
  add_custom_target(voldex_compressed_documents ALL DEPENDS ${voldex_compressed_files})
endif()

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
# hand (voldex-find links the shared libutf8proc and libpcre2-8, so they
# include libutf8proc2 and libpcre2-8-0); without it the package names the C
# and C++ run-time libraries, and those two.
find_program(VOLDEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VOLDEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(VOLDEX_FIND)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libutf8proc2, libpcre2-8-0")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

include(CPack)
