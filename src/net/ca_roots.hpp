#pragma once
// Mozilla's root certificate set, compiled into the program at build time
// (the unit is generated from Debian's ca-certificates). Server
// certificates are verified against these roots only; the system store
// is never read at run time.

#include <string_view>

namespace morvane::net {

/// The roots as concatenated PEM text.
extern const std::string_view kMozillaRootsPem;
/// How many roots kMozillaRootsPem holds.
extern const int kMozillaRootCount;

}  // namespace morvane::net
