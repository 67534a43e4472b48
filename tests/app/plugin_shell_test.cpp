// The plug-ins that reach out of the window: the opener (only addresses its scopes allow, only
// items inside the data root), the launch's deep links, ending and restarting the process, what
// the program says about itself, and the page's own events.
#include <filesystem>

#include <gmock/gmock.h>

#include "app/plugin_fixture.hpp"
#include "context/app_context.hpp"

using namespace tessaverdin;
using namespace tessaverdin::testing;
namespace fs = std::filesystem;

namespace {

// Adds no members; it groups the opener, deep-link, process, app and event tests under one fixture
// name.
class ShellPlugins : public PluginTest {};

}  // namespace

TEST_F(ShellPlugins, TheOpenerOpensOnlyAddressesItsScopesAllow) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.org/notes", true}, {"http://example.org/", true},
      {"mailto:prof@example.org", true},   {"tel:+4930123", true},
      {"file:///etc/passwd", false},       {"javascript:alert(1)", false},
      {"ftp://example.org/", false},       {"HTTPS://example.org/", false},
      {"tessaverdin://open", false},
  };
  for (const auto& c : cases) {
    PluginAnswer a = call("plugin:opener|open_url", Json{{"url", c.url}});
    // Success must match the case exactly, so an allowed address that failed would show here as
    // well as a refused one that opened.
    EXPECT_EQ(a.ok, c.opens) << c.url;
    if (!c.opens) {
      EXPECT_EQ(a.text, "the opener's scope does not allow this address") << c.url;
    }
  }
  // The launcher records each open as a kind/target pair; exactly the four allowed addresses
  // reached it, in table order, so refusals happen before the launcher is asked.
  auto opened = launcher.opened();
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0], (std::pair<std::string, std::string>{"url", "https://example.org/notes"}));
  // A `with` argument is refused even for an address the scope allows.
  EXPECT_EQ(refusal("plugin:opener|open_url", Json{{"url", "https://example.org/"}, {"with", "firefox"}}),
            "opening an address with a chosen program is not supported");
  // Setting `failure` makes the launcher fail, and its message comes back prefixed with "start: ".
  launcher.failure = "no handler for https";
  EXPECT_EQ(refusal("plugin:opener|open_url", Json{{"url", "https://example.org/"}}), "start: no handler for https");
}

TEST_F(ShellPlugins, RevealShowsItemsOfTheDataRootInTheirFolderAndNothingOutside) {
  fs::create_directories(root / "Course" / "s1");
  tessaverdin::testing::write_text(root / "Course" / "s1" / "export.md", "#");
  tessaverdin::testing::write_text(home_dir.path() / "secret.txt", "x");
  // A link inside the data root whose target lies outside it, to check that the root test looks
  // past symlinks.
  fs::create_symlink(home_dir.path() / "secret.txt", root / "link");
  EXPECT_TRUE(
      call("plugin:opener|reveal_item_in_dir", Json{{"path", (root / "Course" / "s1" / "export.md").string()}}).ok);
  // A folder is shown selected in its parent too, unlike the reveal command.
  EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", Json{{"path", (root / "Course").string()}}).ok);
  // Each reveal is recorded with kind "item" and the path exactly as it was sent.
  auto opened = launcher.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], (std::pair<std::string, std::string>{"item", (root / "Course" / "s1" / "export.md").string()}));
  EXPECT_EQ(opened[1], (std::pair<std::string, std::string>{"item", (root / "Course").string()}));
  for (const auto& p : {(home_dir.path() / "secret.txt").string(), (root / "link").string(),
                        (root / "Course" / ".." / ".." / "secret.txt").string()}) {
    EXPECT_EQ(refusal("plugin:opener|reveal_item_in_dir", Json{{"path", p}}), "path is outside Tessaverdin root") << p;
  }
  // The refused reveals never reached the launcher: the count is still the two from above.
  EXPECT_EQ(launcher.opened().size(), 2u);
}

TEST_F(ShellPlugins, GetCurrentGivesTheLinksOfThisLaunchOrNull) {
  // The links are set on the services before the call; get_current answers them as an array in
  // their given order.
  services().launch_links = {"tessaverdin://open/a", "tessaverdin://open/b"};
  EXPECT_EQ(call("plugin:deep-link|get_current").json(), (Json{"tessaverdin://open/a", "tessaverdin://open/b"}));
}

TEST_F(ShellPlugins, GetCurrentIsNullForALaunchWithoutLinks) {
  // With no links the answer text is the JSON literal null, not an empty array.
  EXPECT_EQ(call("plugin:deep-link|get_current").text, "null");
}

TEST_F(ShellPlugins, ExitEndsWithTheGivenStatusAndRestartReportsWhyItCouldNot) {
  (void)call("plugin:process|exit", Json{{"code", 7}});
  EXPECT_EQ(exit_status, 7);
  (void)call("plugin:process|exit");
  EXPECT_EQ(exit_status, 0);
  // 3000000000 exceeds the i32 maximum of 2147483647, so it is refused as an invalid value, and
  // the string "1" is not coerced to a number.
  EXPECT_EQ(refusal("plugin:process|exit", Json{{"code", 3000000000LL}}),
            "invalid args `code` for command `exit`: invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(refusal("plugin:process|exit", Json{{"code", "1"}}),
            "invalid args `code` for command `exit`: invalid type: string \"1\", expected i32");
  // The restart is attempted (restarts becomes 1), but here it fails and the refusal names why.
  EXPECT_EQ(refusal("plugin:process|restart"), "restart: no such program");
  EXPECT_EQ(restarts, 1);
}

TEST_F(ShellPlugins, TheAppGroupNamesTheProgramAndItsEngine) {
  EXPECT_EQ(call("plugin:app|name").json(), Json("Tessaverdin"));
  EXPECT_EQ(call("plugin:app|version").json(), Json(kProgramVersion));
  EXPECT_EQ(call("plugin:app|identifier").json(), Json("com.tessaverdin.app"));
  // tessaverdin_version must look like three dot-separated numbers, e.g. "1.4.0".
  EXPECT_THAT(call("plugin:app|tessaverdin_version").json().get<std::string>(),
              ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
  EXPECT_EQ(call("plugin:app|bundle_type").text, "null");
  EXPECT_EQ(call("plugin:app|supports_multiple_windows").json(), Json(false));
  // Two registrations for the same event must get distinct ids.
  auto first = call("plugin:app|register_listener", Json{{"event", "back-button"}}).json();
  auto second = call("plugin:app|register_listener", Json{{"event", "back-button"}}).json();
  EXPECT_NE(first, second);
  EXPECT_EQ(call("plugin:app|remove_listener", Json{{"event", "back-button"}, {"id", first}}).text, "null");
}

TEST_F(ShellPlugins, ThePagesOwnEventsReachThePageUnderValidNamesOnly) {
  EXPECT_TRUE(call("plugin:event|emit", Json{{"event", "marker:added"}, {"payload", {{"at", 5}}}}).ok);
  EXPECT_TRUE(call("plugin:event|emit_to", Json{{"target", "main"}, {"event", "ping"}}).ok);
  auto ev = events.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "marker:added");
  EXPECT_EQ(ev[0].payload, (Json{{"at", 5}}));
  EXPECT_EQ(ev[1].payload, Json(nullptr));
  // Only the window "main" exists, so any other target is refused.
  EXPECT_EQ(refusal("plugin:event|emit_to", Json{{"target", "other"}, {"event", "ping"}}), "window not found");
  // The empty name, a space, a quote and the non-ASCII "ï" are all refused; the letters allowed
  // are ASCII ones.
  for (const char* bad : {"", "has space", "quote\"", "naïve"}) {
    EXPECT_EQ(refusal("plugin:event|emit", Json{{"event", bad}}),
              "invalid args `event` for command `emit`: an event name may hold only letters, digits, \"-\", \"/\", "
              "\":\" and \"_\"")
        << bad;
  }
  // listen hands out distinct ids, and neither listen nor unlisten emits anything: the event count
  // stays at two.
  auto a = call("plugin:event|listen", Json{{"event", "x"}}).json();
  auto b = call("plugin:event|listen", Json{{"event", "x"}}).json();
  EXPECT_NE(a, b);
  EXPECT_TRUE(call("plugin:event|unlisten", Json{{"event", "x"}, {"eventId", a}}).ok);
  EXPECT_EQ(events.events().size(), 2u);
}
