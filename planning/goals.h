#pragma once
// Word-count goals: rows of goals whose progress the front end reports itself.
#include <string>

#include "core/json_write.h"
#include "core/result.h"
#include "planning/requests.h"

namespace planning {

// Every goal, oldest first.
core::Result<core::ojson> get_goals();
core::Result<core::ojson> create_goal(CreateGoalRequest goal);
core::Status update_goal(std::string id, UpdateGoalRequest data);
core::Status delete_goal(std::string id);

}  // namespace planning
