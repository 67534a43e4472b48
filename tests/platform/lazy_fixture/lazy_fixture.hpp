// A small shared library that the platform tests link lazily (lazy_fixture.symbols), with
// functions of every kind of signature an entry must pass through untouched: arguments past the
// registers, floating point, variadic, structures returned in memory, C++ members, a returned
// std::string and a thrown exception.
#pragma once

#include <string>

extern "C" {
struct LazyFixtureQuad {
  long v[4];
};
long lazy_fixture_sum8(long a, long b, long c, long d, long e, long f, long g, long h);
double lazy_fixture_mix(double a, int b, double c, int d, double e, double f, double g, double h, double i, double j,
                        double k);
int lazy_fixture_format(char* out, unsigned long size, const char* format, ...);
LazyFixtureQuad lazy_fixture_quad(long first);
int lazy_fixture_race(int n);
int lazy_fixture_other(int n);
}

namespace tessaverdin::testing::lazy_fixture {

struct Tally {
  long base;
  long add(long x) const;
};
std::string label(int n);
[[noreturn]] void fail(const std::string& why);

}  // namespace tessaverdin::testing::lazy_fixture
