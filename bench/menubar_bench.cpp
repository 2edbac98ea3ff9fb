// How long the status menu takes to rebuild before it opens, for a present, idle monitor with
// every value known: the whole menu, as menuNeedsUpdate makes it, and that plus the layout the
// menu computes before it is shown.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMenu>
#include <cstdlib>

#include "catalogue/settings.h"
#include "menubar/app_delegate.h"

namespace bipanel {
namespace {

// A display side with no displays; the menu never reaches it.
class NoDisplays : public DisplayBus {
  public:
    std::vector<Candidate> candidates() override { return {}; }
    std::unique_ptr<DisplayChannel> open(const Candidate&) override { return nullptr; }
};

// A controller showing PBP on and a value for every setting.
struct PresentIdle {
    NoDisplays bus;
    AppDelegate delegate{bus, [](std::chrono::microseconds) {}, {}};
    PresentIdle() {
        delegate.pbpMode = 2;
        for (const Setting& row : settings) {
            delegate.values[row.id] = row.options.empty() ? row.max / 2 : 1;
        }
        delegate.menuNeedsUpdate();  // the first build also makes the shared slider style
    }
};

void menuRebuild(benchmark::State& state) {
    PresentIdle present;
    for (auto _ : state) {
        present.delegate.menuNeedsUpdate();
    }
    state.counters["items"] = static_cast<double>(present.delegate.menu->actions().size());
}
BENCHMARK(menuRebuild)->Unit(benchmark::kMicrosecond);

void menuRebuildAndLayout(benchmark::State& state) {
    PresentIdle present;
    for (auto _ : state) {
        present.delegate.menuNeedsUpdate();
        benchmark::DoNotOptimize(present.delegate.menu->sizeHint());
    }
}
BENCHMARK(menuRebuildAndLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bipanel

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // no display needed
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
