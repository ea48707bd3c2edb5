// The texts of the media helpers, the ffmpeg add-in page and its dialog, and the bottom bar.
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::texts_media {

// ---- the add-in page ----
inline constexpr Text ffmpegDescription{
    "FFmpeg是一个开源多媒体处理工具，它支持许多音频和视频编解码器。通过FFmpeg软编码，我们可以将原始视频文件转换为不同的视频编码格式，"
    "比如H.264、H.265、VP9等。这些编码格式是常用的视频压缩标准，可以在不同的设备和平台上播放和共享。",
    "FFmpeg is an open source multimedia processing tool that supports many audio and video codecs. With FFmpeg "
    "soft coding, we can convert the original video file to different video encoding formats, such as H.264, "
    "H.265, VP9 and so on. These encoding formats are commonly used video compression standards that can be "
    "played and shared across different devices and platforms."};
inline constexpr Text ffmpegWord = Text::same("ffmpeg ");
inline constexpr Text addIn{"插件", "add-in"};
inline constexpr Text blank = Text::same(" ");
inline constexpr Text twoBlanks = Text::same("  ");
inline constexpr Text installed{"已安装", "Installed"};
inline constexpr Text uninstalled{"未安装", "uninstalled"};
inline constexpr Text again{"重新", "Again"};
inline constexpr Text now{"现在", "Now "};
inline constexpr Text install{"安装", "Install"};
inline constexpr Text downloading{"下载中", "Downloading"};
inline constexpr Text download{"下载", "Download"};
inline constexpr Text success{"成功", "success"};
inline constexpr Text fail{"失败", "fail"};
inline constexpr Text extractFile{"解压文件", "Extract file"};
inline constexpr Text done{"完成", "Done"};
inline constexpr Text addInDialogTitle{"FFmpeg 插件", "FFmpeg Add-in"};

// ---- the bottom bar and updates ----
inline constexpr Text versionPrefix = Text::same("V ");
inline constexpr Text newBadge{"新", "New"};
inline constexpr Text update{"更新", "Update"};
inline constexpr Text prompt{"提示", "Prompt"};
// The update prompt's default text and its question.
inline constexpr Text defaultUpdateDescription{"修复一些问题，优化用户体验。",
                                               "Fixes some problems and improves the experience."};
inline constexpr Text askDownloadLatest{"\r\n是否要下载最新版本？", "\r\nDownload the latest version?"};
inline constexpr Text latestVersion{"已是最新版本", "This is the latest version"};
inline constexpr Text readyToInstall{"准备安装", "Reinstall"};
inline constexpr Text installError{"安装错误", "Error launching installer"};
inline constexpr Text error{"错误", "Error"};
inline constexpr Text imageFileSavingPath{"图片文件保存路径", "Image File saving path"};
inline constexpr Text colon = Text::same(":");
// Why the add-in install failed: "Install failed: " + the reason.
inline constexpr Text installFailed{"安装失败：", "Install failed: "};

}  // namespace lumiqo::l10n::texts_media
