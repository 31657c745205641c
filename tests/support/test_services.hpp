#pragma once
// The commands' services as a test gives them: the test clients (which also
// trust the test authority) and the settings file of the test's home.

#include "launcher/commands/services.hpp"
#include "support/test_ca.hpp"

namespace morvane::testing {

inline commands::Services test_services(config::EndpointConfig endpoints = {}) {
  auto store = SettingsStore::open_default();
  return {std::move(endpoints), test_clients(), store ? std::make_shared<SettingsStore>(std::move(*store)) : nullptr};
}

}  // namespace morvane::testing
