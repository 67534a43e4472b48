/*
 * Writes the benchmark data tree one session directory at a time: session.json, two page-text
 * sidecars and an events.jsonl log. Each session seeds its own Rng from its index, so its bytes do
 * not depend on other sessions, but within a session every sentence drawn advances the same Rng,
 * so reordering any write or line changes all later text. Words are drawn as frequency ranks from
 * a Zipf table built once on first use, then spelled by vocabulary_word.
 */
#include "tree_generator.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "common/json.hpp"

namespace tessaverdin::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kVocabulary = 20000;
constexpr const char* kSyllables[] = {"ba", "be", "bi", "bo", "bu", "da", "de", "di", "do", "du",
                                      "ka", "ke", "ki", "ko", "ku", "la", "le", "li", "lo", "lu",
                                      "ma", "me", "mi", "mo", "mu", "na", "ne", "ni", "no", "nu",
                                      "ra", "re", "ri", "ro", "ru", "sa", "se", "si", "so", "su"};
constexpr std::size_t kSyllableCount = sizeof kSyllables / sizeof kSyllables[0];

// Every call advances the state, so a given starting state always yields the same sequence.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // n must be nonzero; between(lo, hi) is inclusive, e.g. between(8, 20) gives one of 13 lengths.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }
};

class Zipf {
 public:
  Zipf() {
    cumulative_.reserve(kVocabulary);
    double sum = 0;
    for (std::size_t r = 0; r < kVocabulary; ++r) {
      // Rank r gets weight 1/(r+1)^1.07, so rank 0 is the most frequent and the table holds
      // running totals.
      sum += 1.0 / std::pow(static_cast<double>(r + 1), 1.07);
      cumulative_.push_back(sum);
    }
  }
  std::size_t sample(Rng& rng) const {
    // The top 53 bits of next() give a value in [0, 1), scaled to the total; upper_bound returns
    // the first rank whose running total exceeds it, which stays below kVocabulary because u is
    // less than the last total.
    double u = static_cast<double>(rng.next() >> 11) / static_cast<double>(1ULL << 53) * cumulative_.back();
    return static_cast<std::size_t>(std::upper_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

const Zipf& zipf() {
  // Built on the first call and shared by every later sample.
  static const Zipf z;
  return z;
}

std::string words(Rng& rng, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) {
    if (k) out += ' ';
    out += vocabulary_word(zipf().sample(rng));
  }
  return out;
}

std::string sentence(Rng& rng, std::size_t lo, std::size_t hi) {
  std::string s = words(rng, rng.between(lo, hi));
  // Needs a non-empty string; every caller asks for at least 3 words, and all syllables begin with
  // a lower-case letter, so the shift gives its capital.
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s + ".";
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked once after writing, so a failed open or a failed write both throw.
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string session_name(std::size_t i) {
  // 28 days a month and 12 months a year, 336 sessions a year, so each index gets its own name;
  // e.g. i = 30 gives month 1 + 30/28 = 2, day 1 + 2 = 3: "2024-02-03_091500".
  return fmt::format("{:04}-{:02}-{:02}_091500", 2024 + i / 336, 1 + (i % 336) / 28, 1 + i % 28);
}

OrderedJson document(const std::string& id, const std::string& title, const std::string& pdf) {
  OrderedJson d = OrderedJson::object();
  d["id"] = id;
  d["title"] = title;
  d["original_filename"] = pdf;
  d["pdf_filename"] = pdf;
  d["kind"] = "pdf";
  d["viewable"] = true;
  d["error"] = nullptr;
  return d;
}

std::string sidecar(Rng& rng, const std::string& doc_id, const std::string& pdf, std::size_t pages) {
  OrderedJson o = OrderedJson::object();
  o["doc_id"] = doc_id;
  o["source_filename"] = pdf;
  OrderedJson list = OrderedJson::array();
  for (std::size_t p = 1; p <= pages; ++p) {
    OrderedJson page = OrderedJson::object();
    page["index"] = p;
    page["text"] = sentence(rng, 20, 60);
    list.push_back(std::move(page));
  }
  o["pages"] = std::move(list);
  return to_pretty(o);
}

}  // namespace

std::string vocabulary_word(std::size_t rank) {
  // The rank written in base 40 with one syllable per digit (at least two), so every rank gets
  // its own word.
  std::size_t n = rank + kSyllableCount;
  std::string w;
  while (n > 0) {
    w += kSyllables[n % kSyllableCount];
    n /= kSyllableCount;
  }
  return w;
}

std::size_t generate_tree(const fs::path& root, const TreeShape& shape) {
  std::size_t files = 0;
  // With 80 slide pages the first document gets 80*5/8 = 50 and the second 30.
  const std::size_t pages_1 = shape.slide_pages * 5 / 8;
  const std::size_t pages_2 = shape.slide_pages - pages_1;
  // Two more than the count left alive, since annotations 5 and 17 are deleted below.
  const std::size_t created = shape.annotations + 2;
  for (std::size_t i = 0; i < shape.sessions; ++i) {
    Rng rng{0x5EED0000ULL + i};
    const std::string course = kCourses[i % 10];
    const std::string id = session_name(i);
    const fs::path dir = root / course / id;
    fs::create_directories(dir);

    const std::string pdf_1 = fmt::format("lecture-{}.pdf", i);
    const std::string pdf_2 = fmt::format("exercises-{}.pdf", i);
    OrderedJson meta = OrderedJson::object();
    meta["session_id"] = id;
    meta["course"] = course;
    meta["date"] = id.substr(0, 10);
    meta["created_at"] = id.substr(0, 10) + "T09:15:00+01:00";
    meta["audio_file"] = "audio.wav";
    meta["documents"] =
        OrderedJson::array({document("doc_1", "Lecture", pdf_1), document("doc_2", "Exercises", pdf_2)});
    meta["uuid"] = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i);
    // Courses cycle every 10 sessions, so i/10 + 1 numbers each course's lectures from 1.
    meta["name"] = fmt::format("{} lecture {}", course, i / 10 + 1);
    write_file(dir / "session.json", to_pretty(meta));
    write_file(dir / (pdf_1 + ".text.json"), sidecar(rng, "doc_1", pdf_1, pages_1));
    write_file(dir / (pdf_2 + ".text.json"), sidecar(rng, "doc_2", pdf_2, pages_2));

    // What the front end logs while recording, in time order, then the transcript that the
    // transcription appends afterwards.
    std::string log;
    auto line = [&](const Json& v) { log += to_compact(v) + "\n"; };
    const std::uint64_t hour = 3600000;
    line(Json{{"channels", 1},
              {"sample_format", "i16"},
              {"sample_rate", 48000},
              {"t", "recording_start"},
              {"timestamp_ms", 0}});
    // With 32 created annotations the step is 3,600,000/40 = 90,000 ms, so the last one lands at
    // 2,880,000 ms, before recording_stop.
    std::uint64_t step = hour / (created + 8);
    for (std::size_t k = 0; k < created; ++k) {
      std::uint64_t at = (k + 1) * step;
      // Each annotation follows its slide change by one second; pages cycle within the first
      // document only.
      line(Json{{"slide_page", k % pages_1 + 1}, {"t", "slide_change"}, {"timestamp_ms", at - 1000}});
      bool note = k % 3 == 2;
      line(Json{
          {"annotation_id", fmt::format("ann-{}-{}", i, k)},
          {"document_id", k % 4 == 3 ? "doc_2" : "doc_1"},
          {"geometry", {{"content", sentence(rng, 4, 12)}, {"height", 0.05}, {"width", 0.3}, {"x", 0.1}, {"y", 0.2}}},
          {"kind", note ? "text" : "highlight"},
          {"slide_page", k % pages_1 + 1},
          {"style", {{"color", note ? "#90caf9" : "#ffeb3b"}}},
          {"t", "slide_annotation"},
          {"timestamp_ms", at}});
      // Markers follow annotations 8 and 20, so created must exceed 20.
      if (k == 8 || k == 20)
        line(Json{
            {"marker", "\xE2\xAD\x90"}, {"note", sentence(rng, 3, 8)}, {"t", "marker"}, {"timestamp_ms", at + 10}});
    }
    for (std::size_t k : {1, 2, 3, 8, 20}) {
      line(Json{{"annotation_id", fmt::format("ann-{}-{}", i, k)},
                {"geometry", {{"content", sentence(rng, 4, 12)}}},
                {"t", "slide_annotation_update"}});
    }
    for (std::size_t k : {5, 17})
      line(Json{{"annotation_id", fmt::format("ann-{}-{}", i, k)}, {"t", "slide_annotation_delete"}});
    line(Json{{"t", "recording_stop"}, {"timestamp_ms", hour}});
    for (std::size_t k = 0; k < shape.transcript_lines; ++k) {
      std::string text = sentence(rng, 8, 20);
      if (k == 0) text = std::string("The ") + kPhrase + " says " + text;
      if (k == shape.transcript_lines / 2 && i % 7 == 0) text += std::string(" ") + kRareWord;
      // Lines are evenly spaced over the hour, e.g. 3,600 ms apart for 1,000 lines, each ending
      // 3,000 ms after it starts.
      std::uint64_t at = k * (hour / shape.transcript_lines);
      line(Json{{"end_ms", at + 3000},
                {"source", "whisper"},
                {"t", "transcript"},
                {"text", " " + text},
                {"timestamp_ms", at}});
    }
    write_file(dir / "events.jsonl", log);
    // session.json, two sidecars and events.jsonl.
    files += 4;
  }
  return files;
}

}  // namespace tessaverdin::bench
