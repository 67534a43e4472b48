// Libraries linked lazily (platform/lazy_library.hpp), against a library of the tests' own that
// this binary never links (tests.cmake): nothing is loaded before the first call; every kind of
// call passes through the entries untouched; a library that cannot be loaded, or that lacks a
// function, is an error at every call and binds nothing; threads racing to the first call all get
// their answers.
#include <barrier>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "lazy_fixture.hpp"
#include "platform/lazy_library.hpp"

using tessaverdin::Error;
using tessaverdin::platform::LazyLibrary;
using tessaverdin::platform::library_loaded;
using tessaverdin::platform::load_library;
namespace fixture = tessaverdin::testing::lazy_fixture;

extern "C" {
extern LazyLibrary tv_lazy_fixture_sum8, tv_lazy_fixture_mix, tv_lazy_fixture_format, tv_lazy_fixture_quad,
    tv_lazy_fixture_member, tv_lazy_fixture_label, tv_lazy_fixture_fail, tv_lazy_fixture_race, tv_lazy_fixture_partial,
    tv_lazy_missing;
// Entries of functions their libraries lack (tests.cmake).
int lazy_fixture_absent(int n);
int lazy_missing_function(int n);
}

namespace {

bool fixture_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libtv_lazy_fixture.so") != std::string::npos) return true;
  }
  return false;
}

std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("not an Error: ") + e.what();
  }
  return "no error";
}

TEST(LazyLibrary, EveryKindOfCallPassesThroughItsBindingAndItsEntryUntouched) {
  // Each case is the first call of a library of its own (so it goes through the binding, which
  // must keep every argument register), then a second call straight to the function.
  struct Case {
    const char* what;
    LazyLibrary* lib;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"integer arguments past the six registers, on the stack", &tv_lazy_fixture_sum8,
       [] { EXPECT_EQ(lazy_fixture_sum8(1, 2, 3, 4, 5, 6, 7, 8), 87654321); }},
      {"floating point and integers mixed, past the eight vector registers", &tv_lazy_fixture_mix,
       [] {
         EXPECT_DOUBLE_EQ(lazy_fixture_mix(0.5, 2, 1.25, 3, 1, 1, 1, 1, 1, 1, 1),
                          0.5 + 2.5 - 3 + 2 + 3 + 4 + 5 + 6 + 7 + 8);
       }},
      {"a variadic call, whose vector-register count travels in %al", &tv_lazy_fixture_format,
       [] {
         char text[64];
         EXPECT_EQ(lazy_fixture_format(text, sizeof text, "%d %.2f %s %.1f", 7, 3.25, "x", -0.5), 13);
         EXPECT_STREQ(text, "7 3.25 x -0.5");
       }},
      {"a structure returned in memory the caller provides", &tv_lazy_fixture_quad,
       [] {
         LazyFixtureQuad q = lazy_fixture_quad(40);
         EXPECT_EQ(q.v[0], 40);
         EXPECT_EQ(q.v[3], 43);
       }},
      {"a C++ member function", &tv_lazy_fixture_member, [] { EXPECT_EQ((fixture::Tally{5}.add(37)), 42); }},
      {"a returned std::string", &tv_lazy_fixture_label,
       [] { EXPECT_EQ(fixture::label(12), "label 12 of a text longer than the short-string buffer"); }},
      {"an exception thrown through the entry", &tv_lazy_fixture_fail,
       [] {
         try {
           fixture::fail("the reason");
           ADD_FAILURE() << "fail() returned";
         } catch (const std::runtime_error& e) {
           EXPECT_STREQ(e.what(), "the reason");
         }
       }},
  };
  // Before the first call the library is not in the process at all.
  EXPECT_FALSE(fixture_mapped());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(library_loaded(*c.lib));
    c.call();
    EXPECT_TRUE(library_loaded(*c.lib));
    c.call();
  }
  EXPECT_TRUE(fixture_mapped());
}

TEST(LazyLibrary, ALibraryThatCannotBeLoadedIsAnErrorAtEveryCall) {
  const std::string expected =
      "the missing test library could not be loaded: libtv-no-such-library.so.1: cannot open shared object file";
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(error_of([] { (void)lazy_missing_function(1); }).rfind(expected, 0), 0u) << attempt;
    EXPECT_EQ(error_of([] { load_library(tv_lazy_missing); }).rfind(expected, 0), 0u) << attempt;
  }
  EXPECT_FALSE(library_loaded(tv_lazy_missing));
}

TEST(LazyLibrary, AFunctionTheLibraryLacksLeavesEveryFunctionOfItUnbound) {
  // lazy_fixture_other exists, but is not called through a library that failed to load.
  const std::string expected = "the test library (partial) could not be loaded: ";
  for (auto call : {+[] { (void)lazy_fixture_other(1); }, +[] { (void)lazy_fixture_absent(1); }}) {
    std::string error = error_of(call);
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
    EXPECT_NE(error.find("has no function lazy_fixture_absent"), std::string::npos) << error;
  }
  EXPECT_FALSE(library_loaded(tv_lazy_fixture_partial));
}

TEST(LazyLibrary, ThreadsRacingToTheFirstCallAllGetTheirAnswers) {
  ASSERT_FALSE(library_loaded(tv_lazy_fixture_race));
  constexpr int kThreads = 16;
  std::barrier start(kThreads);
  std::vector<int> got(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = lazy_fixture_race(i);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], 3 * i + 1) << i;
  EXPECT_TRUE(library_loaded(tv_lazy_fixture_race));
}

}  // namespace
