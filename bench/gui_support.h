/*
 * Supplies main() for a window benchmark as a macro, expanded once per program in place of the
 * benchmark library's own, because widgets can only be built while a QApplication exists.
 */
#pragma once

// A QApplication for the window benchmarks (offscreen unless a platform is set).
#include <QApplication>
#include <benchmark/benchmark.h>

#include "gui/dual_campaign_gui.h"

// The platform is set first because QApplication reads it when constructed. QApplication also
// takes its own options out of argv, so the benchmark library rejects only what neither knows.
#define CAMPAIGN_DESK_GUI_BENCHMARK_MAIN()                                                  \
  int main(int argc, char** argv) {                                                         \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QApplication application(argc, argv);                                                   \
    campaign_desk::gui::apply_application_look();                                           \
    benchmark::Initialize(&argc, argv);                                                     \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                       \
    benchmark::RunSpecifiedBenchmarks();                                                    \
    benchmark::Shutdown();                                                                  \
    return 0;                                                                               \
  }
