#include "platform/file_access.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"

namespace tessaverdin::platform {

namespace fs = std::filesystem;

std::string size_text(std::size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

std::string read_regular_capped(const fs::path& path, std::size_t cap) {
  OpenFile::Mode mode;
  mode.read = true;
  return OpenFile::open(path, mode).read_to_end(cap);
}

std::vector<DirEntryInfo> list_directory(const fs::path& dir, std::size_t cap) {
  std::vector<DirEntryInfo> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw os_error(ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (out.size() == cap) throw Error(fmt::format("the folder has more than {} entries", cap));
    DirEntryInfo e;
    e.name = path_to_text(it->path().filename());
    std::error_code sec;
    auto st = it->symlink_status(sec);
    e.is_symlink = !sec && fs::is_symlink(st);
    e.is_directory = !sec && fs::is_directory(st);
    e.is_file = !sec && fs::is_regular_file(st);
    out.push_back(std::move(e));
  }
  if (ec) throw os_error(ec.value());
  std::sort(out.begin(), out.end(), [](const DirEntryInfo& a, const DirEntryInfo& b) { return a.name < b.name; });
  return out;
}

std::string read_regular_capped(const Folder& base, const fs::path& rel, std::size_t cap) {
  OpenFile::Mode mode;
  mode.read = true;
  return OpenFile::open(base, rel, mode).read_to_end(cap);
}

std::vector<DirEntryInfo> list_directory(const Folder& base, const fs::path& rel, std::size_t cap) {
  Folder dir = open_folder_beneath(base, rel);
  std::vector<DirEntryInfo> out;
  for (auto& e : list_directory(dir)) {
    if (out.size() == cap) throw Error(fmt::format("the folder has more than {} entries", cap));
    DirEntryInfo info;
    info.name = path_to_text(fs::path(e.name));
    // The entry itself, looked at through the folder that was listed.
    FileStatus st = link_status_beneath(dir, fs::path(e.name));
    info.is_symlink = st.exists() && st.is_link();
    info.is_directory = st.exists() && st.is_directory();
    info.is_file = st.exists() && st.is_regular();
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const DirEntryInfo& a, const DirEntryInfo& b) { return a.name < b.name; });
  return out;
}

void make_directory(const Folder& base, const fs::path& rel, bool recursive) {
  if (!recursive) {
    if (int err = make_directory_beneath(base, rel, 0777u)) throw os_error(err);
    return;
  }
  // Each folder is made inside the one reached before it and then entered without following a
  // link, so a link planted on the way is refused instead of leading the rest elsewhere.
  Folder cur = open_folder_beneath(base, fs::path());
  for (const auto& part : rel) {
    const fs::path name(part);
    if (name.empty() || name == ".") continue;
    Folder next;
    int err = open_folder_beneath(cur, name, next);
    if (err == ENOENT) {
      err = make_directory_beneath(cur, name, 0777u);
      if (err == 0 || err == EEXIST) err = open_folder_beneath(cur, name, next);
    }
    if (err != 0) throw os_error(err);
    cur = std::move(next);
  }
}

void make_directory(const fs::path& dir, bool recursive) {
  std::error_code ec;
  if (recursive) {
    fs::create_directories(dir, ec);
    // create_directories reports an existing non-folder as success on some paths; check.
    if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  } else {
    if (int err = platform::make_directory(dir, 0777u)) ec = std::error_code(err, std::generic_category());
  }
  if (ec) throw os_error(ec.value());
}

namespace {

// The content a whole-file write puts in place, after checking what stands there now (`st`, the
// entry itself): with `append`, what `read_current` reads, then `bytes`.
template <class ReadCurrent>
std::string content_to_write(const FileStatus& st, std::string_view bytes, const WriteFileOptions& opts,
                             std::size_t cap, ReadCurrent read_current) {
  bool exists = st.exists();
  if (!exists && st.error != ENOENT) throw os_error(st.error);
  if (exists && opts.create_new) throw os_error(EEXIST);
  if (!exists && !opts.create && !opts.create_new) throw os_error(ENOENT);
  bool link = exists && st.is_link();
  // A link in the file's place is replaced by the new file (atomic_replace never follows it), but
  // appending would mean reading and keeping what it leads to.
  if (link && opts.append) throw Error("file is a link");
  if (exists && !link && !st.is_regular()) throw Error("not a regular file");
  std::string content;
  if (opts.append && exists) content = read_current();
  if (content.size() + bytes.size() > cap) {
    throw Error(fmt::format("the file would be larger than the {} limit", size_text(cap)));
  }
  content.append(bytes);
  return content;
}

// How a file of the front end's is opened: never through a link in its last component (the form
// beneath a folder refuses one anyway).
OpenFlags open_flags(const OpenFile::Mode& m) {
  if (!m.read && !m.write && !m.append) throw Error("the file must be opened for reading or writing");
  OpenFlags flags;
  flags.read = m.read;
  flags.write = m.write;
  flags.append = m.append;
  flags.truncate = m.truncate;
  flags.create = m.create;
  flags.exclusive = m.create_new;
  flags.follow_link = false;
  return flags;
}

}  // namespace

void write_whole_file(const fs::path& path, std::string_view bytes, const WriteFileOptions& opts, std::size_t cap) {
  const std::string content =
      content_to_write(platform::link_status(path), bytes, opts, cap, [&] { return read_regular_capped(path, cap); });
  atomic_replace(path, content);
}

void write_whole_file(const Folder& base, const fs::path& rel, std::string_view bytes, const WriteFileOptions& opts,
                      std::size_t cap) {
  const fs::path name = rel.filename();
  if (name.empty() || name == "." || name == "..") throw os_error(EISDIR);
  // Everything below happens in this one folder: the check, the read for an append, the
  // temporary file and the rename.
  Folder dir = open_folder_beneath(base, rel.parent_path());
  const std::string content = content_to_write(link_status_beneath(dir, name), bytes, opts, cap,
                                               [&] { return read_regular_capped(dir, name, cap); });
  atomic_replace(dir, name.native(), content);
}

OpenFile OpenFile::open(const Folder& base, const fs::path& rel, const Mode& m) {
  const OpenFlags flags = open_flags(m);
  // A folder is "not a regular file" here, as in the form by name; the type is checked again on
  // the opened handle.
  FileStatus st = link_status_beneath(base, rel);
  if (st.exists() && st.is_directory()) throw Error("not a regular file");
  return OpenFile(open_regular_beneath(base, rel, flags), flags.write || flags.append);
}

OpenFile OpenFile::open(const fs::path& path, const Mode& m) {
  const OpenFlags flags = open_flags(m);
  // A folder (or a link to one, or to a FIFO) is "not a regular file" here: opening it would
  // report the OS's EISDIR for a folder and "file is a link" for any link.
  FileStatus st = platform::status(path);
  if (st.exists() && !st.is_regular()) throw Error("not a regular file");
  return OpenFile(open_regular(path, flags), flags.write || flags.append);
}

void OpenFile::write(std::string_view bytes) {
  if (!writable_) throw Error("the file is not open for writing");
  if (int e = file_.write_all(bytes)) throw os_error(e);
  if (int e = file_.sync()) throw os_error(e);
}

std::string OpenFile::read_to_end(std::size_t cap) {
  auto too_large = [cap] { return Error(fmt::format("file is larger than the {} read limit", size_text(cap))); };
  if (file_.size() > cap) throw too_large();
  std::string out;
  if (int err = file_.read_rest(out, cap)) {
    // The file grew past the cap while it was read, or the read failed.
    if (file_.size() > cap) throw too_large();
    throw os_error(err);
  }
  return out;
}

std::string OpenFile::read_some(std::size_t max) {
  std::string buf(max, '\0');
  IoResult r = file_.read_some(buf.data(), buf.size());
  if (r.error != 0) throw os_error(r.error);
  buf.resize(r.bytes);
  return buf;
}

}  // namespace tessaverdin::platform
