#include "publish/passphrase.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdio>

#include "platform/console.hpp"

namespace morvane::publish {

namespace {

// minisign's own bound on a password.
constexpr std::size_t kMaxPasswordBytes = 1024;

/// One line of standard input without its line end. Standard input is read
/// unbuffered, so that no copy of the password stays in a stream buffer.
Result<SecretText> read_line() {
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  SecretText line;
  line.text().reserve(kMaxPasswordBytes + 1);
  bool ended = false;
  for (;;) {
    const int c = std::fgetc(stdin);
    if (c == EOF) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (line.view().size() == kMaxPasswordBytes) {
      return std::unexpected(LauncherError::other(fmt::format("a password is at most {} bytes", kMaxPasswordBytes)));
    }
    line.text().push_back(static_cast<char>(c));
  }
  if (!ended && line.empty()) return std::unexpected(LauncherError::other("no password was given on standard input"));
  if (line.view().ends_with('\r')) line.text().pop_back();
  return line;
}

Result<SecretText> read_typed(std::string_view prompt) {
  Result<SecretText> line;
  {
    // Hidden before the prompt shows: what is typed after it is kept.
    const platform::HiddenTyping hidden;
    fmt::print(stderr, "{}", prompt);
    std::fflush(stderr);
    line = read_line();
  }
  // The Enter key was not shown either.
  fmt::print(stderr, "\n");
  return line;
}

}  // namespace

Result<SecretText> ask_password(std::string_view what) {
  if (!platform::stdin_is_terminal()) return read_line();
  return read_typed(fmt::format("Password for {}: ", what));
}

Result<SecretText> ask_new_password() {
  Result<SecretText> password;
  if (!platform::stdin_is_terminal()) {
    password = read_line();
  } else {
    password = read_typed("Password for the new secret key: ");
    if (!password) return password;
    auto again = read_typed("The same password again: ");
    if (!again) return again;
    if (again->view().size() != password->view().size() ||
        sodium_memcmp(again->view().data(), password->view().data(), again->view().size()) != 0) {
      return std::unexpected(LauncherError::other("the two passwords differ; nothing was written"));
    }
  }
  if (password && password->empty()) {
    return std::unexpected(
        LauncherError::other("an empty password protects nothing; use --unprotected for a key without one"));
  }
  return password;
}

}  // namespace morvane::publish
