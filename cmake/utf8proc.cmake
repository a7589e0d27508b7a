# libutf8proc, the Unicode library behind voldex-find's case folding and
# normalisation, as one target on every host: voldex_utf8proc, defined only
# where the library can be had (voldex itself does not need it).
#
#   POSIX:   the installed library (Debian package libutf8proc-dev), linked
#            as a shared library.
#   Windows: the same library's C sources, built here as a static library,
#            from the folder VOLDEX_UTF8PROC_SOURCE names (Debian's source
#            package unpacked, as .ci/windows.sh does with
#            `apt-get source utf8proc`), so that both hosts fold and
#            normalise with the same code and the same Unicode tables, and
#            the .exe needs no DLL of it.
#
# Where it cannot be had, VOLDEX_UTF8PROC_MISSING tells what is missing (the
# build's one warning names it with whatever else voldex-find lacks).

set(VOLDEX_UTF8PROC_SOURCE "" CACHE PATH
    "Folder with utf8proc's sources (utf8proc.c, utf8proc.h) for the Windows build")

if(WIN32)
  if(NOT EXISTS "${VOLDEX_UTF8PROC_SOURCE}/utf8proc.c" OR NOT EXISTS "${VOLDEX_UTF8PROC_SOURCE}/utf8proc.h")
    set(VOLDEX_UTF8PROC_MISSING
      "utf8proc's sources (set VOLDEX_UTF8PROC_SOURCE to a folder holding utf8proc.c and utf8proc.h, "
      "such as Debian's source package unpacked with `apt-get source utf8proc`, as .ci/windows.sh "
      "does; it is \"${VOLDEX_UTF8PROC_SOURCE}\")")
    return()
  endif()
  enable_language(C)
  # utf8proc.c includes utf8proc_data.c, its Unicode tables, itself.
  add_library(voldex_utf8proc STATIC ${VOLDEX_UTF8PROC_SOURCE}/utf8proc.c)
  set_target_properties(voldex_utf8proc PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  # Without UTF8PROC_STATIC the header declares every function as imported
  # from a DLL.
  target_compile_definitions(voldex_utf8proc PUBLIC UTF8PROC_STATIC)
  target_include_directories(voldex_utf8proc SYSTEM PUBLIC ${VOLDEX_UTF8PROC_SOURCE})
  # Code of another project: its warnings are not ours to fix, and a newer
  # compiler's new warning must not stop the build.
  target_compile_options(voldex_utf8proc PRIVATE -w)
  file(STRINGS ${VOLDEX_UTF8PROC_SOURCE}/utf8proc.h voldex_utf8proc_version
       REGEX "^#define UTF8PROC_VERSION_(MAJOR|MINOR|PATCH) ")
  string(REGEX REPLACE "[^;]*_(MAJOR|MINOR|PATCH) +([0-9]+)" "\\2" voldex_utf8proc_version "${voldex_utf8proc_version}")
  string(REPLACE ";" "." voldex_utf8proc_version "${voldex_utf8proc_version}")
  message(STATUS "utf8proc ${voldex_utf8proc_version}: built from ${VOLDEX_UTF8PROC_SOURCE}")
else()
  find_path(VOLDEX_UTF8PROC_INCLUDE_DIR utf8proc.h)
  find_library(VOLDEX_UTF8PROC_LIBRARY NAMES utf8proc)
  # A folder given that holds no header, or a library that is not there,
  # is missing as well.
  if(NOT EXISTS "${VOLDEX_UTF8PROC_INCLUDE_DIR}/utf8proc.h" OR NOT EXISTS "${VOLDEX_UTF8PROC_LIBRARY}")
    set(VOLDEX_UTF8PROC_MISSING utf8proc)
    return()
  endif()
  add_library(voldex_utf8proc INTERFACE)
  target_include_directories(voldex_utf8proc SYSTEM INTERFACE ${VOLDEX_UTF8PROC_INCLUDE_DIR})
  target_link_libraries(voldex_utf8proc INTERFACE ${VOLDEX_UTF8PROC_LIBRARY})
endif()
