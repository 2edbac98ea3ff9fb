// Time each command spends above the link's mandated sleeps. The link sleeps through a
// zero-time Sleep that only adds up what it was asked to sleep, so the measured time is the
// work of Bipanel itself (and of the emulated monitor), and the ratio to the mandated sleep
// is what a real run adds on top of its schedule.
#include <benchmark/benchmark.h>

#include <sstream>

#include "cli/run_command.h"
#include "emulator/emulated_display_bus.h"

namespace bipanel {
namespace {

void runCommandBench(benchmark::State& state, std::vector<std::string> args) {
    std::chrono::microseconds mandated{0};
    std::chrono::microseconds clock{0};
    Sleep sleep = [&](std::chrono::microseconds duration) {
        mandated += duration;
        clock += duration;
    };
    std::chrono::duration<double> work{0};
    for (auto _ : state) {
        auto m34wq = std::make_shared<emulator::M34WQ>([&] { return clock; });
        emulator::EmulatedDisplayBus bus(m34wq);
        std::ostringstream out;
        std::ostringstream err;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runCommand(args, bus, sleep, out, err));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        work += took;
        state.SetIterationTime(took.count());
    }
    const double runs = static_cast<double>(state.iterations());
    const double mandatedPerRun = std::chrono::duration<double>(mandated).count() / runs;
    state.counters["mandated_s"] = mandatedPerRun;
    state.counters["above_sleeps_pct"] =
        mandatedPerRun > 0 ? 100.0 * work.count() / runs / mandatedPerRun : 0.0;
}

BENCHMARK_CAPTURE(runCommandBench, status, std::vector<std::string>{"status"})->UseManualTime();
BENCHMARK_CAPTURE(runCommandBench, on, std::vector<std::string>{"on"})->UseManualTime();
BENCHMARK_CAPTURE(runCommandBench, off, std::vector<std::string>{"off"})->UseManualTime();
BENCHMARK_CAPTURE(runCommandBench, toggle, std::vector<std::string>{"toggle"})->UseManualTime();
BENCHMARK_CAPTURE(runCommandBench, source, std::vector<std::string>{"source", "dp"})
    ->UseManualTime();
BENCHMARK_CAPTURE(runCommandBench, set, std::vector<std::string>{"set", "brightness", "30"})
    ->UseManualTime();
BENCHMARK_CAPTURE(runCommandBench, set_osd_time, std::vector<std::string>{"set", "osd-time", "2"})
    ->UseManualTime();
BENCHMARK_CAPTURE(runCommandBench, usage, std::vector<std::string>{"help"})->UseManualTime();

}  // namespace
}  // namespace bipanel

BENCHMARK_MAIN();
