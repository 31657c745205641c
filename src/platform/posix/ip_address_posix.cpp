// Numeric IP address parsing on POSIX (inet_pton).

#include <arpa/inet.h>

#include <string>

#include "platform/platform.hpp"

namespace morvane::platform {

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  // inet_pton needs a terminated string; an embedded NUL is never an address.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  IpAddress address;
  if (::inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) {
    address.family = IpAddress::Family::V4;
    return address;
  }
  if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) {
    address.family = IpAddress::Family::V6;
    return address;
  }
  return std::nullopt;
}

}  // namespace morvane::platform
