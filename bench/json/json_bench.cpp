// Memory of the parsed forms as a multiple of the input, for the value shapes that cost the most
// per input byte, and parse times. Every allocation of the process is counted (its usable size
// plus the allocator's word in front of it), so "peak" is the most the parse held at once and
// "kept" what the result holds afterwards. Reference: nlohmann::json::parse, the library's own
// parser, on the same text.
//
//   tv_bench_json [--mib 16] [--runs 3]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json.hpp"

namespace {

// Replaces the global operator new and delete so every heap allocation of the process adds to or
// takes from g_live, with g_peak as the highest value since its last reset. main builds one large
// JSON array per shape with array_of. measure runs each of the three parsers on that array,
// resetting g_peak first, and reads peak and kept against the count taken just before the parse.
// Each parser lambda leaves its result on the heap and returns a closure that frees it, so kept
// can be read before release.
std::size_t g_live = 0;
std::size_t g_peak = 0;

// Counts the block's usable size plus one word for the allocator's header, so small blocks count
// nearer to their real cost. A request of 0 asks for 1 byte, since malloc(0) may return null.
void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  g_live += malloc_usable_size(p) + sizeof(std::size_t);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  // Subtracts exactly the usable-size-plus-word amount that counted_alloc added for this pointer,
  // so g_live returns to its earlier value once everything is freed.
  g_live -= malloc_usable_size(p) + sizeof(std::size_t);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The sized forms ignore the size and recount from malloc_usable_size, matching how the block was
// counted on allocation.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace tessaverdin;

struct Shape {
  const char* name;
  std::string item;  // one array element
};

// Appends items with commas while one more item and its comma still fit under `bytes`. For
// example, item "1" with 16 MiB gives about 8.4 million elements. reserve keeps the string from
// regrowing while it is built.
std::string array_of(const std::string& item, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + item.size() + 2);
  s.push_back('[');
  while (s.size() + item.size() + 1 < bytes) {
    if (s.size() > 1) s.push_back(',');
    s += item;
  }
  s.push_back(']');
  return s;
}

struct Figure {
  double peak = 0;  // multiples of the input
  double kept = 0;
  // Starts at 1e30 so the first run's time is always lower and replaces it.
  double seconds = 1e30;
};

// peak and kept are those of the last run, while seconds is the fastest run. kept is read before
// release, so it includes the heap object holding the result and its closure as well as the parsed
// value.
Figure measure(const std::string& text, int runs,
               const std::function<std::function<void()>(const std::string&)>& parse) {
  Figure f;
  for (int r = 0; r < runs; ++r) {
    std::size_t before = g_live;
    // Resetting the peak to the current count makes peak the most extra memory held during this
    // parse alone.
    g_peak = g_live;
    auto t0 = std::chrono::steady_clock::now();
    std::function<void()> release = parse(text);
    auto t1 = std::chrono::steady_clock::now();
    f.kept = static_cast<double>(g_live - before) / static_cast<double>(text.size());
    f.peak = static_cast<double>(g_peak - before) / static_cast<double>(text.size());
    f.seconds = std::min(f.seconds, std::chrono::duration<double>(t1 - t0).count());
    release();
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 16;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  const std::size_t bytes = mib << 20;
  const Shape shapes[] = {
      {"small numbers", "1"},
      {"six-digit numbers", "123456"},
      {"floats", "0.25"},
      {"empty strings", "\"\""},
      {"short strings", "\"ab\""},
      {"empty arrays", "[]"},
      {"empty objects", "{}"},
      {"event lines", R"({"t":"transcript","text":"the mitochondria is the powerhouse","timestamp_ms":1234567})"},
  };

  // Each result lives on the heap so it survives the timed call until measure calls the returned
  // closure.
  auto ours_json = [](const std::string& t) -> std::function<void()> {
    auto* v = new Json(parse_json(t));
    return [v] { delete v; };
  };
  auto ours_document = [](const std::string& t) -> std::function<void()> {
    auto* d = new JsonDocument(parse_json_document(t));
    return [d] { delete d; };
  };
  auto reference = [](const std::string& t) -> std::function<void()> {
    auto* v = new Json(Json::parse(t));
    return [v] { delete v; };
  };

  std::printf("input: one array line of %zu MiB per shape; memory as multiples of the input; best of %d\n\n", mib,
              runs);
  std::printf(
      "| shape | parse_json peak | kept | time | document peak | kept | time | nlohmann::parse peak | time |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& shape : shapes) {
    std::string text = array_of(shape.item, bytes);
    Figure a = measure(text, runs, ours_json);
    Figure b = measure(text, runs, ours_document);
    Figure c = measure(text, runs, reference);
    std::printf("| %s | %.1fx | %.1fx | %.0f ms | %.1fx | %.1fx | %.0f ms | %.1fx | %.0f ms |\n", shape.name, a.peak,
                a.kept, a.seconds * 1e3, b.peak, b.kept, b.seconds * 1e3, c.peak, c.seconds * 1e3);
    std::fflush(stdout);
  }
  return 0;
}
