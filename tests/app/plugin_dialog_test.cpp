// The dialog layer: what the page asks for reaches the file chooser as asked, the answer has the
// page's shape (a path, a list for multiple, null for cancel), and a second dialog is refused
// while one is open.
#include "app/plugin_fixture.hpp"

using namespace tessaverdin;
using namespace tessaverdin::testing;
namespace gui = tessaverdin::platform::gui;

namespace {

// Each test gets a fresh fixture, so `dialogs.shown` starts empty and its indexes count only the
// dialogs opened in that test.
class DialogLayer : public PluginTest {};

}  // namespace

TEST_F(DialogLayer, OpenPassesEveryOptionToTheChooserAndAnswersInThePagesShape) {
  // `start` is used, not `call`, because the fake host never answers on its own. The future stays
  // unready until `file_done` is invoked below; `call` would wait its 30 seconds and fail.
  auto single =
      start("plugin:dialog|open", Json{{"options",
                                        {{"title", "Pick slides"},
                                         {"defaultPath", "/tmp"},
                                         {"filters", {{{"name", "Slides"}, {"extensions", {"pdf", ".pptx"}}}}}}}});
  ASSERT_EQ(dialogs.shown.size(), 1u);
  const auto& r = *dialogs.shown[0].file;
  EXPECT_EQ(r.mode, gui::FileDialogRequest::Mode::Open);
  EXPECT_EQ(r.title, "Pick slides");
  EXPECT_EQ(r.default_path, "/tmp");
  ASSERT_EQ(r.filters.size(), 1u);
  EXPECT_EQ(r.filters[0].name, "Slides");
  // ".pptx" comes back as "pptx", so a leading dot is dropped on the way to the chooser, while
  // "pdf" passes unchanged.
  EXPECT_EQ(r.filters[0].extensions, (std::vector<std::string>{"pdf", "pptx"}));
  EXPECT_FALSE(r.multiple);
  EXPECT_FALSE(r.directory);
  // One path for a request without `multiple` becomes a bare JSON string, not a one-element list.
  dialogs.shown[0].file_done(std::vector<std::string>{"/home/u/a.pdf"});
  EXPECT_EQ(single.get().json(), Json("/home/u/a.pdf"));

  auto many = start("plugin:dialog|open", Json{{"options", {{"multiple", true}, {"directory", true}}}});
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_TRUE(dialogs.shown[1].file->multiple);
  EXPECT_TRUE(dialogs.shown[1].file->directory);
  // With `multiple` set, two paths come back as a JSON array in the order the chooser gave them.
  dialogs.shown[1].file_done(std::vector<std::string>{"/a", "/b"});
  EXPECT_EQ(many.get().json(), (Json{"/a", "/b"}));

  // Save takes an empty argument object: leaving out the `options` key altogether is accepted.
  auto cancelled = start("plugin:dialog|save", Json::object());
  ASSERT_EQ(dialogs.shown.size(), 3u);
  EXPECT_EQ(dialogs.shown[2].file->mode, gui::FileDialogRequest::Mode::Save);
  // `nullopt` is the user cancelling. The answer is still ok, with the JSON text "null", not a
  // refusal.
  dialogs.shown[2].file_done(std::nullopt);
  PluginAnswer a = cancelled.get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
}

TEST_F(DialogLayer, ASecondDialogWhileOneIsOpenIsRefusedAndTheWindowIsFreeAfterwards) {
  // No `file_done` is called yet, so this open stays pending and keeps the window "main" busy for
  // the two refusals below.
  auto first = start("plugin:dialog|open");
  // Another file dialog and a message box meet the same text, so the busy mark covers every kind
  // of dialog.
  EXPECT_EQ(refusal("plugin:dialog|save"), "a dialog is already open in this window");
  EXPECT_EQ(refusal("plugin:dialog|message", Json{{"message", "hi"}}), "a dialog is already open in this window");
  // The refused requests never reached the host: only the first open is recorded.
  ASSERT_EQ(dialogs.shown.size(), 1u);
  // Closing the first dialog, even by cancelling, is what frees the window for the message below.
  dialogs.shown[0].file_done(std::nullopt);
  EXPECT_TRUE(first.get().ok);

  auto msg = start("plugin:dialog|message", Json{{"message", "Saved"}, {"title", "Export"}, {"kind", "warning"}});
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1].message->message, "Saved");
  EXPECT_EQ(dialogs.shown[1].message->title, "Export");
  EXPECT_EQ(dialogs.shown[1].message->kind, gui::MessageKind::Warning);
  // `message_done` takes no argument, and the message box's answer is the JSON text "null".
  dialogs.shown[1].message_done();
  EXPECT_EQ(msg.get().text, "null");
  // A refused request (bad arguments) leaves no window marked busy.
  (void)refusal("plugin:dialog|open", Json{{"options", {{"multiple", "yes"}}}});
  // The third entry shows that the open refused for bad arguments neither reached the host nor
  // left the window busy.
  auto again = start("plugin:dialog|open");
  EXPECT_EQ(dialogs.shown.size(), 3u);
  dialogs.shown[2].file_done(std::nullopt);
  EXPECT_TRUE(again.get().ok);
}

TEST_F(DialogLayer, BadArgumentsAreRefusedWithTheCommandLayersTexts) {
  struct Case {
    const char* cmd;
    Json args;
    const char* text;
  };
  // Each text names the argument key (`options`, `message`, `kind`) and the command without its
  // plugin prefix. Save's field list lacks `directory` and `multiple`, so `multiple` is an unknown
  // field there.
  const Case cases[] = {
      {"plugin:dialog|open", Json{{"options", {{"titel", "x"}}}},
       "invalid args `options` for command `open`: unknown field `titel`, expected one of `title`, `defaultPath`, "
       "`filters`, `directory`, `multiple`"},
      {"plugin:dialog|save", Json{{"options", {{"multiple", true}}}},
       "invalid args `options` for command `save`: unknown field `multiple`, expected one of `title`, "
       "`defaultPath`, `filters`"},
      {"plugin:dialog|open", Json{{"options", 5}},
       "invalid args `options` for command `open`: invalid type: integer `5`, expected struct OpenDialogOptions"},
      {"plugin:dialog|open", Json{{"options", {{"filters", {{{"extensions", {"pdf"}}}}}}}},
       "invalid args `options` for command `open`: missing field `name`"},
      {"plugin:dialog|open", Json{{"options", {{"filters", {{{"name", "A"}, {"extensions", "pdf"}}}}}}},
       "invalid args `options` for command `open`: invalid type: string \"pdf\", expected a sequence"},
      {"plugin:dialog|open", Json{{"options", {{"filters", {{{"name", "A"}, {"extensions", {"a/b"}}}}}}}},
       "invalid args `options` for command `open`: an extension must be a plain name such as \"pdf\""},
      {"plugin:dialog|message", Json::object(),
       "invalid args `message` for command `message`: command message missing required key message"},
      {"plugin:dialog|message", Json{{"message", "m"}, {"kind", "question"}},
       "invalid args `kind` for command `message`: unknown variant `question`, expected one of `info`, `warning`, "
       "`error`"},
  };
  // The argument dump is streamed so that a failing case shows which input produced it.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.cmd, c.args), c.text) << c.args.dump();
  // No case reached the host: every argument check ends the call before a dialog is shown.
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(DialogLayer, ADialogForAWindowThatDoesNotExistIsRefused) {
  // Only the window "main" holds a grant, so the refusal comes from the permission check.
  EXPECT_EQ(call("plugin:dialog|open", Json::object(), "other").text, "Command plugin:dialog|open not allowed by ACL");
  EXPECT_TRUE(dialogs.shown.empty());
}
