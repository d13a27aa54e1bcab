// The messages of a running analysis to its reader (the window or the
// headless runner), and the window's repaint request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kavrin::analysis {

// Variants in this order: Done, Failed, Status, Finished.
struct WorkerEvent {
  // An admission's result was stored normally.
  struct Done {
    std::string an;
    std::uint32_t suggestions = 0;  // in the stored result
    double best_delta = 0.0;        // largest finite delta_adjrw, never below 0.0
    // Why the admission has no complete result (a review pass or its
    // finalize failed, or the run stopped before them); none when complete.
    std::optional<std::string> incomplete;
    // Why the admission could not be grouped (the result's grouper_error);
    // none when it was.
    std::optional<std::string> not_grouped;
    friend bool operator==(const Done&, const Done&) = default;
  };
  // The analysis of an admission ended in an unexpected failure; `reason`
  // is the "panic in analyze: {}" text that its stored result also carries.
  struct Failed {
    std::string an;
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // A status line (the lease worker of a service run; workers send none).
  struct Status {
    std::string text;
    friend bool operator==(const Status&, const Status&) = default;
  };
  // The last event of a run, sent exactly once.
  struct Finished {
    friend bool operator==(const Finished&, const Finished&) = default;
  };

  std::variant<Done, Failed, Status, Finished> value;

  friend bool operator==(const WorkerEvent&, const WorkerEvent&) = default;
};

// "done AN suggestions=N best_delta=+0.1234", "failed AN: reason",
// "status: text", "finished": the line the headless run prints.
std::string describe_worker_event(const WorkerEvent& event);

// Asks the window to draw again; callable from any thread, never blocks
// for long and never throws. The window implements it by waking its loop.
class RepaintHandle {
 public:
  virtual ~RepaintHandle() = default;
  virtual void request_repaint() = 0;

 protected:
  RepaintHandle() = default;
  RepaintHandle(const RepaintHandle&) = default;
  RepaintHandle& operator=(const RepaintHandle&) = default;
};

}  // namespace kavrin::analysis
