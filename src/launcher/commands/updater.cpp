/*
 * Binds the updater's operations to command names on the router. Each long command wraps the
 * call's event sink in a progress sink, waits for its operation and has as_json turn the typed
 * result into JSON. The cancel command only raises a flag in the shared state, so it has to be
 * called while another call is still running.
 */
#include "launcher/commands/updater.hpp"

#include <memory>
#include <utility>

#include "foundation/log.hpp"

namespace morvane::commands {

namespace {

// A failure passes through with its error intact, so the router can still answer with the error's
// wire object.
Result<Json> as_json(Result<updater::PlanSummary> summary) {
  if (!summary) return std::unexpected(std::move(summary.error()));
  return updater::plan_summary_json(*summary);
}

Result<Json> as_json(Result<updater::UpdateOutcome> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return updater::update_outcome_json(*outcome);
}

}  // namespace

void register_updater_commands(Router& router, updater::OperationEnvironment environment) {
  // The three long commands share one read-only environment, which lives until the last handler
  // holding it is gone.
  auto shared = std::make_shared<const updater::OperationEnvironment>(std::move(environment));

  router.add("check_for_game_update", [shared](CommandContext& context) -> Result<Json> {
    EventProgressSink sink(context.events);
    return as_json(updater::check_for_game_update(context.state, sink, *shared));
  });
  router.add("update_game", [shared](CommandContext& context) -> Result<Json> {
    EventProgressSink sink(context.events);
    return as_json(updater::update_game(context.state, sink, *shared));
  });
  router.add("repair_game", [shared](CommandContext& context) -> Result<Json> {
    EventProgressSink sink(context.events);
    return as_json(updater::repair_game(context.state, sink, *shared));
  });
  // Answers at once: the running operation notices the flag at its next
  // check point. A flag raised while nothing runs is cleared by the next
  // operation's start.
  router.add("cancel_update", [](CommandContext& context) -> Result<Json> {
    log::info(log::target::kUpdaterCommands, "cancel requested");
    context.state.request_cancel();
    return Json(nullptr);
  });
}

}  // namespace morvane::commands
