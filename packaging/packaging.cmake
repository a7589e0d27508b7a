# Installs the manual page and the README beside the program, and describes
# the Debian package that `cpack -G DEB` builds from the install.

include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/voldex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
date and the description found in the list) and ends with the run's statistics.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "voldex developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The dependencies are read off the binary where dpkg-shlibdeps is at hand;
# without it the package names the C and C++ run-time libraries.
find_program(VOLDEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VOLDEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

include(CPack)
