#include "app/frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "app/progress_view.h"
#include "app/run_controls_view.h"
#include "app/service_frame.h"
#include "app/startup_timing.h"
#include "platform/file_manager.h"

namespace kavrin::app {
namespace {

bool busy(const App& app) {
  return app.service.stage != ServiceStage::None || app.service.quote.has_value() || app.service.quote_in_flight ||
         app.ingest_rx.has_value();
}

// The input clock sums frame times, so a difference meant as 0.6 s may
// come out a hair below it.
bool guard_passed(const App& app, double now) { return now - app.screen_entered_at >= kScreenGuardSeconds - 1e-9; }

// Dropped paths: read at once on an idle Start screen, else kept until
// they can be (a newer drop replaces an older waiting one); nothing the
// coder dropped is lost without a line saying so.
void take_drops(App& app, const FrameInput& input) {
  if (input.dropped.empty()) return;
  if (app.screen.kind == ScreenKind::Start && !busy(app) && app.start_ingest(input.dropped)) return;
  app.hold_open(input.dropped);
}

void start_actions(App& app, const FrameActions& act) {
  if (app.reanalysis_confirm_open && (!app.confirm_sources || *app.confirm_sources != app.current_sources())) {
    app.clear_pending_start();  // the loaded tables changed under the dialog
  }

  // The confirmation's answer from the last draw.
  if (app.reanalysis_confirm_open) {
    if (act.confirm_cancel) {
      app.clear_pending_start();
    } else if (act.confirm) {
      const bool same = app.confirm_sources && *app.confirm_sources == app.current_sources();
      app.clear_pending_start();
      if (same) app.start_analysis();
    }
  }
  if (act.open_exports_folder) open_exports_folder();
  if (app.screen.kind == ScreenKind::Start && act.continue_saved) app.continue_analysis();
  if (app.screen.kind == ScreenKind::Start && act.open_saved) app.open_saved_result();
  if (app.screen.kind == ScreenKind::Start && act.start) app.request_start();
}

void start_view(App& app, const FrameInput& input, FrameView& view) {
  view.files_hovering = input.files_hovering;
  view.saved_work_label = app.lookup_saved_work();
  view.start_warnings = start_warnings(app, view.saved_work_label);
  if (app.reanalysis_confirm_open) {
    view.confirm_opened = std::exchange(app.confirm_opening, false);
    view.confirm_text = std::string(app.mock ? kConfirmMockText : kConfirmServiceText);
    // The dialog sizes itself in its first frame and shows from the next.
    if (view.confirm_opened) view.next_frame_at_once = true;
  }
}

void running_actions(App& app, const FrameActions& act) {
  // Without a run handle (being collected) a cancel click does nothing.
  if (act.cancel_run && app.run && app.run->cancel) {
    app.run->cancel->store(true);
    app.cancelled = true;
  }
}

void running_view(const App& app, FrameView& view) {
  view.preparing = app.job_busy && !app.run;
  view.total = run_total(app);
  view.processed = app.processed;
  view.fraction = progress_fraction(app.processed, view.total);
  view.repaint_within_second = true;
}

void review_actions(App& app, const FrameActions& act, bool leave_enabled) {
  apply_review_requests(app, act.review, leave_enabled);
  if (act.review_next && leave_enabled) {
    app.open_audit();
    return;
  }
  if (act.review_back && leave_enabled) {
    app.notice.reset();
    app.screen = Screen{};
    return;
  }
  if (act.review_continue && leave_enabled) app.continue_analysis();
}

void review_view(App& app, FrameView& view) {
  if (!app.mock && (app.results.empty() || app.analysed_sources == app.current_sources())) {
    (void)app.lookup_saved_work();
    view.show_continue = app.interrupted_found && !app.ingest_rx && !app.lookup_rx &&
                         (app.current_sources().empty() || app.looked_up_sources == app.current_sources());
  }
}

void audit_actions(App& app, const FrameInput& input) {
  const FrameActions& act = input.actions;
  const bool enabled = guard_passed(app, input.now);
  if (act.audit_clear_all && enabled) {
    app.stay_fixes.clear();
    (void)app.persist_session();
  } else if (act.stay_fix) {
    if (!app.stay_fixes.erase(*act.stay_fix)) app.stay_fixes.insert(*act.stay_fix);
    (void)app.persist_session();
  }
  if (act.audit_back && enabled) {
    app.notice.reset();
    app.screen = Screen{ScreenKind::Review, std::nullopt, std::nullopt};
    return;
  }
  if (!act.audit_export || !enabled) return;
  if (app.read_only_reason) {
    app.notice = app.read_only_reason;  // an opened saved result is never exported
    return;
  }
  if (!app.results.empty() && app.analysed_sources != app.current_sources()) {
    app.notice = std::string(kSetMismatchText);
    return;
  }
  if (app.export_approved()) app.notice.reset();
}

void exported_actions(App& app, const FrameInput& input) {
  // The folder acts at once: it changes nothing the coder could lose.
  if (input.actions.open_folder) platform::open_folder_in_explorer(*input.actions.open_folder);
  if (!guard_passed(app, input.now)) return;
  if (input.actions.exported == ExportedAction::NewJob) {
    app.start_new_job();
  } else if (input.actions.exported == ExportedAction::Back) {
    app.open_audit();
  }
}

}  // namespace

std::size_t screen_index(const Screen& screen) { return static_cast<std::size_t>(screen.kind); }

std::vector<StartWarning> start_warnings(const App& app, const std::optional<std::string>& saved_work_label) {
  std::vector<StartWarning> warnings;
  const SourceMap& sources = app.current_sources();
  std::set<std::filesystem::path> folders;
  for (const auto& [name, path] : sources) {
    if (path.has_parent_path()) folders.insert(path.parent_path().lexically_normal());
  }
  if (folders.size() >= 2) {
    warnings.push_back({WarningTone::Orange, fmt::format("{} ({})", kManyFoldersText, folders.size())});
  }
  if (app.dataset_summary.without_patient_row != 0) {
    warnings.push_back(
        {WarningTone::Orange, fmt::format("{}: {} ราย", kMissingPatText, app.dataset_summary.without_patient_row)});
  }
  if (app.file_set) {
    for (const auto& [name, message] : app.file_set->thai_errors()) {
      warnings.push_back({WarningTone::Error, fmt::format("{}: {} ({})", name, kUnreadableText, message)});
    }
    // What the tables hold that could not be read as it stands, and which
    // files were left: the set is still usable.
    for (const ingest::SetNote& note : app.file_set->all_notes()) warnings.push_back({WarningTone::Orange, note.thai});
  }
  if (!app.results.empty() && app.analysed_sources != sources && !saved_work_label) {
    warnings.push_back({WarningTone::Orange, std::string(kSetMismatchText)});
  }
  if (app.notice) warnings.push_back({WarningTone::Error, *app.notice});
  return warnings;
}

FrameView frame_step(App& app, const FrameInput& input) {
  FrameView view;
  // 1-3: what the background tasks reported.
  app.poll_grouper();
  app.poll_ingest();
  app.poll_lookup();
  // 4: the paths waiting to be opened (--open, a drop), once the grouper
  // has finished or failed and nothing else runs, on the Start screen.
  if (!app.grouper_rx && app.pending_open && app.screen.kind == ScreenKind::Start) {
    const std::vector<std::filesystem::path> paths = *app.pending_open;
    (void)app.start_ingest(paths);
  }
  // 5: the first frame.
  if (!app.first_frame_done) {
    startup_timing_mark("first update");
    app.first_frame_done = true;
    if (!app.mock && app.service.stage == ServiceStage::None) {
      begin_automatic_sign_in(app);
    }
  }
  // 6: the service controller.
  if (service_controller_frame(app)) view.repaint_within_second = true;
  // 7: start-up is over once the grouper is ready and no service task runs.
  if (app.code_table && app.service.stage == ServiceStage::None && !app.service.quote) startup_timing_ready();
  // 8: a start queued behind the saved-work lookup.
  if (app.start_queued && !app.ingest_rx && !app.lookup_rx &&
      (app.current_sources().empty() || app.looked_up_sources == app.current_sources())) {
    app.start_queued = false;
    app.request_start();
  }
  // 9: --autorun.
  if (app.screen.kind == ScreenKind::Start && app.autorun && app.can_autostart()) {
    app.autorun = false;
    app.request_start();
  }
  // 10: the running analysis. A run whose Finished has come is collected
  // in the next frame, so that its final count is drawn first.
  if (app.screen.kind == ScreenKind::Running && app.run) {
    if (!app.run_finished) {
      (void)app.drain_run();
    } else if (app.poll_run() && !app.mock) {
      service_run_collected(app);
    }
  }
  // 11: the saved-result notice.
  const bool result_screen = app.screen.kind == ScreenKind::Review || app.screen.kind == ScreenKind::Audit ||
                             app.screen.kind == ScreenKind::Exported;
  if (result_screen && app.read_only_reason && *app.read_only_reason != exports::kUnsupportedExportVersionText) {
    view.saved_notice = app.read_only_reason;
  }
  // 12: what the coder did in the last draw, for the screen it drew, then
  // the Audit screen's next slice of rows.
  take_drops(app, input);
  const bool leave_enabled = guard_passed(app, input.now);
  switch (app.screen.kind) {
    case ScreenKind::Start: start_actions(app, input.actions); break;
    case ScreenKind::Running: running_actions(app, input.actions); break;
    case ScreenKind::Review: review_actions(app, input.actions, leave_enabled); break;
    case ScreenKind::Audit: audit_actions(app, input); break;
    case ScreenKind::Exported: exported_actions(app, input); break;
  }
  if (app.poll_audit()) view.next_frame_at_once = true;  // the next slice
  // 13: a screen change is dated at the end of the frame that made it.
  const std::size_t index = screen_index(app.screen);
  if (app.shown_screen != index) {
    app.shown_screen = index;
    app.screen_entered_at = input.now;
  }
  // The view of the screen this frame ends on, which an action may have
  // changed: a start draws the progress view from its first frame.
  switch (app.screen.kind) {
    case ScreenKind::Start: start_view(app, input, view); break;
    case ScreenKind::Running: running_view(app, view); break;
    case ScreenKind::Review: review_view(app, view); break;
    case ScreenKind::Audit:
    case ScreenKind::Exported: break;
  }
  view.leave_enabled = guard_passed(app, input.now);
  return view;
}

}  // namespace kavrin::app
