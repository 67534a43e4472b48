// The library behind lazy_fixture.hpp.
#include "lazy_fixture.hpp"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

extern "C" {
// Each argument is weighted by its own power of ten, so arguments 1 to 8 give 87654321 only if
// every one, including g and h past the six integer registers, arrived in its place.
long lazy_fixture_sum8(long a, long b, long c, long d, long e, long f, long g, long h) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * g + 10000000 * h;
}
// Eleven parameters, nine of them double, so some doubles go past the eight vector registers.
double lazy_fixture_mix(double a, int b, double c, int d, double e, double f, double g, double h, double i, double j,
                        double k) {
  return a + b * c - d + e * 2 + f * 3 + g * 4 + h * 5 + i * 6 + j * 7 + k * 8;
}
// Returns vsnprintf's count of characters the full text needs, which may exceed size when the
// output was cut short.
int lazy_fixture_format(char* out, unsigned long size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(out, size, format, ap);
  va_end(ap);
  return n;
}
LazyFixtureQuad lazy_fixture_quad(long first) { return {{first, first + 1, first + 2, first + 3}}; }
int lazy_fixture_race(int n) { return 3 * n + 1; }
int lazy_fixture_other(int n) { return n; }
}

namespace tessaverdin::testing::lazy_fixture {

long Tally::add(long x) const { return base + x; }
// The text is longer than the short-string buffer, so the returned string owns heap memory.
std::string label(int n) { return "label " + std::to_string(n) + " of a text longer than the short-string buffer"; }
void fail(const std::string& why) { throw std::runtime_error(why); }

}  // namespace tessaverdin::testing::lazy_fixture
