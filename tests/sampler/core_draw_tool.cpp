// Runs the core draw from a given generator state, for the Octave tests to
// compare the module against bit for bit.
// Usage: core_draw_tool STATE d M N c e INPUT OUTPUT
//   INPUT holds mu (d*M*c), sigma (d*d*M*c) and p (M*c) as raw doubles;
//   OUTPUT receives samples (d*N*c*e) then components (N*c*e); the state the
//   draw ends in is printed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "sampler/generator.h"
#include "tests/sampler/core_draw.h"

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: %s STATE d M N c e INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  const auto state = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const int d = std::atoi(argv[2]), M = std::atoi(argv[3]), N = std::atoi(argv[4]), c = std::atoi(argv[5]),
            e = std::atoi(argv[6]);
  std::vector<double> mu(d * M * c), sigma(d * d * M * c), p(M * c);
  std::ifstream input(argv[7], std::ios::binary);
  for (auto* v : {&mu, &sigma, &p}) input.read(reinterpret_cast<char*>(v->data()), v->size() * sizeof(double));
  if (!input) {
    std::fprintf(stderr, "cannot read %s\n", argv[7]);
    return 1;
  }

  std::uint32_t end_state;
  const auto [samples, components] = core_draw(state, mu, sigma, p, d, M, N, c, e, &end_state);

  std::ofstream output(argv[8], std::ios::binary);
  for (const auto* v : {&samples, &components}) output.write(reinterpret_cast<const char*>(v->data()), v->size() * sizeof(double));
  std::printf("%u\n", static_cast<unsigned>(end_state));
  return output ? 0 : 1;
}
