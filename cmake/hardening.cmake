# The distribution's usual hardening for every ELF build: a position-
# independent executable, a strong stack protector, and a GOT made read-only
# at start-up (relro with immediate binding). Optimised builds also get the
# checked variants of the C library's functions; _FORTIFY_SOURCE needs
# optimisation, and is left out of the sanitizer and fuzz builds so that
# the sanitizers see every call themselves.

option(VOLDEX_HARDEN "Build with the distribution's usual hardening flags" ON)

if(VOLDEX_HARDEN AND NOT WIN32 AND NOT APPLE)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong)
  add_link_options(LINKER:-z,relro,-z,now)

  string(TOUPPER "${CMAKE_BUILD_TYPE}" voldex_build_type)
  if(voldex_build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$"
     AND NOT VOLDEX_SANITIZE AND NOT VOLDEX_TSAN AND NOT VOLDEX_FUZZ
     AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_options(-D_FORTIFY_SOURCE=2)
  endif()
endif()
