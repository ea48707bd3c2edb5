// The body viewer with big and odd captured bodies, offscreen, each view side by side in one run:
// a 3 MB line without a blank (a minified bundle, a base64 blob), a 5 MB JSON list, arrays nested
// 10,000 deep, and JSON lists of 20 MB and of 64 MB (the most the viewer takes by default). For
// every body and view the figures are the time from the view's choice until it is in place (made,
// formatted and laid out), the longest time the UI loop stood still meanwhile (a 5 ms timer
// measures it), and the resident memory the view added.
//
//   build/bin/bench_capture_bodies [--benchmark_filter=JSON]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "bench/resident_memory.h"
#include "network/http/http_message.h"
#include "tests/support/sample_bodies.h"
#include "ui/core/seams.h"
#include "ui/tools/http_body_widget.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::tools;

namespace {

class NoClipboard : public Clipboard {
 public:
  QString text() override { return {}; }
  void setText(const QString&) override {}
};

using sample_bodies::bigJson;
using sample_bodies::deepArrays;
using sample_bodies::oneLongLine;

struct Body {
  const char* name;
  const char* contentType;
  std::string (*make)();
};

const Body kBodies[] = {
    {"3 MB line", "text/plain", [] { return oneLongLine(3 << 20); }},
    {"5 MB JSON", "application/json", [] { return bigJson(5 << 20); }},
    {"10,000-deep JSON", "application/json", [] { return deepArrays(10000); }},
    {"20 MB JSON", "application/json", [] { return bigJson(20 << 20); }},
    // Just under the viewer's default limit, so that it is shown whole.
    {"64 MB JSON", "application/json", [] { return bigJson((64 << 20) - 256); }},
};

std::shared_ptr<HttpResponse> responseOf(const Body& body) {
  static std::map<const Body*, std::shared_ptr<HttpResponse>> made;
  auto& response = made[&body];
  if (!response) {
    response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
    response->headers.add("Content-Type", body.contentType);
    response->body = toBytes(body.make());
  }
  return response;
}

// One view of one body: args are the body's index and the view.
void BM_BodyView(benchmark::State& state) {
  const Body& body = kBodies[state.range(0)];
  const auto view = static_cast<ViewType>(state.range(1));
  auto response = responseOf(body);
  NoClipboard clipboard;
  double shownMs = 0;
  double stallMs = 0;
  long addedKiB = 0;
  int runs = 0;
  for (auto _ : state) {
    QWidget window;
    window.resize(1000, 700);
    window.show();
    QApplication::processEvents();
    const long before = residentKiB();

    QElapsedTimer clock;
    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    sinceTick.start();
    probe.start();
    clock.start();
    auto* shown = new HttpBodyView(response, view, clipboard, &window);
    shown->resize(window.size());
    shown->show();
    if (!shown->ready()) {
      QEventLoop wait;
      QObject::connect(shown, &HttpBodyView::shown, &wait, &QEventLoop::quit);
      QTimer::singleShot(std::chrono::minutes(2), &wait, &QEventLoop::quit);
      wait.exec();
    }
    QApplication::processEvents();
    shownMs += static_cast<double>(clock.elapsed());
    stallMs = std::max(stallMs, static_cast<double>(std::max(longest, sinceTick.elapsed())));
    addedKiB = std::max(addedKiB, residentKiB() - before);
    ++runs;
    delete shown;
  }
  state.counters["shown_ms"] = shownMs / std::max(1, runs);
  state.counters["longest_stall_ms"] = stallMs;
  state.counters["added_MiB"] = static_cast<double>(addedKiB) / 1024.0;
  state.counters["body_MiB"] = static_cast<double>(response->body->size()) / (1 << 20);
  state.SetLabel(std::string(body.name) + " / " + viewTypeName(view));
}

void views(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(std::size(kBodies)); ++i) {
    const bool json = std::string(kBodies[i].contentType) == "application/json";
    for (ViewType view : {ViewType::text, ViewType::hex, ViewType::jsonText, ViewType::json}) {
      if (!json && (view == ViewType::jsonText || view == ViewType::json)) continue;
      b->Args({i, static_cast<long>(view)});
    }
  }
}

BENCHMARK(BM_BodyView)->Apply(views)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
