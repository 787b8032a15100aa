// How long-running core work reports its progress to a front end.
#pragma once

namespace swathmend {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetMaximum(int maximum) = 0;
  virtual void SetPosition(int position) = 0;
};

// Reports nowhere; for callers that do not show progress.
class NullProgress final : public ProgressSink {
 public:
  void SetMaximum(int /*maximum*/) override {}
  void SetPosition(int /*position*/) override {}
};

}  // namespace swathmend
