// The "path" group: pure path arithmetic on the text the page gives (nothing is looked up on
// disk), plus resolve, which starts from the program's working folder, and resolve_directory,
// which names the system's base folders.
#include <filesystem>
#include <vector>

#include "app/shell/plugins/router.hpp"
#include "common/text.hpp"
#include "platform/known_folders.hpp"

namespace tessaverdin::app::plugins {

namespace fs = std::filesystem;

namespace {

// Lexical normal form without a trailing separator ("/a/b/" -> "/a/b"); "." for nothing.
fs::path normal(const fs::path& p) {
  // lexically_normal folds "." and ".." by the text alone, turning "a/./b/../c/" into "a/c/"; the
  // loop then strips trailing separators but keeps a lone root "/".
  fs::path n = p.lexically_normal();
  std::string s = n.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? fs::path(".") : fs::path(s);
}

std::string text_of(const fs::path& p) { return path_to_text(p); }

}  // namespace

void add_path_commands(PluginTable& t, PluginServices& s) {
  auto key = [](std::string_view word) { return context::command_key("path", word); };
  t.add(key("normalize"),
        {RunOn::Caller, [](PluginCall& c) { return OrderedJson(text_of(normal(c.text("path")))); }, {}});
  t.add(key("join"), {RunOn::Caller,
                      [](PluginCall& c) {
                        fs::path p;
                        // Parts are appended in order, and an absolute part replaces everything
                        // before it; an empty list gives ".".
                        for (const auto& part : c.text_list("paths")) p /= part;
                        return OrderedJson(text_of(normal(p)));
                      },
                      {}});
  t.add(key("resolve"), {RunOn::Caller,
                         [](PluginCall& c) {
                           auto parts = c.text_list("paths");
                           std::error_code ec;
                           // With working folder /home/u and parts ["a", "../b"], the path is
                           // /home/u/a/../b, which is normalised to /home/u/b. A failure to read
                           // the working folder becomes the system error.
                           fs::path p = fs::current_path(ec);
                           if (ec) throw os_error(ec.value());
                           for (const auto& part : parts) p /= part;  // an absolute part starts over
                           return OrderedJson(text_of(normal(p)));
                         },
                         {}});
  t.add(key("dirname"), {RunOn::Caller,
                         [](PluginCall& c) {
                           fs::path p = normal(c.text("path"));
                           // A bare name such as "a" has no parent once normalised, and is refused
                           // rather than answered with ".".
                           if (!p.has_parent_path()) throw Error("the path has no parent folder");
                           return OrderedJson(text_of(p.parent_path()));
                         },
                         {}});
  t.add(key("basename"), {RunOn::Caller,
                          [](PluginCall& c) {
                            fs::path p = normal(c.text("path"));
                            std::optional<std::string> ext = c.optional_text("ext");
                            std::string name = text_of(p.filename());
                            // The filename of "/" is empty, and a path that normalises to "." or
                            // ends in ".." keeps that as its name; each of these is refused.
                            if (name.empty() || name == "." || name == ".." || name == "/") {
                              throw Error("the path has no file name");
                            }
                            // `ext` is cut only when it is a proper suffix: "a.txt" with ".txt"
                            // gives "a", ".txt" with ".txt" stays ".txt", and an empty `ext`
                            // changes nothing.
                            if (ext && !ext->empty() && name.size() > ext->size() &&
                                name.compare(name.size() - ext->size(), ext->size(), *ext) == 0) {
                              name.resize(name.size() - ext->size());
                            }
                            return OrderedJson(name);
                          },
                          {}});
  t.add(key("extname"), {RunOn::Caller,
                         [](PluginCall& c) {
                           std::string ext = text_of(normal(c.text("path")).extension());
                           // extension() includes the dot, so a size under 2 means there is none
                           // or only a bare trailing dot ("a." gives "."); "a.tar.gz" answers
                           // "gz".
                           if (ext.size() < 2) throw Error("the path has no extension");
                           return OrderedJson(ext.substr(1));
                         },
                         {}});
  // Tests the text exactly as given, without normalising it first.
  t.add(key("is_absolute"),
        {RunOn::Caller, [](PluginCall& c) { return OrderedJson(fs::path(c.text("path")).is_absolute()); }, {}});
  t.add(key("resolve_directory"), {RunOn::Caller,
                                   [&s](PluginCall& c) {
                                     // `directory` must be one of the base folder names; its index
                                     // picks the name, which is passed on together with the
                                     // program's identifier.
                                     std::size_t k = c.variant("directory", platform::kBaseDirectoryNames);
                                     std::optional<std::string> rest = c.optional_text("path");
                                     auto dir = platform::base_directory(platform::kBaseDirectoryNames[k],
                                                                         s.ctx->config.identifier);
                                     if (!dir) throw Error("this system has no such folder");
                                     fs::path p = *dir;
                                     // The optional `path` is appended under the folder; an
                                     // absolute `path` replaces the folder, as it does in join.
                                     if (rest) p /= *rest;
                                     return OrderedJson(text_of(normal(p)));
                                   },
                                   {}});
}

}  // namespace tessaverdin::app::plugins
