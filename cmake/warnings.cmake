# Warnings apply to our own targets only, never to third-party code.
function(morvane_apply_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough)
  # GCC 12 warns -Wrestrict inside its own <char_traits.h> wherever an
  # optimised build prepends a literal to a string (its bug 105329), and
  # -Wmaybe-uninitialized inside <optional> and <basic_string.h> where an
  # optimised build copies a variant holding optional strings (its bug
  # 80635): noise from library headers, never a finding in our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-maybe-uninitialized)
  endif()
  if(MORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
