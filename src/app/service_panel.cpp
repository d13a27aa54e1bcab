#include "app/service_panel.h"

#include <utility>

namespace kavrin::app {

ServicePanel ServicePanel::create(std::optional<std::filesystem::path> catalog_cache_dir) {
  ServicePanel panel;
  auto [tx, rx] = analysis::make_channel<ServiceTaskEvent>();
  panel.task_tx = std::move(tx);
  panel.task_rx = std::move(rx);
  panel.catalog_cache_dir = std::move(catalog_cache_dir);
  return panel;
}

void ServicePanel::note_not_configured() {
  if (!status_line) status_line = std::string(kNotConfiguredText);
}

void ServicePanel::forget_remote_engine() {
  remote_engine.reset();
  engine_run_key.reset();
}

void ServicePanel::spawn_saved_run_task(std::string creation_key, std::optional<std::string> fingerprint) {
  if (stage != ServiceStage::None || !saved_run_spawner) return;
  stage = ServiceStage::SavedRunTask;
  saved_run_spawner(task_tx, std::move(creation_key), std::move(fingerprint));
}

}  // namespace kavrin::app
