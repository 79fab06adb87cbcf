// The cost of one pointer injection through XTest, on an Xvfb of its own.
//   BM_XTest*: one mouse_event call (the request and its flush), back to back;
//     over many calls the rate is bounded by the server taking them in.
//   BM_XTestAbsoluteMoveSeen: one absolute move until another client of the
//     server sees the pointer there (XQueryPointer round trips).
#include <benchmark/benchmark.h>

#include "platform/input/xtest/XTestInjector.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>

namespace {

const XvfbServer& server()
{
    static const XvfbServer xvfb(1920, 1080);
    return xvfb;
}

void BM_XTestAbsoluteMove(benchmark::State& state)
{
    XTestInjector injector(server().display());
    int32_t v = 0;
    for (auto _ : state) {
        injector.mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, v, 65535 - v);
        v = (v + 4099) & 0xFFFF;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XTestAbsoluteMove);

void BM_XTestRelativeMove(benchmark::State& state)
{
    XTestInjector injector(server().display());
    int32_t step = 3;
    for (auto _ : state) {
        injector.mouse_event(MOUSEEVENTF_MOVE, step, -step);
        step = -step;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XTestRelativeMove);

void BM_XTestButton(benchmark::State& state)
{
    XTestInjector injector(server().display());
    bool down = true;
    for (auto _ : state) {
        injector.mouse_event(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP, 0, 0);
        down = !down;
    }
    if (!down)
        injector.mouse_event(MOUSEEVENTF_LEFTUP, 0, 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XTestButton);

void BM_XTestAbsoluteMoveSeen(benchmark::State& state)
{
    XTestInjector injector(server().display());
    Display* watcher = XOpenDisplay(server().display().c_str());
    const Window root = DefaultRootWindow(watcher);
    bool left = true;
    int64_t queries = 0;
    for (auto _ : state) {
        injector.mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, left ? 0 : 65535, 32768);
        const int expected = left ? 0 : 1919;
        int x = -1;
        while (x != expected) {
            Window r, c;
            int y, wx, wy;
            unsigned int mask;
            XQueryPointer(watcher, root, &r, &c, &x, &y, &wx, &wy, &mask);
            ++queries;
        }
        left = !left;
    }
    XCloseDisplay(watcher);
    state.SetItemsProcessed(state.iterations());
    state.counters["queries/move"] = static_cast<double>(queries) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_XTestAbsoluteMoveSeen);

} // namespace

BENCHMARK_MAIN();
