#pragma once
// The commands' services as a test gives them: the test clients (which also
// trust the test authority), the settings file of the test's home, and the
// system's file operations and the tests' pools unless the test brings its
// own factory.

#include "launcher/commands/services.hpp"
#include "support/test_ca.hpp"
#include "support/test_files.hpp"

namespace morvane::testing {

inline commands::Services test_services(config::EndpointConfig endpoints = {},
                                        platform::FileOpsFactory& file_ops = system_files()) {
  auto store = SettingsStore::open_default(file_ops);
  return {.endpoints = std::move(endpoints),
          .clients = test_clients(),
          .settings = store ? std::make_shared<SettingsStore>(std::move(*store)) : nullptr,
          .file_ops = file_ops,
          .runtime = test_runtime()};
}

}  // namespace morvane::testing
