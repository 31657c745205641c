/*
 * Gathers the state of the game folder and turns it into JSON for the page. get_game_status runs
 * the folder lookup and read_game_status as one job on the task pool, so the disk work stays off
 * the calling thread.
 */
#include "launcher/game/status.hpp"

#include "engine/install/install_guards.hpp"
#include "engine/install/installed_state_reader.hpp"
#include "foundation/task_pool.hpp"
#include "launcher/install_folder.hpp"
#include "launcher/running_clients.hpp"
#include "platform/path_text.hpp"

namespace morvane::game {

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json to_json(const GameStatus& status) {
  Json out = Json::object();
  out["installed"] = status.installed;
  out["complete"] = status.complete;
  out["gameVersion"] = text_or_null(status.game_version);
  out["manifestId"] = text_or_null(status.manifest_id);
  out["channel"] = text_or_null(status.channel);
  out["installDir"] = status.install_dir;
  out["runningClients"] = status.running_clients;
  return out;
}

GameStatus read_game_status(platform::FileOps& files, const std::filesystem::path& install_dir) {
  GameStatus status;
  // Without a loadable state the defaults stand: installed stays false and the three texts stay
  // absent, yet the steps below still run.
  if (auto state = updater::load_state(files, install_dir)) {
    status.installed = true;
    status.game_version = std::move(state->game_version);
    status.manifest_id = std::move(state->manifest_id);
    status.channel = std::move(state->channel);
  }
  // Judged apart from installed: a folder with the marker but no state gives false for both.
  status.complete = !updater::applying_marker_present(files, install_dir);
  status.install_dir = platform::path_to_utf8(install_dir);
  status.running_clients = running_clients(files, install_dir).size();
  return status;
}

Result<GameStatus> get_game_status(const updater::InstallFolder& install_folder, platform::FileOpsFactory& file_ops,
                                   TaskPool& blocking) {
  // The job holds references to the arguments, so both must stay alive until it has finished. An
  // error in resolving the folder comes back as the job's own result.
  auto job = blocking.submit([&install_folder, &file_ops]() -> Result<GameStatus> {
    auto install_dir = install_folder();
    if (!install_dir) return std::unexpected(std::move(install_dir.error()));
    return read_game_status(*file_ops.confined_to(*install_dir), *install_dir);
  });
  return join_task(job, "status task");
}

}  // namespace morvane::game
