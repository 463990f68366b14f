#pragma once
// Starts a private Xvfb on a free display number (chosen by Xvfb itself through -displayfd)
// and points DISPLAY at it for the life of the object.
#include <string>

namespace testing_support {

class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& error() const { return error_; }

  // Whether an Xvfb program can be found on PATH.
  static bool available();

 private:
  int pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace testing_support
