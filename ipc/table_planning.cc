// Commands of the story planning data: outline nodes, characters, statistics, goals, outline workshop.
#include "ipc/command_table.h"
#include "planning/avatar_files.h"
#include "planning/characters.h"
#include "planning/goals.h"
#include "planning/outline_load.h"
#include "planning/outline_nodes.h"
#include "planning/outline_save.h"
#include "planning/statistics.h"

namespace ipc {

using std::string;
using std::vector;

namespace {

// Thumbnails the list found missing are made behind the window; the next list names them.
void request_avatar_thumbnails(Context& ctx) {
  // Only when an AvatarThumbnailPass state exists is a request made; without one the call does
  // nothing.
  if (auto pass = ctx.shell.states().try_state<planning::AvatarThumbnailPass>())
    planning::request_avatar_thumbnails(pass, ctx.tasks);
}

// Wraps planning::get_characters so that the list it reads can also trigger thumbnail making.
core::Result<core::ojson> get_characters_command(Context& ctx, string book_id) {
  // Set through the pointer by get_characters when it finds a character whose thumbnail is
  // missing.
  bool missing = false;
  auto list = planning::get_characters(std::move(book_id), &missing);
  // The request is made only for a successful list with something missing; the list is returned as
  // it came either way.
  if (list && missing) request_avatar_thumbnails(ctx);
  return list;
}

// Wraps planning::upload_avatar so that large pictures get their thumbnails made in the
// background.
core::Result<string> upload_avatar_command(Context& ctx, string character_id, vector<uint8_t> bytes) {
  // The size is compared as int64_t. Only uploads larger than planning::kAvatarThumbAtOnceBytes
  // set later.
  const bool later = static_cast<int64_t>(bytes.size()) > planning::kAvatarThumbAtOnceBytes;
  auto answer = planning::upload_avatar(std::move(character_id), std::move(bytes));
  // The request follows only a successful upload of a large picture. The answer is passed back
  // unchanged.
  if (answer && later) request_avatar_thumbnails(ctx);
  return answer;
}

// The author's save is recorded, so that a running assistant turn never counts it as its own.
core::Status save_outline_workshop_command(Context& ctx, string book_id, planning::WorkshopData data) {
  // The WorkshopSaves state is passed as try_state found it, which may be empty when no such state
  // exists.
  return planning::save_outline_workshop_command(std::move(book_id), std::move(data),
                                                 ctx.shell.states().try_state<planning::WorkshopSaves>());
}

}  // namespace

// Returns the planning rows. Two rows go through the local wrappers above to add background
// thumbnails, and save_outline_workshop goes through its wrapper to pass the saves state.
// load_outline_workshop and the rest bind planning functions directly.
std::vector<CommandRow> planning_commands() {
  return {
      sync("get_outline_nodes",
           [](string book_id) -> core::Result<JsonText> {
             // Like get_chapters, the outline nodes arrive as ready text.
             auto text = planning::get_outline_nodes(std::move(book_id));
             // A failure passes the planning error through unchanged.
             if (!text) return core::fail(text.error());
             // The text is wrapped in JsonText, the type this row answers with.
             return JsonText{std::move(*text)};
           },
           arg<string>("bookId")),
      sync("create_outline_node", planning::create_outline_node, arg<planning::CreateOutlineNodeRequest>("node")),
      sync("update_outline_node", planning::update_outline_node, arg<string>("id"),
           arg<planning::UpdateOutlineNodeRequest>("data")),
      sync("delete_outline_node", planning::delete_outline_node, arg<string>("id")),
      sync("reorder_outline_nodes", planning::reorder_outline_nodes, arg<string>("bookId"), arg<vector<string>>("ids")),
      sync("load_outline_workshop", planning::load_outline_workshop_command, arg<string>("bookId")),
      sync("save_outline_workshop", save_outline_workshop_command, arg<string>("bookId"),
           arg<planning::WorkshopData>("data")),
      sync("get_characters", get_characters_command, arg<string>("bookId")),
      sync("create_character", planning::create_character, arg<planning::CreateCharacterRequest>("character")),
      sync("update_character", planning::update_character, arg<string>("id"),
           arg<planning::UpdateCharacterRequest>("data")),
      sync("delete_character", planning::delete_character, arg<string>("id")),
      sync("upload_avatar", upload_avatar_command, arg<string>("characterId"), arg<vector<uint8_t>>("bytes")),
      sync("get_statistics", planning::get_statistics),
      sync("get_total_stats", planning::get_total_stats),
      sync("get_weekly_stats", planning::get_weekly_stats),
      sync("get_monthly_stats", planning::get_monthly_stats),
      sync("record_writing", planning::record_writing, arg<int32_t>("wordCount"), arg<int32_t>("duration")),
      sync("get_goals", planning::get_goals),
      sync("create_goal", planning::create_goal, arg<planning::CreateGoalRequest>("goal")),
      sync("update_goal", planning::update_goal, arg<string>("id"), arg<planning::UpdateGoalRequest>("data")),
      sync("delete_goal", planning::delete_goal, arg<string>("id")),
  };
}

}  // namespace ipc
