/*
 * Writes a deterministic benchmark tree of session folders under a root that must not exist yet.
 * Session n goes into course n % courses, with a date and id derived from n. Each session folder
 * gets two PDF stubs with their page-text sidecars, a session.json that lists both documents, and
 * an events.jsonl log of transcript, marker and annotation lines. Every write goes through one
 * helper that counts files and bytes into the returned TreeStats. All text comes from one Rng with
 * a fixed seed, so each run writes the same bytes.
 */
#include "tree_generator.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/rfc3339.hpp"
#include "store/document.hpp"
#include "store/session_meta.hpp"
#include "store/sidecar.hpp"

namespace tessaverdin::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 48> kWords = {
    "the",      "energy",    "of",       "a",         "system",    "is",       "conserved", "when",
    "no",       "external",  "work",     "done",      "momentum",  "force",    "mass",      "velocity",
    "field",    "charge",    "current",  "voltage",   "entropy",   "heat",     "engine",    "cycle",
    "pressure", "volume",    "gas",      "ideal",     "wave",      "frequency", "amplitude", "phase",
    "we",       "can",       "see",      "that",      "this",      "equation", "describes", "motion",
    "in",       "terms",     "and",      "potential", "kinetic",   "integral", "gradient",  "vector"};

// Small deterministic generator so that every run writes the same tree.
struct Rng {
  // Must stay nonzero: a xorshift state of zero maps to zero forever.
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // n must be nonzero, since the modulo would divide by zero.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

std::string sentence(Rng& r, std::size_t words) {
  std::string out;
  for (std::size_t k = 0; k < words; ++k) {
    if (k) out += ' ';
    std::string w = kWords[r.below(kWords.size())];
    // Upper-cases the first letter by the ASCII offset, which works because every word starts with
    // a lowercase letter: "the" becomes "The".
    if (k == 0) w[0] = static_cast<char>(w[0] - 32);
    out += w;
  }
  return out;
}

void write(const fs::path& p, std::string_view bytes, TreeStats& st) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checks the stream after writing, so a failed open or a short write throws before the file is
  // counted.
  if (!f) throw std::runtime_error("cannot write " + p.string());
  ++st.files;
  st.bytes += bytes.size();
}

}  // namespace

TreeStats generate_tree(const fs::path& root, const TreeShape& shape) {
  // Refuses an existing root so that files left from an earlier tree never mix into the counts or
  // the data.
  if (fs::exists(root)) throw std::runtime_error(root.string() + " exists already");
  TreeStats st;
  Rng rng{0x9E3779B97F4A7C15ull};
  for (std::size_t n = 0; n < shape.sessions; ++n) {
    // With 10 courses, session 23 lands in "Course 03" on day 2, which gives date 2024-01-03 and
    // id "2024-01-03_112300".
    std::string course = fmt::format("Course {:02}", n % shape.courses);
    unsigned day = static_cast<unsigned>(n / shape.courses);
    // Days stay in 1..28 and months in 1..12, so every date is valid; the dates repeat after 336
    // days.
    std::string date = fmt::format("2024-{:02}-{:02}", 1 + day / 28 % 12, 1 + day % 28);
    std::string id = fmt::format("{}_{:02}{:02}00", date, 8 + n % 10, n % 60);
    fs::path dir = root / course / id;
    fs::create_directories(dir);

    std::vector<store::Document> docs;
    for (int d = 0; d < 2; ++d) {
      store::Document doc;
      doc.id = fmt::format("doc_{}", d);
      doc.title = fmt::format("Lecture {} part {}", day + 1, d + 1);
      doc.original_filename = fmt::format("lecture{}_{}.pdf", day + 1, d + 1);
      doc.pdf_filename = doc.original_filename;
      doc.kind = store::DocumentKind::pdf;
      doc.viewable = true;
      docs.push_back(doc);
      // Writes a minimal placeholder PDF; the searchable text lives in the sidecar written next to
      // it.
      write(dir / doc.pdf_filename, "%PDF-1.4\n%%EOF\n", st);
      store::DocumentText text;
      text.doc_id = doc.id;
      text.source_filename = doc.original_filename;
      for (std::size_t p = 1; p <= shape.pages_per_document; ++p) {
        text.pages.push_back(store::PageText{static_cast<std::uint32_t>(p), sentence(rng, 30)});
      }
      write(store::sidecar_text_path(dir / doc.pdf_filename), to_pretty(store::document_text_to_json(text)), st);
    }
    store::SessionMeta meta;
    meta.session_id = id;
    meta.course = course;
    meta.date = date;
    meta.created_at = parse_rfc3339(date + "T09:00:00+01:00");
    meta.audio_file = std::string(store::kAudioFileName);
    meta.documents = std::move(docs);
    // Encodes n in hex twice, so n = 26 gives "0000001a-0000-4000-8000-00000000001a".
    meta.uuid = fmt::format("{:08x}-0000-4000-8000-{:012x}", n, n);
    meta.name = fmt::format("Lecture {}", day + 1);
    write(dir / "session.json", store::session_meta_to_pretty_json(meta), st);

    std::string log;
    auto line = [&](const Json& e) { log += to_compact(e) + "\n"; };
    line(Json{{"t", "recording_start"}, {"timestamp_ms", 0}, {"sample_rate", 48000}, {"channels", 1},
              {"sample_format", "f32"}});
    // With 100 segments and 4 markers this gives 100/5+1 = 21, so markers follow segments 20, 41,
    // 62 and 83. The +1 keeps the step at 1 or more, so the modulo below never divides by zero.
    std::size_t marker_every = shape.segments_per_session / (shape.markers_per_session + 1) + 1;
    std::size_t note_every = shape.segments_per_session / (shape.annotations_per_session + 1) + 1;
    for (std::size_t k = 0; k < shape.segments_per_session; ++k) {
      // Segments start 5 s apart and each ends 100 ms before the next one begins.
      std::uint64_t t0 = k * 5000;
      std::string text = sentence(rng, 12 + rng.below(8));
      // The rare word is appended only once: to the last segment of the last session.
      if (n + 1 == shape.sessions && k + 1 == shape.segments_per_session) text += std::string(" ") + kRareWord;
      line(Json{{"t", "transcript"}, {"text", text}, {"timestamp_ms", t0}, {"end_ms", t0 + 4900},
                {"source", "whisper"}});
      if (k % marker_every == marker_every - 1) {
        line(Json{{"t", "marker"}, {"marker", "\u2b50"}, {"note", sentence(rng, 4)}, {"timestamp_ms", t0 + 100},
                  {"slide_page", 1 + k % shape.pages_per_document}});
      }
      if (k % note_every == note_every - 1) {
        std::string aid = fmt::format("ann-{}-{}", n, k);
        // Odd k gives a highlight and even k gives a text annotation, always on doc_0, 200 ms
        // after the segment start.
        line(Json{{"t", "slide_annotation"},
                  {"annotation_id", aid},
                  {"kind", k % 2 ? "highlight" : "text"},
                  {"document_id", "doc_0"},
                  {"slide_page", 1 + k % shape.pages_per_document},
                  {"geometry", Json{{"content", sentence(rng, 5)}, {"x", 0.2}, {"y", 0.4}}},
                  {"style", Json{{"color", "#ffd54f"}}},
                  {"timestamp_ms", t0 + 200}});
        // Only annotations whose k is divisible by 3 get an update line that replaces their
        // content.
        if (k % 3 == 0) {
          line(Json{{"t", "slide_annotation_update"}, {"annotation_id", aid},
                    {"geometry", Json{{"content", sentence(rng, 6)}}}});
        }
      }
    }
    // The stop time is the end of the last 5 s slot.
    line(Json{{"t", "recording_stop"}, {"timestamp_ms", shape.segments_per_session * 5000}});
    write(dir / "events.jsonl", log, st);
  }
  return st;
}

}  // namespace tessaverdin::bench
