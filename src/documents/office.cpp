/*
 * Runs the two outside programs of the import. find_soffice searches for the deck converter, and
 * find_acrobat here never finds a flattener. convert_deck copies the deck into a private work
 * folder, runs soffice there with its own profile and a time limit, and moves the finished PDF
 * into the session folder under a free name; its failures are thrown as Error texts for the
 * document record. flatten_xfa runs the flattening program to print straight into a free name of
 * the session folder and reports every failure in its result instead of throwing.
 */
#include "documents/office.hpp"

#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "documents/naming.hpp"
#include "documents/session_files.hpp"
#include "platform/process.hpp"

namespace tessaverdin::documents {

namespace {

// file:// URL of an absolute path, every byte outside the unreserved set percent-encoded.
std::string file_url(const std::filesystem::path& abs) {
  std::string out = "file://";
  for (unsigned char c : abs.native()) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

long long whole_seconds(std::chrono::steady_clock::duration d) {
  // The cast truncates, so 1500 ms is reported as 1 s.
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

bool is_regular(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status makes a link to a regular file count as not regular; the error_code turns a
  // failed query into false instead of an exception.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec));
}

}  // namespace

std::optional<std::filesystem::path> find_soffice() {
  // PATH entries are tried in order before the fixed fallback.
  for (const auto& dir : platform::absolute_path_entries()) {
    auto candidate = dir / "soffice";
    if (platform::is_executable_file(candidate)) return candidate;
  }
  std::filesystem::path fallback = "/usr/lib/libreoffice/program/soffice";
  if (platform::is_executable_file(fallback)) return fallback;
  return std::nullopt;
}

std::optional<std::filesystem::path> find_acrobat() { return std::nullopt; }

std::string convert_deck(const std::filesystem::path& session_dir, const std::filesystem::path& deck,
                         std::string_view pdf_name, const std::optional<std::filesystem::path>& soffice,
                         std::chrono::steady_clock::duration time_limit) {
  if (!soffice) {
    throw Error(
        fmt::format("LibreOffice not found. Install from {} (free) to convert PowerPoint/Keynote/ODP slides "
                    "to PDF, or export to PDF first and re-upload.",
                    kOfficeSuiteDownloadPage));
  }
  if (session_dir.empty()) throw Error("dest has no parent");

  std::error_code ec;
  // soffice runs with the work folder as its working directory, so relative output and input paths
  // would resolve against it; if making the path absolute fails, the path is used as given.
  std::filesystem::path dir = std::filesystem::absolute(session_dir, ec);
  if (ec) dir = session_dir;

  // Everything soffice writes (its profile, lock files, the PDF) lands in a private folder that
  // goes away with this call; only the finished PDF is moved out, under a free name. The deck is
  // handed over under a plain name so the output name does not depend on how soffice treats
  // unusual characters.
  std::optional<PrivateFolder> work;
  // Held in an optional so that it can be created inside the try yet outlive it; its destructor
  // removes the work folder on every way out of this function, throws included.
  std::filesystem::path input;
  std::filesystem::path out_dir;
  try {
    work.emplace(dir, "convert");
    out_dir = work->path() / "out";
    std::filesystem::create_directory(out_dir);
    std::filesystem::create_directory(work->path() / "profile");
    // The extension is a view into the name, which must outlive it.
    const std::string deck_name = path_to_text(deck.filename());
    auto ext = split_name(deck_name).extension;
    std::string input_name = ext ? fmt::format("deck.{}", *ext) : std::string("deck");
    // The copy lives only in the work folder, so no sidecar name needs to be kept free.
    copy_into_folder(deck, work->path(), input_name, false);
    input = work->path() / input_name;
  } catch (const std::filesystem::filesystem_error& e) {
    // Directory creation failures arrive as filesystem_error and become an Error with the OS text.
    throw Error(fmt::format("preparing the conversion: {}", os_error_text(e.code().value())));
  } catch (const Error& e) {
    throw Error::showing_cause("preparing the conversion", e);
  }

  // The profile is given as a file URL inside the work folder, so no profile of the user is read
  // or locked.
  std::vector<std::string> argv = {
      soffice->string(), "-env:UserInstallation=" + file_url(work->path() / "profile"),
      "--headless",      "--norestore",
      "--nologo",        "--nofirststartwizard",
      "--convert-to",    "pdf",
      "--outdir",        out_dir.string(),
      input.string(),
  };
  platform::ProcessOptions opts;
  opts.time_limit = time_limit;
  opts.working_dir = work->path();
  platform::ProcessResult r;
  try {
    r = platform::run_process(argv, opts);
  } catch (const Error& e) {
    throw Error::showing_cause("running soffice", e);
  }
  // A timeout is reported before the exit status, which has no meaning once the process was
  // killed.
  if (r.timed_out) throw Error(fmt::format("soffice timed out after {}s", whole_seconds(time_limit)));
  if (!r.status.success()) {
    throw Error(fmt::format("soffice exited {}: {}", platform::exit_status_text(r.status), lossy_utf8(r.err)));
  }
  // soffice names its output after the input's stem, so "deck.pptx" (or a plain "deck") gives
  // "deck.pdf".
  std::filesystem::path produced = out_dir / "deck.pdf";
  if (!is_regular(produced)) throw Error("soffice ran but produced no output PDF");
  try {
    // The PDF is moved out before the work folder's destructor runs, and its sidecar name is kept
    // free as well.
    return move_into_folder(produced, dir, pdf_name, true);
  } catch (const Error& e) {
    throw Error(
        fmt::format("rename {} → {}: {}", path_to_text(produced), path_to_text(dir / std::string(pdf_name)), e.text()));
  }
}

FlattenOutcome flatten_xfa(const std::filesystem::path& session_dir, const std::filesystem::path& pdf,
                           std::string_view target_name, const std::optional<std::filesystem::path>& acrobat,
                           std::chrono::steady_clock::duration time_limit) noexcept {
  FlattenOutcome o;
  // Every failure below lands in the outcome, which lets the function keep its noexcept.
  try {
    if (!acrobat) {
      o.reason =
          "full Adobe Acrobat not installed (free Adobe Reader can't auto-flatten — its print-to-PDF stalls on a "
          "Save-As dialog). The on-screen XFA banner explains the manual workflow.";
      return o;
    }
    // The label names the program in every reason text that follows.
    o.label = acrobat->has_filename() ? path_to_text(acrobat->filename()) : std::string("adobe");
    // The name is only chosen here; the program itself writes to it.
    std::string target = choose_free_name(session_dir, target_name, true);
    std::filesystem::path target_path = session_dir / target;
    // The program is told to print `pdf` through the named print-to-PDF printer into target_path.
    std::vector<std::string> argv = {acrobat->string(),   "/n", "/h", "/t", pdf.string(), "Microsoft Print to PDF",
                                     target_path.string()};
    platform::ProcessOptions opts;
    opts.time_limit = time_limit;
    platform::ProcessResult r;
    try {
      r = platform::run_process(argv, opts);
    } catch (const platform::ProcessStartError& e) {
      o.reason = fmt::format("spawning Adobe: {}", e.text());
      return o;
    } catch (const Error& e) {
      o.reason = fmt::format("waiting for {}: {}", o.label, e.text());
      return o;
    }
    // The checks go in order: timeout, exit status, then whether the output file exists; only when
    // all pass is the PDF taken.
    if (r.timed_out) {
      o.reason = fmt::format(
          "{} timed out after {}s — likely waiting for a save dialog. Tip: full Adobe Acrobat (not Reader) automates "
          "more reliably.",
          o.label, whole_seconds(time_limit));
    } else if (!r.status.success()) {
      o.reason = fmt::format("{} exited {}", o.label, platform::exit_status_text(r.status));
    } else if (!is_regular(target_path)) {
      o.reason = fmt::format(
          "{} ran but produced no output PDF. Microsoft Print to PDF usually requires confirming a Save-As dialog; "
          "install Adobe Acrobat (full) for headless flattening.",
          o.label);
    } else {
      o.flattened = true;
      o.pdf_filename = target;
    }
  } catch (...) {
    // Reset, since an exception may come after the flag was set.
    o.flattened = false;
    o.reason = describe_exception(std::current_exception());
  }
  return o;
}

}  // namespace tessaverdin::documents
