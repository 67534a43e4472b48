// The file operations behind the front end's file access, on paths that the caller has already
// resolved and checked against its scope. Each has a form that takes the path relative to an
// open folder of the scope instead (see "Beneath an open folder" in file.hpp): those follow no
// link on the way, so a folder swapped for a link after the check cannot lead out of the scope. Reads open regular
// files only (a FIFO or device is refused at once, never waited on) and never more than their cap; whole-file writes go
// through atomic_replace; nothing follows a link in the last component of a path it writes, so a dangling link cannot
// lead a write out of the checked folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"

namespace tessaverdin::platform {

// Reads a whole regular file. Throws Error: "not a regular file", "file is larger than the
// {cap} read limit" (the cap as "32 MiB"), or the OS text.
std::string read_regular_capped(const std::filesystem::path& path, std::size_t cap);
std::string read_regular_capped(const Folder& base, const std::filesystem::path& rel, std::size_t cap);

struct DirEntryInfo {
  std::string name;  // as text (lossy UTF-8)
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;  // the entry itself; a link is neither file nor directory here
};
// The entries of a folder, sorted by name; at most `cap` of them, else Error "the folder has
// more than {cap} entries". Throws Error with the OS text.
std::vector<DirEntryInfo> list_directory(const std::filesystem::path& dir, std::size_t cap);
std::vector<DirEntryInfo> list_directory(const Folder& base, const std::filesystem::path& rel, std::size_t cap);

// Creates a folder (and with `recursive` its missing parents; an existing folder is then fine).
// Throws Error with the OS text.
void make_directory(const std::filesystem::path& dir, bool recursive);
void make_directory(const Folder& base, const std::filesystem::path& rel, bool recursive);

struct WriteFileOptions {
  bool append = false;      // keep the current content and add to it
  bool create = true;       // create the file when it is missing
  bool create_new = false;  // the file must not exist yet
};
// Replaces the file with `bytes` (after its current content with `append`) through
// atomic_replace; the result may not exceed `cap` ("the file would be larger than the {cap}
// limit"). An existing target must be a regular file, or a link, which is replaced (and refused
// with `append`: "file is a link"). Throws Error.
void write_whole_file(const std::filesystem::path& path, std::string_view bytes, const WriteFileOptions& opts,
                      std::size_t cap);
void write_whole_file(const Folder& base, const std::filesystem::path& rel, std::string_view bytes,
                      const WriteFileOptions& opts, std::size_t cap);

// An open file, owned: closed when the object ends.
class OpenFile {
 public:
  struct Mode {
    bool read = false, write = false, append = false, truncate = false, create = false, create_new = false;
  };
  // Opens a regular file (no link followed in the last component, no wait on a FIFO). Throws
  // Error ("not a regular file", "the file must be opened for reading or writing", the OS text).
  static OpenFile open(const std::filesystem::path& path, const Mode& mode);
  static OpenFile open(const Folder& base, const std::filesystem::path& rel, const Mode& mode);

  // Writes all of `bytes` at the file's position and syncs it to disk. Throws Error.
  void write(std::string_view bytes);
  bool writable() const { return writable_; }

  // Reads the rest of the file, refusing one larger than `cap` ("file is larger than the {cap}
  // read limit"). Throws Error.
  std::string read_to_end(std::size_t cap);
  // Reads up to `max` bytes; empty at the end of the file. Throws Error with the OS text.
  std::string read_some(std::size_t max);

 private:
  OpenFile(File file, bool writable) : file_(std::move(file)), writable_(writable) {}
  File file_;
  bool writable_ = false;
};

// "32 MiB", "64 KiB", "100 bytes": a size cap as the error texts name it.
std::string size_text(std::size_t bytes);

}  // namespace tessaverdin::platform
