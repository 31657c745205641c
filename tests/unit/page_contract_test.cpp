// The back end held to the page contract (contract/page_contract.json), from
// which the page's types are made too: the page calls only the contract's
// commands and understands only its phases.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/page_contract.hpp"
#include "launcher/commands/all_commands.hpp"
#include "support/test_services.hpp"

namespace morvane {
namespace {

TEST(PageContract, TheRouterServesExactlyTheContractsCommands) {
  commands::Router router;
  commands::register_all_commands(router, testing::test_services());
  std::vector<std::string> promised(contract::kCommands.begin(), contract::kCommands.end());
  std::sort(promised.begin(), promised.end());
  EXPECT_EQ(router.names(), promised);
}

TEST(PageContract, APhaseIsReadBackOnlyFromItsExactWireName) {
  for (std::size_t i = 0; i < contract::kPhases.size(); ++i) {
    const auto phase = static_cast<contract::Phase>(i);
    EXPECT_EQ(contract::phase_named(contract::wire_name(phase)), phase) << contract::wire_name(phase);
  }
  // "cancelled" and "error" are states of the page's own, never announced.
  for (std::string_view outside : {"", "Checking", "checking ", "cancelled", "error"}) {
    EXPECT_EQ(contract::phase_named(outside), std::nullopt) << '"' << outside << '"';
  }
}

}  // namespace
}  // namespace morvane
