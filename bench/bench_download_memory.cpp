// The memory a large download takes: one file (1.5 GiB by default) from a loopback origin that
// sends as fast as it can, saved by the desktop program's downloader and, side by side in the
// same run from the same origin, by curl. Reported for each: the resident peak while the file
// came in (for the downloader, how far this process's peak rose above what it held before, and
// the peak itself; for curl, its whole process) and the throughput. The origin answers from one
// 1 MiB buffer, so its share of this process stays flat.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QThread>

#include "support/resident_memory.h"
#include "support/streaming_origin.h"
#include "ui/core/download_manager.h"

using namespace lumiqo::ui;
namespace fs = std::filesystem;

namespace {

fs::path workFolder() { return fs::temp_directory_path() / ("lumiqo-bench-download-" + std::to_string(::getpid())); }

void BM_DownloadLumiqo(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  const fs::path folder = workFolder();
  for (auto _ : state) {
    StreamingOrigin origin(size);
    DownloadManager manager;
    DownloadTask task;
    task.taskId = QStringLiteral("large");
    task.url = QString::fromStdString(origin.url("/large.mp4"));
    task.directory = folder;
    task.filename = QStringLiteral("large.mp4");
    QCoreApplication::processEvents();
    resident_memory::resetPeak();
    const long before = resident_memory::nowKiB();
    QElapsedTimer clock;
    clock.start();
    QFuture<DownloadOutcome> future = manager.download(task, {});
    while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const long peak = resident_memory::peakKiB();
    const DownloadOutcome outcome = future.result();
    if (outcome.status != TaskStatus::complete) state.SkipWithError(outcome.error.toStdString().c_str());
    state.SetIterationTime(seconds);
    state.counters["peakGrowthMiB"] = (peak - before) / 1024.0;
    state.counters["peakMiB"] = peak / 1024.0;
    state.counters["MiBps"] = (size >> 20) / seconds;
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

void BM_DownloadCurl(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  const fs::path folder = workFolder();
  fs::create_directories(folder);
  const std::string target = (folder / "large.mp4").string();
  for (auto _ : state) {
    StreamingOrigin origin(size);
    const std::string url = origin.url("/large.mp4");
    QElapsedTimer clock;
    clock.start();
    const pid_t child = ::fork();
    if (child == 0) {
      ::execlp("curl", "curl", "-s", "-o", target.c_str(), url.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed (is it installed?)");
    state.SetIterationTime(seconds);
    state.counters["peakMiB"] = usage.ru_maxrss / 1024.0;
    state.counters["MiBps"] = (size >> 20) / seconds;
    std::error_code ec;
    fs::remove(target, ec);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

// The argument is the file's size in MiB.
BENCHMARK(BM_DownloadLumiqo)->Arg(1536)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DownloadCurl)->Arg(1536)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
