#pragma once
// The grant of the shell's built-in commands ("plugin:<group>|<command>") to the main window.
// The application's own commands are not subject to it.
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"

namespace config {

struct PermissionGrant {
  // Full names; each granted to the window labelled "main", for local pages only, no scope.
  std::set<std::string, std::less<>> allowed;
  std::string window_pattern = "main";
};

const PermissionGrant& permission_grant();

// Who is calling: the window's label and whether the page is the application's own.
struct Caller {
  std::string_view window_label;
  bool local_page = false;
};

// Ok when the grant allows the call, else "Command {} not allowed by ACL".
core::Status check_builtin_call(const PermissionGrant& grant, std::string_view name, const Caller& caller);

std::string not_allowed_by_acl(std::string_view name);

// "plugin:fs|read_file" -> {"fs", "read_file"}; false for a name of another form.
bool split_builtin_name(std::string_view name, std::string_view& group, std::string_view& command);

inline constexpr std::string_view kBuiltinPrefix = "plugin:";

}  // namespace config
