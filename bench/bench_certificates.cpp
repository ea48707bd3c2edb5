// Cost of a TLS server context for a host: the first request to a host (one leaf signature with
// the root key plus a new context) against a cached lookup.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <string>

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "network/services/certificate_manager.h"
#include "network/util/file_util.h"

using namespace lumiqo;

namespace {

struct Authority {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("lumiqo-bench-" + std::to_string(::getpid()));
  asio::io_context io;
  CertificateManager manager{folder};

  Authority() { run(manager.initCAConfig()); }
  ~Authority() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    io.restart();
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return f.get();
  }
};

Authority& authority() {
  static Authority a;
  return a;
}

// Drives the whole benchmark loop inside one coroutine on the loop.
template <typename Body>
void onLoop(benchmark::State& state, Body body) {
  auto& a = authority();
  a.run([&]() -> asio::awaitable<void> {
    for (auto _ : state) co_await body(a.manager);
  }());
}

void NewHost(benchmark::State& state) {
  static int counter = 0;
  onLoop(state, [](CertificateManager& m) -> asio::awaitable<void> {
    auto ctx = co_await m.getCertificateContext("host-" + std::to_string(counter++) + ".example");
    benchmark::DoNotOptimize(ctx);
  });
}

void CachedHost(benchmark::State& state) {
  onLoop(state, [](CertificateManager& m) -> asio::awaitable<void> {
    auto ctx = co_await m.getCertificateContext("cached.example");
    benchmark::DoNotOptimize(ctx);
  });
}

// The leaf certificate alone, without its TLS context.
void LeafCertificateOnly(benchmark::State& state) {
  auto& a = authority();
  auto caPem = std::filesystem::path(a.manager.certificatePath());
  auto ca = X509Utils::x509CertificateFromPem(*files::readText(caPem));
  auto key = CryptoUtils::rsaPrivateKeyFromPem(*files::readText(a.manager.privateKeyPath()));
  RsaKeyPair leafKey = CryptoUtils::generateRSAKeyPair();
  for (auto _ : state) {
    benchmark::DoNotOptimize(CertificateManager::generate(ca, leafKey.publicKey, key, "leaf.example"));
  }
}

}  // namespace

BENCHMARK(NewHost)->Unit(benchmark::kMicrosecond);
BENCHMARK(LeafCertificateOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(CachedHost)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
