# Writes a C++ unit holding Mozilla's root certificate set as PEM text.
# The set is taken from Debian's ca-certificates package (one file per
# root), not from the merged system bundle, so that roots an administrator
# added locally never end up inside the program.
function(morvane_embed_ca_roots output)
  set(dir /usr/share/ca-certificates/mozilla)
  file(GLOB roots ${dir}/*.crt)
  list(SORT roots)
  list(LENGTH roots count)
  if(count LESS 50)
    message(FATAL_ERROR "Mozilla's root certificates not found in ${dir} (install ca-certificates)")
  endif()
  set(pem "")
  foreach(root IN LISTS roots)
    file(READ ${root} text)
    string(APPEND pem "${text}")
    if(NOT text MATCHES "\n$")
      string(APPEND pem "\n")
    endif()
  endforeach()
  # A raw string with a delimiter no PEM text can contain; split into
  # pieces because some compilers limit the length of one literal.
  string(LENGTH "${pem}" total)
  set(body "")
  set(offset 0)
  while(offset LESS total)
    string(SUBSTRING "${pem}" ${offset} 8000 piece)
    string(APPEND body "R\"pem(${piece})pem\"\n")
    math(EXPR offset "${offset} + 8000")
  endwhile()
  file(CONFIGURE OUTPUT ${output} CONTENT
"// Generated at configure time from Debian's ca-certificates; do not edit.
#include <string_view>
namespace morvane::net {
extern const std::string_view kMozillaRootsPem;
const std::string_view kMozillaRootsPem =
${body};
extern const int kMozillaRootCount;
const int kMozillaRootCount = ${count};
}  // namespace morvane::net
" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${roots})
endfunction()
