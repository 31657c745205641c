#pragma once
// The password of a secret key, asked of the publisher: typed on the
// terminal without being shown, or, for automation, one line read from
// standard input when that is no terminal. A password is never printed.

#include <string_view>

#include "foundation/error.hpp"
#include "publish/secret_text.hpp"

namespace morvane::publish {

/// The password of an existing key. `what` names the key in the prompt.
Result<SecretText> ask_password(std::string_view what);

/// The password for a new key: asked twice on a terminal, and refused when
/// the two differ or when it is empty.
Result<SecretText> ask_new_password();

}  // namespace morvane::publish
