#pragma once
// The text of the get_plot_events tool: every event of the plot-events file checked and
// listed, long contents cut to a preview.
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace assistant {

// The content as shown: whole up to 300 bytes, else cut after the character that begins at
// byte 300 or earlier, followed by "...(共{n}字)".
std::string plot_content_preview(std::string_view content);

// The list text, or the first element's fault ("plotEvents[{}].x must be a ...").
core::Result<std::string> format_plot_events(const std::vector<core::json>& events);

}  // namespace assistant
