/*
 * Checks the shipped configuration in three parts: the permission grant and how a built-in call is
 * judged against it, the app context built from an empty asset table, and semantic-version parsing
 * and ordering. The grant test splits each granted name into group and command, counts names per
 * group, and then runs calls that differ by group, caller window, origin, letter case or a
 * trailing space. Each refused call is expected to carry the same "not allowed by ACL" text. The
 * context test also checks that the context points at the given asset table and the shared grant,
 * since it compares addresses.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/app_config.h"
#include "config/permission_grant.h"

namespace {

TEST(PermissionGrant, GrantsExactlyTheDefaultSetsToTheMainWindow) {
  const auto& grant = config::permission_grant();
  EXPECT_EQ(grant.allowed.size(), 108u);
  std::map<std::string, int> per_group;
  for (const auto& name : grant.allowed) {
    std::string_view group, command;
    ASSERT_TRUE(config::split_builtin_name(name, group, command)) << name;
    ++per_group[std::string(group)];
  }
  // The group counts sum to 108, the total checked above, so every granted name splits into one of
  // these thirteen groups.
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 7},      {"event", 4},  {"image", 5},   {"menu", 22},
                                                   {"path", 8},     {"resources", 1}, {"tray", 11}, {"webview", 4},
                                                   {"window", 26},  {"dialog", 5}, {"fs", 9},      {"process", 2},
                                                   {"updater", 4}}));

  const config::Caller main_local{"main", true};
  struct Case {
    const char* name;
    config::Caller caller;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|inner_size", main_local, true},
      {"plugin:process|exit", main_local, true},
      {"plugin:fs|read_text_file", main_local, true},
      {"plugin:fs|scope-app-index", main_local, true},     // granted, but no command has that name
      {"plugin:window|set_size", main_local, false},       // setters are not granted
      {"plugin:fs|write_text_file", main_local, false},
      {"plugin:fs|remove", main_local, false},
      {"plugin:shell|open", main_local, false},            // a plugin that is not installed
      {"plugin:window|inner_size", {"settings", true}, false},
      {"plugin:window|inner_size", {"main", false}, false},  // a page of another origin
      {"plugin:Window|inner_size", main_local, false},
      {"plugin:window|inner_size ", main_local, false},
  };
  // Matching is exact: "Window" and a trailing space both fail, and a granted name with no
  // matching command still passes the check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = config::check_builtin_call(grant, c.name, c.caller);
    EXPECT_EQ(st.has_value(), c.allowed);
    if (!st) {
      // The message embeds the name exactly as given, so the trailing-space case expects the space
      // inside the text.
      EXPECT_EQ(st.error(), std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

TEST(AppContext, CarriesIdentityWindowAndOptions) {
  config::AssetTable empty;
  auto context = config::build_app_context(empty);
  const auto& c = context.config;
  EXPECT_EQ(c.product_name, "砚舟");
  EXPECT_EQ(c.version, "1.0.4");
  EXPECT_EQ(c.identifier, "com.plotwick.dev");
  EXPECT_EQ(c.description, "砚舟写作软件 - 优雅的写作体验");
  EXPECT_EQ(context.package.version.major, 1u);
  EXPECT_EQ(context.package.version.patch, 4u);
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.title, "砚舟");
  EXPECT_EQ(c.main_window.width, 1200);
  EXPECT_EQ(c.main_window.height, 800);
  EXPECT_EQ(c.main_window.min_width, 400);
  EXPECT_EQ(c.main_window.min_height, 300);
  EXPECT_TRUE(c.main_window.center);
  EXPECT_FALSE(c.main_window.max_width.has_value());
  EXPECT_EQ(c.asset_scope, (std::vector<std::string>{"$DOCUMENT/**", "$TEMP/**"}));
  EXPECT_FALSE(c.fs_require_literal_leading_dot);
  EXPECT_FALSE(c.updater.dangerous_insecure_transport_protocol);
  // With no endpoints configured this loop checks nothing and passes.
  for (const auto& endpoint : c.updater.endpoints) EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_EQ(context.default_window_icon.size(), 4096u);
  EXPECT_EQ(context.assets, &empty);
  EXPECT_EQ(context.grant, &config::permission_grant());
}

TEST(SemVer, ParsesAndOrders) {
  EXPECT_FALSE(config::parse_semver("1.0").has_value());
  EXPECT_FALSE(config::parse_semver("1.0.x").has_value());
  EXPECT_FALSE(config::parse_semver("01.0.0").has_value());
  // The lambda dereferences without a check, so it is only used on strings the cases above do not
  // reject.
  auto v = [](const char* t) { return *config::parse_semver(t); };
  EXPECT_LT(config::compare_semver(v("1.0.4"), v("1.0.5")), 0);
  // A leading v is accepted, numeric parts compare as numbers (9 before 10), build metadata after
  // + is ignored, and a pre-release sorts before its release.
  EXPECT_LT(config::compare_semver(v("1.0.4"), v("v1.1.0")), 0);
  EXPECT_LT(config::compare_semver(v("1.9.9"), v("1.10.0")), 0);
  EXPECT_EQ(config::compare_semver(v("1.0.4"), v("1.0.4+build7")), 0);
  EXPECT_LT(config::compare_semver(v("1.0.5-beta"), v("1.0.5")), 0);
  EXPECT_GT(config::compare_semver(v("2.0.0"), v("1.99.99")), 0);
}

}  // namespace
