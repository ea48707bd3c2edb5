// The process's objects the main window's screens reach, owned by the app's Session and handed
// down by reference.
#pragma once

#include "ui/shell/player/player_services.h"

namespace lumiqo::ui::windows {
class WindowBus;
}  // namespace lumiqo::ui::windows

namespace lumiqo::ui::widgets {
class FileDialogs;
class SystemTray;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {

class AppConfiguration;
class CaptureBudget;
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

class ShutdownCoordinator;

struct ShellContext {
  ShutdownCoordinator& exit;      // the one exit routine
  widgets::SystemTray& tray;      // the notification-area icon
  CaptureBudget& budget;          // what the capture keeps of bodies
  media::FfmpegRunner& ffmpeg;    // the ffmpeg add-in's runs (thumbnails, merges, recordings)
  MediaRelay& relay;              // the players' loopback relay
  DownloadManager& downloads;     // the window's downloader
  AppConfiguration& settings;     // the window's settings ("UiConfig")
  widgets::FileDialogs& dialogs;  // the file dialogs
  windows::WindowBus& bus;        // window 0's window messages
  Seams& seams;                   // the way outside: launcher, opener, clipboard, folders, endpoints

  PlayerServices player() const { return PlayerServices{ffmpeg, relay, downloads, seams}; }
};

}  // namespace lumiqo::ui::shell
