/*
 * Derives what the run controls show from the state in App, which it only reads. The saved-work
 * lookup, the file channels, the service stage and quote, and the grouper together decide whether
 * earlier work can be opened, and some of the same conditions then choose the busy indicator.
 * Opening the exports folder stands apart: it uses no App state and acts on the disk.
 */
#include "app/run_controls_view.h"

#include <fmt/format.h>

#include "exports/export_archive.h"
#include "platform/file_manager.h"
#include "platform/user_dirs.h"

namespace kavrin::app {

bool lookup_current(const App& app) {
  const SourceMap& sources = app.current_sources();
  // Whole source maps are compared, so an answer found for an earlier set stops counting as soon
  // as the loaded files differ.
  return sources.empty() || app.looked_up_sources == sources;
}

bool has_history(const App& app) {
  // Results in memory count only while the set they were made from is still the loaded one.
  return app.service.resend_key.has_value() || app.interrupted_found || app.saved_result_found ||
         (!app.results.empty() && app.analysed_sources == app.current_sources());
}

RunControlsView run_controls_view(const App& app, const std::optional<std::string>& saved_work_label) {
  RunControlsView view;
  view.start_text = std::string(has_history(app) ? kRestartText : kStartText);
  view.start_enabled = app.can_request_start();

  const bool idle_for_files = !app.ingest_rx && !app.lookup_rx;
  // A quote counts as a job even while the stage is None, so it disables the saved-work buttons
  // too.
  const bool no_job = app.service.stage == ServiceStage::None && !app.service.quote;
  const bool grouper_ready = app.grouper && app.code_table;
  const bool saved_enabled = app.file_set && app.file_set->is_ready() && grouper_ready && idle_for_files &&
                             lookup_current(app) && no_job;
  if (saved_work_label) {
    const std::string_view what = app.interrupted_found ? kContinueSavedText : kOpenSavedText;
    view.saved_work = SavedWorkButton{fmt::format("{} ({})", what, *saved_work_label), saved_enabled,
                                      app.interrupted_found};
    // With only a saved result, the first button already opens it, so a second is added only
    // beside a continue button.
    if (app.interrupted_found && app.saved_result_found) {
      view.open_saved = SavedWorkButton{std::string(kOpenSavedText), saved_enabled, false};
    }
  }

  if (!no_job) {
    view.busy = BusyIndicator::Service;
  } else if (!idle_for_files || !lookup_current(app)) {
    view.busy = BusyIndicator::ReadingFiles;
  }
  if (!app.code_table) {
    view.grouper_pending = true;
    view.grouper_error = app.grouper_error;
  }
  view.insufficient_credits = app.service.insufficient_credits;
  return view;
}

std::string_view busy_text(BusyIndicator busy) {
  switch (busy) {
    case BusyIndicator::Service: return kServiceBusyText;
    case BusyIndicator::ReadingFiles: return kReadingFilesText;
    case BusyIndicator::None: return {};
  }
  return {};
}

void open_exports_folder() {
  const std::optional<std::filesystem::path> root = exports::exports_root();
  if (!root) return;
  (void)platform::create_private_dirs(*root);
  platform::open_folder_in_explorer(*root);
}

}  // namespace kavrin::app
