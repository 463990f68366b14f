/*
 * Runs script in a WebKit view from a test and waits for its answer by pumping the default GLib
 * main context. run wraps the body in an async function, starts the call, and spins until the
 * callback marks the Outcome on its stack as finished. wait_for polls run, and text is built on
 * run. spin_until is shared by all three.
 */
#include "tests/shell/page_driver.h"

#include <thread>

#include "core/json_write.h"

namespace testing_support {

bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // With FALSE the iteration never blocks; it sleeps 2 ms only when no source was ready, so an
    // idle wait does not busy-spin.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

namespace {

struct Outcome {
  bool finished = false;
  std::string text;
  std::string error;
};

}  // namespace

core::Result<core::json> PageDriver::run(const std::string& body) {
  // A `return` in the body becomes the async function's result, and undefined becomes null so
  // JSON.stringify still yields text; for example, "return 1+1;" answers the text "2".
  std::string script = "const __r = await (async () => {\n" + body +
                       "\n})();\nreturn JSON.stringify(__r === undefined ? null : __r);";
  // The callback fills this struct through the data pointer; finished is set last, after text or
  // error.
  Outcome outcome;
  webkit_web_view_call_async_javascript_function(
      view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!value) {
          out->error = error ? error->message : "script failed";
          if (error) g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          // A null string from the value is read as JSON null.
          out->text = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        }
        out->finished = true;
      },
      &outcome);
  // Generous: scaling a print-size picture in a worker takes a few seconds alone and far longer
  // while every other window test runs beside it; a page that hangs still fails.
  if (!spin_until([&] { return outcome.finished; }, std::chrono::seconds(120))) return core::fail("the page did not answer");
  if (!outcome.error.empty()) return core::fail(outcome.error);
  // Parsing with exceptions off gives a discarded value on bad text instead of throwing.
  auto parsed = core::json::parse(outcome.text, nullptr, false);
  if (parsed.is_discarded()) return core::fail("unreadable answer: " + outcome.text);
  return parsed;
}

bool PageDriver::wait_for(const std::string& expression, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto answer = run("return !!(" + expression + ");");
    // Only a successful answer equal to JSON true ends the wait; a script error counts as not yet.
    if (answer && *answer == true) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    // Dispatches up to 50 pending events, stopping as soon as none are ready, then sleeps 20 ms
    // before asking again.
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string PageDriver::text(const std::string& selector) {
  auto answer = run("const n = document.querySelector(" + core::quote(selector) + "); return n ? n.textContent : '';");
  return answer && answer->is_string() ? answer->get<std::string>() : std::string();
}

}  // namespace testing_support
