// The "fs" plug-in: file access for the page inside the file-system scope only. Every path is
// resolved first (links and ".." followed as the system would) and the resolved path is checked;
// it is then opened relative to an open handle of the data root, following no link on the way,
// so neither a link nor ".." leads out of the scope, not even one swapped in after the check. Reads take regular files
// only and never more than their caps; whole-file writes go through atomic_replace. Open files
// and line readers live in a small table of handles, the least recently used one closed when it
// is full. Everything here runs on the router's worker.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <list>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "app/commands/dispatch.hpp"
#include "app/shell/plugins/router.hpp"
#include "common/base64.hpp"
#include "common/call_limits.hpp"
#include "common/text.hpp"
#include "platform/file_access.hpp"
#include "platform/known_folders.hpp"
#include "store/config.hpp"

namespace tessaverdin::app::plugins {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadCap = 32 * 1024 * 1024;
// Written data arrives as base64 inside one call, whose arguments are capped.
constexpr std::size_t kWriteCap = 8 * 1024 * 1024;
static_assert((kWriteCap + 2) / 3 * 4 + (std::size_t{64} << 10) < kMaxArgumentBytes);
constexpr std::size_t kDirEntryCap = 100000;
constexpr std::size_t kLineCap = 1024 * 1024;
constexpr std::size_t kBatchLines = 1000;
constexpr std::size_t kBatchBytes = 256 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kHandleCap = 64;

platform::OpenFile::Mode read_mode() {
  platform::OpenFile::Mode m;
  m.read = true;
  return m;
}

// A text file read a batch of lines at a time. Lines end at "\n" (a "\r" before it is dropped);
// text that is not UTF-8 is shown with replacement characters.
class LineReader {
  static Error line_too_long() {
    return Error(fmt::format("a line is longer than the {} limit", platform::size_text(kLineCap)));
  }

 public:
  explicit LineReader(platform::OpenFile file) : file_(std::move(file)) {}

  // The next lines; `done` once the file is used up.
  OrderedJson next() {
    OrderedJson lines = OrderedJson::array();
    std::size_t bytes = 0;
    bool done = false;
    while (lines.size() < kBatchLines && bytes < kBatchBytes) {
      std::size_t nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        if (nl > kLineCap) throw line_too_long();
        std::size_t len = nl > 0 && buf_[nl - 1] == '\r' ? nl - 1 : nl;
        lines.push_back(lossy_utf8(std::string_view(buf_.data(), len)));
        bytes += nl + 1;
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        continue;
      }
      scanned_ = buf_.size();
      if (buf_.size() > kLineCap) throw line_too_long();
      if (eof_) {
        if (!buf_.empty()) {
          std::size_t len = buf_.back() == '\r' ? buf_.size() - 1 : buf_.size();
          lines.push_back(lossy_utf8(std::string_view(buf_.data(), len)));
          buf_.clear();
        }
        done = true;
        break;
      }
      std::string chunk = file_.read_some(kChunk);
      if (chunk.empty()) {
        eof_ = true;
      } else {
        buf_ += chunk;
      }
    }
    OrderedJson out = OrderedJson::object();
    out["lines"] = std::move(lines);
    out["done"] = done;
    return out;
  }

 private:
  platform::OpenFile file_;
  std::string buf_;
  std::size_t scanned_ = 0;  // bytes of buf_ known to hold no line end
  bool eof_ = false;
};

using Handle = std::variant<LineReader, platform::OpenFile>;

// Handles by id, the most recently used first.
class Handles {
 public:
  std::uint64_t add(Handle h) {
    std::lock_guard<std::mutex> g(lock_);
    if (items_.size() == kHandleCap) items_.pop_back();
    std::uint64_t id = next_++;
    items_.emplace_front(id, std::move(h));
    return id;
  }
  // Runs `f` on the handle; `f` returns whether the handle is still wanted.
  template <typename F>
  OrderedJson use(std::uint64_t id, F f) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(items_.begin(), items_.end(), [id](const auto& e) { return e.first == id; });
    if (it == items_.end()) throw Error("no open file or line reader has this id (it may have been closed)");
    items_.splice(items_.begin(), items_, it);
    bool keep = true;
    OrderedJson result;
    try {
      result = f(it->second, keep);
    } catch (...) {
      items_.erase(it);
      throw;
    }
    if (!keep) items_.erase(it);
    return result;
  }

 private:
  std::mutex lock_;
  std::uint64_t next_ = 1;
  std::list<std::pair<std::uint64_t, Handle>> items_;
};

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

context::PathVariables scope_variables(const std::string& identifier) {
  context::PathVariables vars;
  for (auto name : platform::kBaseDirectoryNames) {
    if (auto dir = platform::base_directory(name, identifier)) vars[upper(name)] = *dir;
  }
  return vars;
}

constexpr const char* kOutsideScope = "the path is outside the file-system scope";

// A checked path: the data root's open folder and the path below it.
struct ScopedPath {
  platform::Folder root;
  fs::path rel;
};

// The path argument, joined to its base folder, resolved and checked against the scope, then
// made relative to the open data root (the one folder the scope grants).
ScopedPath scoped_path(PluginCall& c, std::optional<FieldReader>& opts, const PluginServices& s) {
  std::string raw = c.text("path");
  if (raw.find('\0') != std::string::npos) c.reject("path", "a path cannot hold a NUL character");
  fs::path p(raw);
  std::optional<std::size_t> base;
  if (opts) base = opts->optional_variant("baseDir", platform::kBaseDirectoryNames);
  if (base) {
    if (p.is_absolute()) c.reject("path", "a path with a baseDir must be relative");
    auto dir = platform::base_directory(platform::kBaseDirectoryNames[*base], s.ctx->config.identifier);
    if (!dir) throw Error("this system has no such folder");
    p = *dir / p;
  } else if (!p.is_absolute()) {
    throw Error("the path must be absolute, or relative to a baseDir");
  }
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) throw os_error(ec.value());
  if (!context::path_allowed(c.access(), resolved, scope_variables(s.ctx->config.identifier))) {
    throw Error(kOutsideScope);
  }
  // The data root itself may be a link (kept on another disk): its handle follows it, and the
  // resolved path is measured from where it leads.
  ScopedPath out{platform::Folder::open(store::data_root()), {}};
  fs::path real_root = out.root.real_path();
  if (!platform::path_is_inside(resolved, real_root)) throw Error(kOutsideScope);
  out.rel = resolved.lexically_relative(real_root);
  return out;
}

OrderedJson entry_json(const platform::DirEntryInfo& e) {
  OrderedJson j = OrderedJson::object();
  j["name"] = e.name;
  j["isDirectory"] = e.is_directory;
  j["isFile"] = e.is_file;
  j["isSymlink"] = e.is_symlink;
  return j;
}

}  // namespace

void add_fs_commands(PluginTable& t, PluginServices& s) {
  auto key = [](std::string_view word) { return context::command_key("fs", word); };
  auto handles = std::make_shared<Handles>();
  const std::vector<std::string_view> base_only = {"baseDir"};

  t.add(key("exists"), {RunOn::Worker,
                        [&s, base_only](PluginCall& c) {
                          auto opts = c.options("options", "ExistsOptions", base_only);
                          ScopedPath p = scoped_path(c, opts, s);
                          // Links inside the scope were resolved with the path; one met now is
                          // dangling, or was planted since, and leads nowhere inside.
                          auto st = platform::link_status_beneath(p.root, p.rel);
                          if (!st.exists() && st.error != ENOENT && st.error != ENOTDIR && st.error != ELOOP) {
                            throw os_error(st.error);
                          }
                          return OrderedJson(st.exists() && !st.is_link());
                        },
                        {}});
  t.add(key("mkdir"), {RunOn::Worker,
                       [&s](PluginCall& c) {
                         auto opts = c.options("options", "MkdirOptions", {"baseDir", "recursive"});
                         bool recursive = opts && opts->optional_boolean("recursive").value_or(false);
                         ScopedPath p = scoped_path(c, opts, s);
                         platform::make_directory(p.root, p.rel, recursive);
                         return OrderedJson(nullptr);
                       },
                       {}});
  t.add(key("read_dir"), {RunOn::Worker,
                          [&s, base_only](PluginCall& c) {
                            auto opts = c.options("options", "ReadDirOptions", base_only);
                            OrderedJson out = OrderedJson::array();
                            ScopedPath p = scoped_path(c, opts, s);
                            for (const auto& e : platform::list_directory(p.root, p.rel, kDirEntryCap)) {
                              out.push_back(entry_json(e));
                            }
                            return out;
                          },
                          {}});
  t.add(key("read_file"), {RunOn::Worker,
                           [&s, base_only](PluginCall& c) {
                             auto opts = c.options("options", "ReadFileOptions", base_only);
                             ScopedPath p = scoped_path(c, opts, s);
                             return OrderedJson(base64_encode(platform::read_regular_capped(p.root, p.rel, kReadCap)));
                           },
                           {}});
  t.add(key("read_text_file"),
        {RunOn::Worker,
         [&s, base_only](PluginCall& c) {
           auto opts = c.options("options", "ReadFileOptions", base_only);
           ScopedPath p = scoped_path(c, opts, s);
           return OrderedJson(lossy_utf8(platform::read_regular_capped(p.root, p.rel, kReadCap)));
         },
         {}});
  t.add(key("read_text_file_lines"), {RunOn::Worker,
                                      [&s, base_only, handles](PluginCall& c) {
                                        auto opts = c.options("options", "ReadFileOptions", base_only);
                                        ScopedPath p = scoped_path(c, opts, s);
                                        auto file = platform::OpenFile::open(p.root, p.rel, read_mode());
                                        return OrderedJson(handles->add(LineReader(std::move(file))));
                                      },
                                      {}});
  t.add(key("read_text_file_lines_next"), {RunOn::Worker,
                                           [handles](PluginCall& c) {
                                             std::uint64_t rid = c.u64("rid");
                                             return handles->use(rid, [](Handle& h, bool& keep) {
                                               auto* reader = std::get_if<LineReader>(&h);
                                               if (reader == nullptr)
                                                 throw Error("this id is an open file, not a line reader");
                                               OrderedJson batch = reader->next();
                                               keep = !batch["done"].get<bool>();
                                               return batch;
                                             });
                                           },
                                           {}});
  t.add(key("open"), {RunOn::Worker,
                      [&s, handles](PluginCall& c) {
                        auto opts =
                            c.options("options", "OpenOptions",
                                      {"baseDir", "read", "write", "append", "truncate", "create", "createNew"});
                        platform::OpenFile::Mode m;
                        if (opts) {
                          m.read = opts->optional_boolean("read").value_or(false);
                          m.write = opts->optional_boolean("write").value_or(false);
                          m.append = opts->optional_boolean("append").value_or(false);
                          m.truncate = opts->optional_boolean("truncate").value_or(false);
                          m.create = opts->optional_boolean("create").value_or(false);
                          m.create_new = opts->optional_boolean("createNew").value_or(false);
                        } else {
                          m.read = true;
                        }
                        ScopedPath p = scoped_path(c, opts, s);
                        return OrderedJson(handles->add(platform::OpenFile::open(p.root, p.rel, m)));
                      },
                      {}});
  t.add(key("write"), {RunOn::Worker,
                       [handles](PluginCall& c) {
                         std::uint64_t rid = c.u64("rid");
                         std::string data = c.bytes("data", kWriteCap);
                         return handles->use(rid, [&data](Handle& h, bool& keep) {
                           keep = true;
                           auto* file = std::get_if<platform::OpenFile>(&h);
                           if (file == nullptr) throw Error("this id is a line reader, not an open file");
                           file->write(data);
                           return OrderedJson(data.size());
                         });
                       },
                       {}});
  t.add(key("write_file"),
        {RunOn::Worker,
         [&s](PluginCall& c) {
           std::string data = c.bytes("data", kWriteCap);
           auto opts = c.options("options", "WriteFileOptions", {"baseDir", "append", "create", "createNew"});
           platform::WriteFileOptions w;
           if (opts) {
             w.append = opts->optional_boolean("append").value_or(false);
             w.create = opts->optional_boolean("create").value_or(true);
             w.create_new = opts->optional_boolean("createNew").value_or(false);
           }
           // The file stays small enough to be read back.
           ScopedPath p = scoped_path(c, opts, s);
           platform::write_whole_file(p.root, p.rel, data, w, kReadCap);
           return OrderedJson(nullptr);
         },
         {}});
  // The table grants these two scope identifiers as if they were commands; no command has
  // either name.
  for (std::string_view word : {"scope-app-index", "scope-app-recursive"}) {
    std::string k = key(word);
    t.add(k, {RunOn::Caller, [k](PluginCall&) -> OrderedJson { throw Error(unknown_command_text(k)); }, {}});
  }
}

}  // namespace tessaverdin::app::plugins
