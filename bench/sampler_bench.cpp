// Draw throughput against the generator's serial step chain, measured side by
// side in one run. Every sample waits on its own xorshift steps, so the chain
// time of the steps a sample consumes is the floor; the printed ratio says how
// close the draw comes to it. Then the Philox draw against the default
// stream's on one thread, and on two threads against one; two default
// streams on two threads against one after the other; and the Philox draw on
// one thread with each instruction set the CPU runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sampler/draw.h"
#include "sampler/generator.h"
#include "sampler/philox.h"

namespace {

constexpr int chain_steps = 1 << 22;
constexpr int samples_per_call = 1 << 18;
constexpr std::uint32_t start_state = 2463534242u;

struct Config {
  int d, M;
  double target;  // the ratio to the chain aimed at
};
const Config configs[] = {{1, 1, 1.15}, {2, 3, 1.25}, {3, 4, 1.3}, {8, 4, 1.45}};

std::string name_of(const char* what, const Config& config) {
  return std::string(what) + "/d" + std::to_string(config.d) + "/M" + std::to_string(config.M);
}

void step_chain(benchmark::State& state) {
  std::uint32_t s = start_state;
  for (auto _ : state) {
    for (int n = 0; n < chain_steps; ++n) s = sampler::next_state(s);
    benchmark::DoNotOptimize(s);
  }
  state.counters["items"] = chain_steps;
}

struct Problem {
  int d, M, N;
  std::vector<double> mu, sigma, p, samples, components, factor, z, y, sums;
  explicit Problem(Config config, int samples_per_draw = samples_per_call)
      : d(config.d), M(config.M), N(samples_per_draw), mu(d * M, 0.5), sigma(d * d * M, 0.0), p(M, 1.0 / M),
        samples(static_cast<std::size_t>(d) * N), components(N), factor(d * d * M), z(d), y(d), sums(M) {
    for (int m = 0; m < M; ++m)
      for (int r = 0; r < d; ++r)
        for (int s = r; s < d; ++s) sigma[d * d * m + r + d * s] = r == s ? 2.0 + m : 0.3;
  }
  sampler::draw_request request() {
    sampler::draw_request r = sampler::draw_request::packed(mu.data(), sigma.data(), p.data(), d, M, N, 1, 1);
    r.samples = samples.data();
    r.components = components.data();
    r.factor = factor.data();
    r.z = z.data();
    r.y = y.data();
    r.running_sums = sums.data();
    return r;
  }
  sampler::xorshift_generator generator;
  void draw() { sampler::mixdraw(request(), generator); }
  void draw_philox(int threads, std::uint64_t first_word) {
    sampler::mixdraw_philox(request(), {start_state, 0u}, 0, first_word, threads);
  }
};

// Steps consumed by one call, counted exactly by walking the state sequence
// from where the call started to where it ended.
double steps_per_sample(Problem& problem) {
  problem.generator.jsr = start_state;
  problem.draw();
  const std::uint32_t end = problem.generator.jsr;
  long steps = 0;
  for (std::uint32_t s = start_state; s != end; s = sampler::next_state(s)) ++steps;
  return static_cast<double>(steps) / samples_per_call;
}

void draw(benchmark::State& state, Config config) {
  sampler::randnini();
  Problem problem(config);
  problem.generator.jsr = start_state;
  for (auto _ : state) {
    problem.draw();
    benchmark::DoNotOptimize(problem.samples.data());
  }
  state.counters["items"] = samples_per_call;
  state.counters["steps_per_sample"] = steps_per_sample(problem);
}

// The default stream and Philox on 1 or 2 threads, at a size where threads pay.
constexpr int large_draw = 2000000;
const Config philox_configs[] = {{2, 3, 1.0}, {8, 4, 1.0}};
constexpr double two_thread_target = 1.7;

void large_default_draw(benchmark::State& state, Config config) {
  sampler::randnini();
  Problem problem(config, large_draw);
  problem.generator.jsr = start_state;
  for (auto _ : state) {
    problem.draw();
    benchmark::DoNotOptimize(problem.samples.data());
  }
  state.counters["items"] = large_draw;
}

// Two default streams, each drawing its own problem on a thread of its own;
// per sample against one stream's draw, the wall time against the two draws
// one after the other.
void two_default_streams(benchmark::State& state, Config config) {
  sampler::randnini();
  Problem first(config, large_draw), second(config, large_draw);
  first.generator.jsr = start_state;
  second.generator.jsr = start_state + 1;
  for (auto _ : state) {
    std::thread beside([&] { second.draw(); });
    first.draw();
    beside.join();
    benchmark::DoNotOptimize(first.samples.data());
    benchmark::DoNotOptimize(second.samples.data());
  }
  state.counters["items"] = 2 * large_draw;
}
constexpr double two_streams_target = 0.6;

struct instruction_set {
  sampler::philox_instruction_set set;
  const char* name;
};
const instruction_set instruction_sets[] = {{sampler::philox_instruction_set::portable, "portable"},
                                            {sampler::philox_instruction_set::sse2, "sse2"},
                                            {sampler::philox_instruction_set::avx2, "avx2"},
                                            {sampler::philox_instruction_set::avx512, "avx512"}};

// The Philox draw with the instruction set `set` in use, then the one that was.
void large_philox_draw(benchmark::State& state, Config config, int threads, sampler::philox_instruction_set set) {
  const sampler::philox_instruction_set in_use = sampler::philox_instruction_set_in_use();
  sampler::use_philox_instruction_set(set);
  sampler::randnini();
  Problem problem(config, large_draw);
  std::uint64_t word = 0;
  for (auto _ : state) {
    problem.draw_philox(threads, word);
    word += static_cast<std::uint64_t>(large_draw) * (1 + config.d);
    benchmark::DoNotOptimize(problem.samples.data());
  }
  state.counters["items"] = large_draw;
  sampler::use_philox_instruction_set(in_use);
}

std::string name_of(const char* what, const Config& config, const instruction_set& set) {
  return name_of(what, config) + "/" + set.name;
}

// Keeps the median of each benchmark's repetitions: ns per item.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns_per_item;
  std::map<std::string, double> steps;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      ns_per_item[name] = seconds * 1e9 / run.counters.at("items").value;
      if (run.counters.count("steps_per_sample")) steps[name] = run.counters.at("steps_per_sample").value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const Config& config : configs) {
    // The chain is measured right next to each draw, so both see the same
    // machine load.
    benchmark::RegisterBenchmark(name_of("chain", config).c_str(), step_chain)
        ->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2);
    benchmark::RegisterBenchmark(name_of("draw", config).c_str(), draw, config)
        ->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2);
  }
  for (const Config& config : philox_configs) {
    benchmark::RegisterBenchmark(name_of("default", config).c_str(), large_default_draw, config)
        ->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2)->UseRealTime();
    benchmark::RegisterBenchmark(name_of("default2", config).c_str(), two_default_streams, config)
        ->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2)->UseRealTime();
    const sampler::philox_instruction_set widest = sampler::philox_instruction_set_in_use();
    for (int threads : {1, 2})
      benchmark::RegisterBenchmark(name_of(threads == 1 ? "philox1" : "philox2", config).c_str(), large_philox_draw,
                                   config, threads, widest)
          ->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2)->UseRealTime();
    for (const instruction_set& set : instruction_sets)
      if (set.set != widest && sampler::philox_runs_on_this_cpu(set.set))
        benchmark::RegisterBenchmark(name_of("philox1", config, set).c_str(), large_philox_draw, config, 1, set.set)
            ->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2)->UseRealTime();
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("\n%-8s %12s %14s %14s %16s %8s\n", "(d, M)", "ns/sample", "samples/s", "steps/sample",
              "ratio to chain", "target");
  for (const Config& config : configs) {
    const double sample_ns = collector.ns_per_item[name_of("draw", config)];
    const double step_ns = collector.ns_per_item[name_of("chain", config)];
    const double steps = collector.steps[name_of("draw", config)];
    std::printf("(%d, %d)   %12.2f %14.3g %14.3f %16.2f %8.2f\n", config.d, config.M, sample_ns, 1e9 / sample_ns,
                steps, sample_ns / (step_ns * steps), config.target);
  }

  std::printf("\nN = %d %16s %16s %12s %8s %16s %12s %8s\n", large_draw, "default ns/sample", "philox ns/sample",
              "philox/def", "at most", "2 threads ns", "1 / 2 thr", "at least");
  for (const Config& config : philox_configs) {
    const double base = collector.ns_per_item[name_of("default", config)];
    const double one = collector.ns_per_item[name_of("philox1", config)];
    const double two = collector.ns_per_item[name_of("philox2", config)];
    std::printf("(%d, %d)       %16.2f %16.2f %12.2f %8.2f %16.2f %12.2f %8.2f\n", config.d, config.M, base, one,
                one / base, config.target, two, one / two, two_thread_target);
  }

  std::printf("\nTwo default streams on two threads, wall time against one after the other\n%-8s %12s %8s\n",
              "(d, M)", "ratio", "at most");
  for (const Config& config : philox_configs)
    std::printf("(%d, %d)   %12.2f %8.2f\n", config.d, config.M,
                collector.ns_per_item[name_of("default2", config)] / collector.ns_per_item[name_of("default", config)],
                two_streams_target);

  // The rows above use the widest set; the others, where the CPU runs them
  // (and the benchmark filter let them run), measured in the same run.
  std::printf("\nOne thread, philox / default by instruction set (* the one in use)\n%-8s", "(d, M)");
  for (const instruction_set& set : instruction_sets) std::printf(" %10s", set.name);
  std::printf("\n");
  for (const Config& config : philox_configs) {
    const double base = collector.ns_per_item[name_of("default", config)];
    std::printf("(%d, %d)  ", config.d, config.M);
    for (const instruction_set& set : instruction_sets) {
      const bool in_use = set.set == sampler::philox_instruction_set_in_use();
      const auto found = collector.ns_per_item.find(in_use ? name_of("philox1", config) : name_of("philox1", config, set));
      if (found == collector.ns_per_item.end())
        std::printf(" %10s", "-");
      else
        std::printf(" %9.2f%s", found->second / base, in_use ? "*" : " ");
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
}
