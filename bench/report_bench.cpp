// What the report costs: building the 17 x 71 table from an image, and writing it as a spreadsheet.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/report/report_export.h"
#include "core/report/report_table.h"

namespace {

using namespace zorvan;

// Times BuildReportTable alone. The factory-default image is built once, outside the timed loop.
// DoNotOptimize keeps the returned table from being thrown away, so the build cannot be dropped as
// dead code.
void BM_BuildReportTable(benchmark::State& state) {
  ParameterImage image;
  SetFactoryDefaults(image);
  for (auto _ : state) benchmark::DoNotOptimize(BuildReportTable(image, LockFlags{}, UiLanguage::kEnglish));
}
BENCHMARK(BM_BuildReportTable)->Unit(benchmark::kMicrosecond);

void BM_ExportReportXlsx(benchmark::State& state) {
  ParameterImage image;
  SetFactoryDefaults(image);
  // The table is built once in Chinese before the loop, so each iteration times only the
  // spreadsheet write.
  const ReportTable table = BuildReportTable(image, LockFlags{}, UiLanguage::kChinese);
  const auto dir = std::filesystem::temp_directory_path() / ("zorvan_report_bench_" + std::to_string(::getpid()));
  const std::string path = (dir / "r.xlsx").string();
  // Every iteration overwrites the same file in a directory named after this process's pid. A
  // failed export ends the benchmark with the outcome's reason.
  for (auto _ : state) {
    const ExportOutcome o = ExportReportXlsx(table, path);
    if (!o.done) state.SkipWithError(o.reason.c_str());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ExportReportXlsx)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
