// SPDX-License-Identifier: GPL-3.0-or-later
// What a long command reports and obeys between its blocks: how far it has come, and whether to
// stop. A command installs its control on its thread (ScopedRunControl); the ordered steps over
// blocks (OrderedRing) started on that thread check the flag before each task and report each
// block passed, and CheckCancel checks it between the command's steps.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>

namespace varento {

struct RunControl {
  /// The fraction of the command done, 0 to 1; called on any of the command's threads, one call at
  /// a time, never with a smaller fraction than before.
  std::function<void(double fraction)> progress;
  /// Once it reads true, the command stops at its next block and throws Cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

/// A command stopped by its control: it leaves no file, no field and no generator changed, the
/// last run forgotten, and the samples it had begun to replace as a failed run leaves them.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "La orden se canceló"; }
};

namespace run_control_detail {

// The control of the commands of one thread, and the share of its fraction that the steps started
// now fill.
struct Current {
  const RunControl* control = nullptr;
  double from = 0;
  double to = 1;
  double shown = 0;  // the largest fraction reported, written by one step at a time
};

inline thread_local Current current;

}  // namespace run_control_detail

/// Makes `control` that of the commands run on this thread while it lives; nullptr, or the control
/// already installed (a command that runs another), keeps the current one and its stage.
class ScopedRunControl {
 public:
  explicit ScopedRunControl(const RunControl* control) : saved_(run_control_detail::current) {
    if (control && control != saved_.control) run_control_detail::current = {control, 0, 1, 0};
  }
  ~ScopedRunControl() { run_control_detail::current = saved_; }
  ScopedRunControl(const ScopedRunControl&) = delete;
  ScopedRunControl& operator=(const ScopedRunControl&) = delete;

 private:
  run_control_detail::Current saved_;
};

/// The steps started on this thread while it lives fill the share from `from` to `to` (0 to 1) of
/// the enclosing stage, or of the command; its end is reported when it ends without a failure.
class RunStage {
 public:
  RunStage(double from, double to) : current_(run_control_detail::current) {
    const double width = current_.to - current_.from;
    run_control_detail::current.from = current_.from + width * from;
    run_control_detail::current.to = current_.from + width * to;
  }
  ~RunStage() {
    run_control_detail::Current& now = run_control_detail::current;
    const double reached = now.to;
    now.from = current_.from;
    now.to = current_.to;
    if (std::uncaught_exceptions() == 0 && now.control && now.control->progress && reached > now.shown) {
      now.shown = reached;
      now.control->progress(reached);
    }
  }
  RunStage(const RunStage&) = delete;
  RunStage& operator=(const RunStage&) = delete;

 private:
  run_control_detail::Current current_;
};

/// Whether the control of this thread's command asks it to stop.
inline bool CancelRequested() {
  const RunControl* control = run_control_detail::current.control;
  return control && control->cancel && control->cancel->load(std::memory_order_relaxed);
}

/// Throws Cancelled when the control of this thread's command asks it to stop.
inline void CheckCancel() {
  if (CancelRequested()) throw Cancelled{};
}

/// The control of the thread that starts an ordered step, for the step's tasks and blocks on any
/// thread.
class StepControl {
 public:
  StepControl()
      : control_(run_control_detail::current.control),
        from_(run_control_detail::current.from),
        to_(run_control_detail::current.to),
        shown_(&run_control_detail::current.shown) {}

  bool CancelRequested() const {
    return control_ && control_->cancel && control_->cancel->load(std::memory_order_relaxed);
  }

  /// Block `passed` of `count` done; one call at a time.
  void Passed(std::size_t passed, std::size_t count) {
    if (!control_ || !control_->progress) return;
    const double fraction = from_ + (to_ - from_) * static_cast<double>(passed) / static_cast<double>(count);
    if (fraction <= *shown_) return;
    *shown_ = fraction;
    control_->progress(fraction);
  }

 private:
  const RunControl* control_;
  double from_;
  double to_;
  double* shown_;
};

}  // namespace varento
