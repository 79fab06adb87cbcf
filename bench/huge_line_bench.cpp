// Where the time goes when a settings line of 1 MB does not convert: the
// conversion and its error message, and the layout of the error box that shows
// the message, once with the whole line quoted (as it was) and once with the
// quoted beginning that the message now holds. Offscreen platform, no display.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <string>

#include "platform/text/IntegerText.h"

namespace {

const std::string HugeLine(1 << 20, '7');

std::string conversionMessage(const std::string& line)
{
    try {
        StrToInt(line);
    } catch (const EConvertError& e) {
        return e.what();
    }
    return {};
}

void BM_ConvertHugeLine(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(conversionMessage(HugeLine));
}
BENCHMARK(BM_ConvertHugeLine)->Unit(benchmark::kMicrosecond);

// The error box as QtDialogs lays it out before it is shown.
void layOutBox(const std::string& message)
{
    QMessageBox box(QMessageBox::Critical, "Nalvero", QString::fromStdString(message), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.adjustSize();
    benchmark::DoNotOptimize(box.width());
}

void BM_ErrorBoxQuotingTheLine(benchmark::State& state)
{
    std::string message = "'";
    message.append(HugeLine, 0, static_cast<size_t>(state.range(0)));
    message += "' is not a valid integer value.";
    for (auto _ : state)
        layOutBox(message);
    state.SetLabel(std::to_string(state.range(0)) + " characters quoted");
}
BENCHMARK(BM_ErrorBoxQuotingTheLine)->Arg(1 << 20)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ErrorBoxAsItIsNow(benchmark::State& state)
{
    std::string message = conversionMessage(HugeLine);
    message += '.';
    for (auto _ : state)
        layOutBox(message);
}
BENCHMARK(BM_ErrorBoxAsItIsNow)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
