// The texts of the certificate page, the Start/Stop control, the port dialog, the Preferences
// dialog and the About page (a namespace of their own beside the shared texts).
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::cert_texts {

// ---- certificate page ----
inline constexpr Text certificate{"证书", "Certificate"};
inline constexpr Text installed{"已安装", "Installed"};
inline constexpr Text noCertificateInstalled{"未安装证书", "No certificate installed"};
inline constexpr Text caValidUntil{"有效期至", "CA Valid until"};
// The colon after a label: full width in Chinese, ASCII in English.
inline constexpr Text fullWidthColon{"：", ": "};
inline constexpr Text expired{"失效", "failure"};
inline constexpr Text now{"现在", "Now "};
inline constexpr Text installCertificate{"安装根证书", "Install Certificate"};
inline constexpr Text download{"下载", "Download"};
inline constexpr Text install{"安装", "Install"};
inline constexpr Text fail{"失败", "fail"};
inline constexpr Text success{"成功", "success"};
inline constexpr Text exclamation{"！", "!"};
inline constexpr Text certificateSettings{"证书设置", "Certificate Settings"};
// The places clients look for the root (Linux), each with whether it trusts it; %1: a Firefox
// profile's name.
inline constexpr Text placeNss{"NSS 证书库（Chromium、Chrome）", "NSS database (Chromium, Chrome)"};
inline constexpr Text placeFirefox{"Firefox 配置文件 %1", "Firefox profile %1"};
inline constexpr Text placeSystem{"系统证书库（curl、OpenSSL、GnuTLS）", "System store (curl, OpenSSL, GnuTLS)"};
inline constexpr Text placeTrusted{"已信任", "trusts the certificate"};
inline constexpr Text placeNotTrusted{"未信任", "does not trust the certificate"};
inline constexpr Text installIntoOthers{"安装到其余位置", "Install into the Others"};

// ---- Start/Stop control ----
inline constexpr Text start{"开始", "Start"};
inline constexpr Text stop{"停止", "Stop"};
inline constexpr Text clear{"清空", "Clear"};
inline constexpr Text startedOk{"启动成功", "Started successfully"};
inline constexpr Text stoppedOk{"关闭成功", "Stopped successfully"};
inline constexpr Text startFailedBefore{"启动失败，请检查端口号", "Startup failed, please check the port number "};
inline constexpr Text startFailedAfter{"是否被占用", " is occupied."};

// ---- port dialog ----
inline constexpr Text modify{"修改", "Modify"};
inline constexpr Text portLabel{"端口号: ", "Port: "};
inline constexpr Text recommended{"推荐", "Use recommended settings"};
inline constexpr Text done{"完成", "Done"};
inline constexpr Text portHint{"输入端口号", "Enter the port number"};
// What a screen reader says for the button that writes a random port.
inline constexpr Text randomPort{"随机端口", "Random port"};
inline constexpr Text portInvalid{"请输入有效的端口号", "Please enter a valid port number"};
inline constexpr Text portRange{"端口号必须在 1024 到 65535 之间", "The port number must be between 1024 and 65535"};

// ---- Preferences ----
inline constexpr Text preferences{"偏好设置", "Preferences"};
inline constexpr Text pageStyle{"样式", "Style"};
inline constexpr Text pageFunction{"功能", "Function"};
inline constexpr Text pageCa{"证书", "CA"};
inline constexpr Text pageAddIn{"插件", "Add-in"};
inline constexpr Text pageAbout{"关于", "About"};
inline constexpr Text language{"语言", "Language"};
inline constexpr Text labelColon = Text::same(": ");
inline constexpr Text followSystem{"跟随系统", "Follow System"};
inline constexpr Text chinese = Text::same("中文");
inline constexpr Text english = Text::same("English");
inline constexpr Text theme{"主题", "Theme"};
inline constexpr Text light{"浅色", "Light"};
inline constexpr Text dark{"深色", "Dark"};
inline constexpr Text themeColor{"主题颜色", "Theme Color"};
inline constexpr Text autoStart{"自动开启抓包", "Auto Start Recording Traffic"};
inline constexpr Text autoStartSubtitle{"程序启动时自动开始记录流量",
                                        "Automatically start recording traffic when the program starts"};
inline constexpr Text savingPath{"图片文件保存路径", "Image File saving path"};
inline constexpr Text selectDirectory{"选择目录", "Select Directory"};
inline constexpr Text open{"打开", "Open"};
inline constexpr Text folder{"文件夹", "Folder"};

// ---- About ----
inline constexpr Text disclaimer{
    "本软件适应于程序开发学习，不得用该软件做非法用途。\r\n感谢您的支持！！！\r\n",
    "This software is suitable for program development and learning, and shall not be used for illegal purposes.\r\n"};
inline constexpr Text clearCache{"清空缓存", "Clear Cache"};
inline constexpr Text clearCacheQuestion{
    "将删除设置（端口、偏好设置、重写规则）、脚本、屏蔽规则、Hosts 和 FFmpeg 插件，此操作无法撤销。\n"
    "根证书及其私钥会保留，已安装的证书继续有效。是否清空？",
    "This deletes the settings (port, preferences, rewrite rules), the scripts, the block rules, the hosts and the "
    "FFmpeg add-in, and cannot be undone. The root certificate and its key stay, so the installed certificate "
    "remains valid. Clear the cache?"};
inline constexpr Text clearCacheDone{"缓存已清空，下次启动时使用默认设置",
                                     "Cache cleared: the next start uses the default settings"};
inline constexpr Text clearCacheFailed{"清空缓存未完成：", "Clearing the cache stopped: "};
inline constexpr Text contact{"联系", "Contact"};
inline constexpr Text author{"作者", "Author"};
inline constexpr Text close{"关闭", "Close"};

}  // namespace lumiqo::l10n::cert_texts
