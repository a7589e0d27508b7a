# PCRE2, the regular expressions of voldex-find -E, as one target on every
# host: voldex_pcre2 (8-bit code units), defined only where the library can
# be had (voldex itself does not need it).
#
#   POSIX:   the installed library (Debian package libpcre2-dev), linked as
#            the shared libpcre2-8.
#   Windows: the same library's C sources, built here as a static library
#            without JIT, from the folder VOLDEX_PCRE2_SOURCE names (Debian's
#            source package unpacked, as .ci/windows.sh does with
#            `apt-get source pcre2`), so that both hosts match with the same
#            code and the same Unicode tables, and the .exe needs no DLL of
#            it.
#
# Where it cannot be had, VOLDEX_PCRE2_MISSING tells what is missing (the
# build's one warning names it with whatever else voldex-find lacks).

set(VOLDEX_PCRE2_SOURCE "" CACHE PATH
    "Folder with PCRE2's source package (src/pcre2_compile.c and the rest) for the Windows build")

if(WIN32)
  set(voldex_pcre2_src ${VOLDEX_PCRE2_SOURCE}/src)
  if(NOT EXISTS "${voldex_pcre2_src}/pcre2_compile.c" OR NOT EXISTS "${voldex_pcre2_src}/pcre2.h.generic")
    set(VOLDEX_PCRE2_MISSING
      "PCRE2's sources (set VOLDEX_PCRE2_SOURCE to the folder of its source package, holding "
      "src/pcre2_compile.c, such as Debian's unpacked with `apt-get source pcre2`, as .ci/windows.sh "
      "does; it is \"${VOLDEX_PCRE2_SOURCE}\")")
    return()
  endif()
  enable_language(C)
  # The generic configuration, header and character tables, as the
  # library's own instructions for a build by hand give them; Unicode on,
  # no JIT (pcre2_jit_compile.c then holds the stubs).
  set(voldex_pcre2_generated ${CMAKE_CURRENT_BINARY_DIR}/pcre2-generated)
  configure_file(${voldex_pcre2_src}/config.h.generic ${voldex_pcre2_generated}/config.h COPYONLY)
  configure_file(${voldex_pcre2_src}/pcre2.h.generic ${voldex_pcre2_generated}/pcre2.h COPYONLY)
  configure_file(${voldex_pcre2_src}/pcre2_chartables.c.dist ${voldex_pcre2_generated}/pcre2_chartables.c COPYONLY)
  set(voldex_pcre2_sources
    auto_possess compile config context convert dfa_match error extuni find_bracket jit_compile
    maketables match match_data newline ord2utf pattern_info script_run serialize string_utils
    study substitute substring tables ucd valid_utf xclass)
  list(TRANSFORM voldex_pcre2_sources PREPEND ${voldex_pcre2_src}/pcre2_)
  list(TRANSFORM voldex_pcre2_sources APPEND .c)
  add_library(voldex_pcre2 STATIC ${voldex_pcre2_sources} ${voldex_pcre2_generated}/pcre2_chartables.c)
  set_target_properties(voldex_pcre2 PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_definitions(voldex_pcre2 PRIVATE HAVE_CONFIG_H SUPPORT_UNICODE HAVE_STDINT_H HAVE_INTTYPES_H
                             HAVE_STRING_H HAVE_STDLIB_H HAVE_MEMMOVE)
  # Without PCRE2_STATIC the header declares every function as imported
  # from a DLL.
  target_compile_definitions(voldex_pcre2 PUBLIC PCRE2_STATIC PCRE2_CODE_UNIT_WIDTH=8)
  target_include_directories(voldex_pcre2 BEFORE PRIVATE ${voldex_pcre2_generated} ${voldex_pcre2_src})
  target_include_directories(voldex_pcre2 SYSTEM INTERFACE ${voldex_pcre2_generated})
  # Code of another project: its warnings are not ours to fix, and a newer
  # compiler's new warning must not stop the build.
  target_compile_options(voldex_pcre2 PRIVATE -w)
  file(STRINGS ${voldex_pcre2_src}/pcre2.h.generic voldex_pcre2_version REGEX "^#define PCRE2_(MAJOR|MINOR) ")
  string(REGEX REPLACE "[^;]*_(MAJOR|MINOR) +([0-9]+)" "\\2" voldex_pcre2_version "${voldex_pcre2_version}")
  string(REPLACE ";" "." voldex_pcre2_version "${voldex_pcre2_version}")
  message(STATUS "PCRE2 ${voldex_pcre2_version}: built from ${VOLDEX_PCRE2_SOURCE}")
else()
  find_path(VOLDEX_PCRE2_INCLUDE_DIR pcre2.h)
  find_library(VOLDEX_PCRE2_LIBRARY NAMES pcre2-8)
  # A folder given that holds no header, or a library that is not there,
  # is missing as well.
  if(NOT EXISTS "${VOLDEX_PCRE2_INCLUDE_DIR}/pcre2.h" OR NOT EXISTS "${VOLDEX_PCRE2_LIBRARY}")
    set(VOLDEX_PCRE2_MISSING PCRE2)
    return()
  endif()
  add_library(voldex_pcre2 INTERFACE)
  target_compile_definitions(voldex_pcre2 INTERFACE PCRE2_CODE_UNIT_WIDTH=8)
  target_include_directories(voldex_pcre2 SYSTEM INTERFACE ${VOLDEX_PCRE2_INCLUDE_DIR})
  target_link_libraries(voldex_pcre2 INTERFACE ${VOLDEX_PCRE2_LIBRARY})
endif()
