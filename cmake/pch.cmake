# Precompiled standard headers for the libraries' own sources: most of the
# time clang spends on a typical source of the layers or the kit is parsing
# the standard library, the same for every file. Each target gets its own
# header (compiled with the target's own flags); the test executables share
# theirs (GoogleTest's, see tests.cmake). GCC gains nothing from it on
# these sources (loading its large header costs what parsing saves), so
# only clang builds, the sanitizer builds among them, use it.
set(TKL_STD_PCH <algorithm> <atomic> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <functional> <map> <memory> <mutex> <string> <vector>)
function(tkl_std_pch)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  foreach(t ${ARGN})
    if(TARGET ${t})
      target_precompile_headers(${t} PRIVATE ${TKL_STD_PCH})
    endif()
  endforeach()
endfunction()
