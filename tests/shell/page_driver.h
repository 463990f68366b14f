#pragma once
// Drives a page in the real window from a test: runs script in the page (awaiting what it
// returns) and waits for conditions, spinning the GTK main loop meanwhile.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/json_write.h"
#include "core/result.h"

namespace testing_support {

// Runs the main loop until done() holds or the limit passes (the limit only guards a hang).
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));

class PageDriver {
 public:
  explicit PageDriver(WebKitWebView* view) : view_(view) {}

  // Runs `body` as the body of an async function in the page and answers what it returns, as
  // JSON (undefined reads as null); a thrown error or rejection answers its message.
  core::Result<core::json> run(const std::string& body);

  // Waits until the expression is truthy in the page; false after the limit.
  bool wait_for(const std::string& expression, std::chrono::seconds limit = std::chrono::seconds(30));

  // The text content of the first element matching a selector ("" when there is none).
  std::string text(const std::string& selector);

 private:
  WebKitWebView* view_;
};

}  // namespace testing_support
