// The places of Linux where clients look for trusted roots: the system store, the Firefox
// profiles, and all of them together with the user's NSS database.
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/logger.h"
#include "base/strings.h"
#include "platform/paths.h"
#include "platform/root_trust.h"

namespace lumiqo::platform {

namespace fs = std::filesystem;

namespace {

bool runningAsRoot() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

std::optional<std::string> readWhole(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (!f) return std::nullopt;
  std::string text;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// The place as the install's text names it.
std::string placeName(const TrustPlace& place) {
  switch (place.kind) {
    case TrustPlace::Kind::nss: return "the NSS database";
    case TrustPlace::Kind::firefox: return "the Firefox profile " + place.name;
    case TrustPlace::Kind::system: return "the system store";
  }
  return "a trust store";
}

// The Firefox installations whose profiles.ini is looked for under the home, with what is added
// to their profiles' names.
struct FirefoxInstall {
  const char* folder;
  const char* suffix;
};
constexpr FirefoxInstall kFirefoxInstalls[] = {
    {".mozilla/firefox", ""},
    {"snap/firefox/common/.mozilla/firefox", " (Snap)"},
};

}  // namespace

// ---- the system store ----

SystemRootTrust::SystemRootTrust(Paths paths, std::optional<bool> elevated, std::shared_ptr<CommandRunner> runner)
    : paths_(std::move(paths)), elevated_(elevated.value_or(runningAsRoot())), runner_(std::move(runner)) {}

Command SystemRootTrust::installCommand(bool elevated, const fs::path& certificate, const Paths& paths) {
  std::vector<std::string> args{"-c", kInstallScript, "sh", certificate.string(), paths.anchor.string(), paths.update};
  if (elevated) return {"/bin/sh", std::move(args)};
  args.insert(args.begin(), "/bin/sh");
  return {"pkexec", std::move(args)};
}

asio::awaitable<TrustLookup> SystemRootTrust::check(RootCertificate certificate) {
  TrustLookup lookup;
  if (auto bundle = readWhole(paths_.bundle)) {
    for (const Bytes& der : NssRootTrust::parsePem(*bundle)) {
      if (der == certificate.der) {
        lookup.installed = true;
        break;
      }
    }
  }
  co_return lookup;
}

asio::awaitable<TrustInstall> SystemRootTrust::install(RootCertificate certificate) {
  TrustInstall result;
  auto runner = runner_ ? runner_ : commandRunner();
  Command command = installCommand(elevated_, certificate.file, paths_);
  try {
    auto r = co_await runner->run(std::move(command));
    result.code = r.exitCode;
    result.text = printedText(r);
    if (!elevated_ && r.exitCode == kNoPrompt) {
      result.text = "pkexec could not ask for the administrator's password (no authentication agent runs)";
    }
  } catch (const std::exception& e) {
    result.code = 1;
    result.text = elevated_ ? std::string("the system store cannot be written: ") + e.what()
                            : std::string("pkexec cannot be run (package policykit-1 or pkexec): ") + e.what();
  }
  co_return result;
}

// ---- every place ----

LinuxRootTrust::LinuxRootTrust(Options options, std::shared_ptr<CommandRunner> runner)
    : options_(std::move(options)), runner_(std::move(runner)) {}

std::vector<LinuxRootTrust::FirefoxProfile> LinuxRootTrust::firefoxProfiles(std::string_view ini,
                                                                            const fs::path& iniFolder) {
  std::vector<FirefoxProfile> out;
  struct Section {
    bool profile = false;
    std::string name, path;
    bool relative = true;
  };
  Section section;
  auto finish = [&] {
    if (section.profile && !section.path.empty()) {
      fs::path folder = section.relative ? iniFolder / section.path : fs::path(section.path);
      out.push_back({section.name.empty() ? section.path : section.name, folder});
    }
    section = Section{};
  };
  std::size_t pos = 0;
  while (pos <= ini.size()) {
    std::size_t end = ini.find('\n', pos);
    if (end == std::string_view::npos) end = ini.size();
    std::string_view line = trimView(ini.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      finish();
      section.profile = line.starts_with("[Profile");
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (key == "Name")
      section.name = value;
    else if (key == "Path")
      section.path = value;
    else if (key == "IsRelative")
      section.relative = value != "0";
  }
  finish();
  return out;
}

std::vector<LinuxRootTrust::Place> LinuxRootTrust::placesWithTrust() const {
  const fs::path home = options_.home.empty() ? userHome() : options_.home;
  std::vector<Place> places;
  auto nss = std::make_shared<NssRootTrust>(home, runner_);
  places.push_back({{TrustPlace::Kind::nss, {}, nss->folder(), false}, nss});
  for (const FirefoxInstall& install : kFirefoxInstalls) {
    fs::path iniFolder = home / install.folder;
    auto ini = readWhole(iniFolder / "profiles.ini");
    if (!ini) continue;
    for (const FirefoxProfile& profile : firefoxProfiles(*ini, iniFolder)) {
      std::error_code ec;
      // A profile listed but gone (removed by hand) has nothing to trust.
      if (!fs::is_directory(profile.folder, ec)) continue;
      auto trust = std::make_shared<NssRootTrust>(NssRootTrust::inFolder(profile.folder, runner_));
      places.push_back({{TrustPlace::Kind::firefox, profile.name + install.suffix, profile.folder, false}, trust});
    }
  }
  auto system = std::make_shared<SystemRootTrust>(options_.system, options_.elevated, runner_);
  places.push_back({{TrustPlace::Kind::system, {}, options_.system.bundle, false}, system});
  return places;
}

std::vector<TrustPlace> LinuxRootTrust::places() const {
  std::vector<TrustPlace> out;
  for (const Place& p : placesWithTrust()) out.push_back(p.place);
  return out;
}

asio::awaitable<TrustLookup> LinuxRootTrust::check(RootCertificate certificate) {
  TrustLookup lookup;
  for (Place& p : placesWithTrust()) {
    try {
      p.place.trusted = (co_await p.trust->check(certificate)).installed;
    } catch (const std::exception& e) {
      // One place that cannot be asked (certutil missing) does not hide the others.
      logWarn("{} could not be asked about the root certificate: {}", placeName(p.place), e.what());
    }
    if (p.place.trusted && p.place.kind != TrustPlace::Kind::firefox) lookup.installed = true;
    lookup.places.push_back(p.place);
  }
  co_return lookup;
}

asio::awaitable<TrustInstall> LinuxRootTrust::install(RootCertificate certificate) {
  TrustInstall result;
  result.code = 0;
  // placesWithTrust() gives the system store last: its password prompt comes after the rest is done.
  for (Place& p : placesWithTrust()) {
    bool trusted = false;
    try {
      trusted = (co_await p.trust->check(certificate)).installed;
    } catch (const std::exception&) {
      // Not known: installed all the same.
    }
    if (trusted) continue;
    PlaceInstall done;
    try {
      TrustInstall one = co_await p.trust->install(certificate);
      done.code = one.code;
      done.text = one.text;
    } catch (const std::exception& e) {
      done.code = 1;
      done.text = e.what();
    }
    done.cancelled = p.place.kind == TrustPlace::Kind::system && done.code == SystemRootTrust::kPromptDismissed;
    if (done.code == 0 || done.cancelled) {
      p.place.trusted = done.code == 0;
    } else {
      logWarn("the root certificate was not added to {}: {}", placeName(p.place), done.text);
      if (result.code == 0) result.code = done.code;
      if (!result.text.empty()) result.text += "\n";
      result.text +=
          placeName(p.place) + ": " + (done.text.empty() ? "exit code " + std::to_string(done.code) : done.text);
    }
    done.place = p.place;
    result.places.push_back(std::move(done));
  }
  co_return result;
}

}  // namespace lumiqo::platform
