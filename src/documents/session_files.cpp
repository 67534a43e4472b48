/*
 * Places files in a session folder without ever replacing an entry there. copy_into_folder writes
 * the data to a uniquely named temporary file, syncs it, and then links it under the first free
 * form of the wanted name; move_into_folder links an existing file the same way, and
 * choose_free_name only picks a name without creating anything. PrivateFolder owns a work folder
 * and removes it with all its contents when destroyed. The counter shared by all threads keeps the
 * temporary names distinct.
 */
#include "documents/session_files.hpp"

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "common/error.hpp"
#include "documents/naming.hpp"
#include "platform/file.hpp"
#include "store/session_layout.hpp"

namespace tessaverdin::documents {

namespace {

// Candidates run up to "name (10000)".
constexpr unsigned kMaxCandidates = 10000;
// Together with the process id it gives each temporary file a name no other thread or process
// picks.
std::atomic<unsigned> g_counter{0};

// Links `from` under a free form of `name` in `dir`; `from` is gone afterwards.
std::string link_under_free_name(const std::filesystem::path& from, const std::filesystem::path& dir,
                                 std::string_view name, bool with_sidecar) {
  for (unsigned k = 1; k <= kMaxCandidates; ++k) {
    std::string candidate = numbered_name(name, k);
    // The check skips reserved and taken names; the no-replace rename is what decides, since
    // another writer may take the name between check and rename.
    if (!name_is_free(dir, candidate, with_sidecar)) continue;
    // EEXIST means the name was taken just now, so the next candidate is tried.
    int err = platform::rename_no_replace(from, dir / candidate);
    if (err == 0) {
      // The folder is synced so that the new entry survives a crash.
      platform::sync_dir(dir);
      return candidate;
    }
    if (err != EEXIST) throw os_error(err);
  }
  throw Error("no free file name");
}

}  // namespace

// Nothing is created, so the name can still be taken before the caller writes to it.
std::string choose_free_name(const std::filesystem::path& dir, std::string_view name, bool with_sidecar) {
  for (unsigned k = 1; k <= kMaxCandidates; ++k) {
    std::string candidate = numbered_name(name, k);
    if (name_is_free(dir, candidate, with_sidecar)) return candidate;
  }
  throw Error("no free file name");
}

std::string copy_into_folder(const std::filesystem::path& source, const std::filesystem::path& dir,
                             std::string_view name, bool with_sidecar) {
  // A FIFO cannot stall the open; it is refused with the other files that are not regular.
  platform::File in = platform::open_regular(source, platform::OpenMode::read);

  std::filesystem::path tmp;
  platform::File out;
  for (int attempt = 0; attempt < 100 && !out.is_open(); ++attempt) {
    tmp = dir / store::document_copy_temp_name(platform::process_id(), g_counter.fetch_add(1));
    // A clash with an existing temporary name moves on to the next counter value, for up to 100
    // tries; any other error ends the copy.
    int err = platform::create_new(tmp, out);
    if (err != 0 && err != EEXIST) throw os_error(err);
  }
  if (!out.is_open()) throw os_error(EEXIST);
  try {
    // Data is copied, synced and closed before the link, so a file appears under its name only
    // when complete.
    if (int err = out.copy_from(in)) throw os_error(err);
    if (int err = out.sync()) throw os_error(err);
    if (int err = out.close()) throw os_error(err);
    return link_under_free_name(tmp, dir, name, with_sidecar);
  } catch (...) {
    // The close result is ignored here: the temporary file is removed and the first error is
    // rethrown.
    out.close();
    (void)platform::remove_file(tmp);
    throw;
  }
}

std::string move_into_folder(const std::filesystem::path& from, const std::filesystem::path& dir, std::string_view name,
                             bool with_sidecar) {
  // `from` is gone afterwards.
  return link_under_free_name(from, dir, name, with_sidecar);
}

// The folder is made inside `dir` under a name from the session layout's private prefix.
PrivateFolder::PrivateFolder(const std::filesystem::path& dir, std::string_view prefix)
    : path_(platform::make_private_directory(dir, store::private_folder_prefix(prefix))) {}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  // The error_code keeps the destructor from throwing; the folder is removed with everything in
  // it.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tessaverdin::documents
