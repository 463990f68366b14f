// Commands of the AI writing assistant.
#include "assistant/chat_commands.h"
#include "assistant/debug_log.h"
#include "assistant/world_setting_completion.h"
#include "assistant/world_setting_log.h"
#include "ipc/command_table.h"

namespace ipc {

using std::optional;
using std::string;

namespace {

// Only the debug hook is set: completion debug lines go to the chat debug log.
assistant::CompletionEnvironment completion_environment() {
  assistant::CompletionEnvironment environment;
  environment.debug = [](const std::string& line) { assistant::chat_debug_log(line); };
  return environment;
}

// Both world-setting commands come here. With general true it calls
// world_setting_completion_with_max_tokens, otherwise world_setting_completion, and both get the
// same environment.
core::Result<string> complete(const assistant::WorldSettingRequest& request, bool general) {
  // The token never reaches the debug log, whoever echoes it.
  assistant::remember_log_secret(request.api_key.value_or(""));
  auto environment = completion_environment();
  return general ? assistant::world_setting_completion_with_max_tokens(request, environment)
                 : assistant::world_setting_completion(request, environment);
}

}  // namespace

// Every command here runs as a pool task. A body whose first parameter is Context receives it
// before its arguments; the others get only the arguments. Keys are read in the listed order and
// must match the body's parameters one to one.
std::vector<CommandRow> assistant_commands() {
  return {
      task("chat_send_message",
           [](Context& ctx, string message, string book_id, optional<string> chapter_id, optional<string> book_title,
              optional<string> chapter_title, optional<string> api_key, optional<string> base_url,
              optional<string> model, optional<string> user_id, optional<string> module,
              optional<string> operation_id) {
             // The request is filled positionally by this brace list, so its order must follow the
             // request type's members.
             return assistant::chat_send_message(
                 ctx.shell, {std::move(message), std::move(book_id), std::move(chapter_id), std::move(book_title),
                             std::move(chapter_title), std::move(api_key), std::move(base_url), std::move(model),
                             std::move(user_id), std::move(module), std::move(operation_id)});
           },
           arg<string>("message"), arg<string>("bookId"), arg<optional<string>>("chapterId"),
           arg<optional<string>>("bookTitle"), arg<optional<string>>("chapterTitle"), arg<optional<string>>("apiKey"),
           arg<optional<core::AddressText>>("baseUrl"), arg<optional<string>>("model"), arg<optional<string>>("plotwickUserId"),
           arg<optional<string>>("plotwickModule"), arg<optional<string>>("plotwickOperationId")),
      task("chat_stop_generation",
           [](Context& ctx) -> core::Status {
             // Stopping has no result of its own, so the call answers null.
             assistant::chat_stop_generation(ctx.shell);
             return {};
           }),
      task("chat_get_history",
           [](Context& ctx) -> core::Result<JsonText> { return JsonText{assistant::chat_get_history(ctx.shell)}; }),
      task("chat_clear_history",
           [](Context& ctx) -> core::Status {
             assistant::chat_clear_history(ctx.shell);
             return {};
           }),
      task("chat_get_config", []() -> core::Result<core::ojson> { return assistant::chat_get_config(); }),
      task("chat_set_worldview_content",
           [](Context& ctx, string content, optional<string> book_id) -> core::Status {
             // An absent bookId is passed on as an empty optional.
             assistant::chat_set_worldview_content(ctx.shell, std::move(content), std::move(book_id));
             return {};
           },
           arg<string>("content"), arg<optional<string>>("bookId")),
      task("chat_update_config", assistant::chat_update_config, arg<string>("apiKey"), arg<core::AddressText>("baseUrl"),
           arg<string>("model")),
      task("chat_undo_last",
           [](Context& ctx) -> core::Result<core::json> {
             // The undo result becomes JSON; a failure passes its text on unchanged.
             auto undone = assistant::chat_undo_last(ctx.shell);
             if (!undone) return core::fail(undone.error());
             return core::json(*undone);
           }),
      task("world_setting_completion",
           [](string prompt, optional<string> api_key, optional<string> base_url, optional<string> model,
              optional<string> user_id, optional<string> module, optional<string> operation_id) {
             // The plain completion sets only these fields, and the request's other members keep
             // their default values.
             assistant::WorldSettingRequest request;
             request.prompt = std::move(prompt);
             request.api_key = std::move(api_key);
             request.base_url = std::move(base_url);
             request.model = std::move(model);
             request.user_id = std::move(user_id);
             request.module = std::move(module);
             request.operation_id = std::move(operation_id);
             return complete(request, false);
           },
           arg<string>("prompt"), arg<optional<string>>("apiKey"), arg<optional<core::AddressText>>("baseUrl"),
           arg<optional<string>>("model"), arg<optional<string>>("plotwickUserId"),
           arg<optional<string>>("plotwickModule"), arg<optional<string>>("plotwickOperationId")),
      task("world_setting_completion_with_max_tokens",
           [](string prompt, optional<uint32_t> max_tokens, optional<string> api_key, optional<string> base_url,
              optional<string> model, optional<string> provider, optional<bool> enable_thinking,
              optional<string> reasoning_effort, optional<string> api_style, optional<uint32_t> context_length_limit,
              optional<string> user_id, optional<string> module, optional<string> operation_id) {
             // Positional list: it follows the request type's member order, so inserting or
             // reordering a member there shifts every value after it.
             assistant::WorldSettingRequest request{std::move(prompt),    max_tokens,
                                                    std::move(api_key),   std::move(base_url),
                                                    std::move(model),     std::move(provider),
                                                    enable_thinking,      std::move(reasoning_effort),
                                                    std::move(api_style), context_length_limit,
                                                    std::move(user_id),   std::move(module),
                                                    std::move(operation_id)};
             return complete(request, true);
           },
           arg<string>("prompt"), arg<optional<uint32_t>>("maxTokens"), arg<optional<string>>("apiKey"),
           arg<optional<core::AddressText>>("baseUrl"), arg<optional<string>>("model"), arg<optional<string>>("provider"),
           arg<optional<bool>>("enableThinking"), arg<optional<string>>("reasoningEffort"),
           arg<optional<string>>("apiStyle"), arg<optional<uint32_t>>("contextLengthLimit"),
           arg<optional<string>>("plotwickUserId"), arg<optional<string>>("plotwickModule"),
           arg<optional<string>>("plotwickOperationId")),
      task("world_setting_log", assistant::world_setting_log, arg<string>("msg")),
  };
}

}  // namespace ipc
