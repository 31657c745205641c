#include "cli/exit_codes.hpp"

namespace morvane::cli {

int exit_code_for(const commands::CallAnswer& answer) {
  if (answer.ok) return kExitSuccess;
  // The router's own refusals are plain strings: the call was malformed.
  if (!answer.value.is_object()) return kExitUsage;
  auto code = answer.value.find("code");
  if (code == answer.value.end() || !code->is_string()) return kExitFailure;
  const auto& text = code->get_ref<const std::string&>();
  if (text == "busy" || text == "game-running") return kExitRefused;
  if (text == "cancelled") return kExitCancelled;
  return kExitFailure;
}

}  // namespace morvane::cli
