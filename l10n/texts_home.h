// The texts of the main window: its frame and tray, the search bar with its filters, the capture
// list and its rows.
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::texts_home {

// ---- frame, window buttons, tray ----
inline constexpr Text exit{"退出", "Exit"};
inline constexpr Text settings{"设置", "Settings"};
inline constexpr Text about{"关于", "About"};
inline constexpr Text minimize{"最小化", "Minimize"};
inline constexpr Text maximize{"最大化", "Maximize"};
inline constexpr Text restore{"还原", "Restore"};
inline constexpr Text close{"关闭", "Close"};

// ---- search bar ----
inline constexpr Text local{"本地", "Local"};
inline constexpr Text proxy{"代理", "Proxy"};
inline constexpr Text listen{"监听", "Listening"};
inline constexpr Text blank = Text::same(" ");
inline constexpr Text loopback = Text::same("127.0.0.1");
inline constexpr Text colon = Text::same(":");
inline constexpr Text modify{"修改", "Modify"};
inline constexpr Text portNumber{"端口号: ", "Port: "};
inline constexpr Text repairTooltip{"修复网络：程序意外退出，导致本地网络不通",
                                    "Repair Network: The program unexpectedly exits, causing the local network to be "
                                    "disconnected"};
inline constexpr Text repaired{"已经修复", "Have been repaired"};
inline constexpr Text repairNetwork{"修复网络", "Repair Network"};
inline constexpr Text success{"成功", "success"};
inline constexpr Text fail{"失败", "fail"};
inline constexpr Text ssl = Text::same("SSL");
inline constexpr Text sslEnabled{"已启用", "enabled"};
inline constexpr Text sslNotEnabled{"未启用", "not enabled"};
inline constexpr Text all{"全部", "All"};
inline constexpr Text weChatMiniProgram{"微信小程序", "WeChat Mini Program"};
inline constexpr Text douyin{"抖音", "Douyin"};
inline constexpr Text bilibili{"哔哩哔哩", "bilibili"};
inline constexpr Text client{"客户端", " Client"};
inline constexpr Text onlyShowing{"只显示", "Only Showing"};
inline constexpr Text media{"媒体", "Media"};
inline constexpr Text image{"图片", "Image"};
inline constexpr Text music{"音乐", "Music"};
// What a screen reader says for the web-page capture button and the capture list.
inline constexpr Text webPageCapture{"网页抓取", "Web Page Capture"};
inline constexpr Text capturedRequests{"抓取的请求", "Captured requests"};

// What the main window says when the system proxy was not switched (%1: the port, or the
// desktop's settings then the port) or not switched back (%1: the desktop's settings).
inline constexpr Text systemProxyUnavailable{
    "系统代理未切换：此桌面既没有 GNOME 也没有 KDE 的代理设置。露米柯的代理运行在 127.0.0.1:%1，"
    "请在要抓包的程序中把它设为代理。",
    "The system proxy was not switched: this desktop has neither GNOME's nor KDE's proxy settings. Lumiqo's proxy "
    "runs on 127.0.0.1:%1; set it as the proxy of the programs you want to capture."};
inline constexpr Text systemProxyFailed{
    "未能把 %1 系统代理切换到露米柯。露米柯的代理运行在 127.0.0.1:%2，请在要抓包的程序中把它设为代理。",
    "The %1 system proxy could not be switched to Lumiqo. Lumiqo's proxy runs on 127.0.0.1:%2; set it as the proxy "
    "of the programs you want to capture."};
inline constexpr Text systemProxyNotBack{
    "未能恢复 %1 系统代理。请尝试“修复网络”，或检查桌面的代理设置。",
    "The %1 system proxy could not be switched back. Try Repair Network, or check your desktop's proxy settings."};
// ---- rows ----
inline constexpr Text openFile{"打开文件", "Open File"};
inline constexpr Text stop{"停止", "Stop"};
inline constexpr Text download{"下载", "Download"};
inline constexpr Text cancel{"取消", "Cancel"};
inline constexpr Text copyUrl{"复制URL", "Copy URL"};
inline constexpr Text copied{"已复制到剪贴板", "Copied to clipboard"};
inline constexpr Text noFolderOpener{"没有可以打开文件夹的程序。是否复制它的路径？\n",
                                     "No program could open the folder. Copy its path?\n"};
inline constexpr Text repeat{"重放", "Repeat"};
inline constexpr Text deleteRecord{"删除记录", "Delete the Record"};
inline constexpr Text showInBrowser{"在浏览器中打开", "Show Url in browser"};
inline constexpr Text again{"重新", "Again"};
inline constexpr Text open{"打开", "Open"};
inline constexpr Text folder{"文件夹", "Folder"};
// A row's status in its title: an exchange a block rule stopped, and one a rewrite rule changed
// (after its status code).
inline constexpr Text blockedStatus{"已拦截", "Blocked"};
inline constexpr Text rewrittenStatus{"，已重写", ", rewritten"};
inline constexpr Text deleteWord{"删除", "Delete"};
inline constexpr Text localWord{"本地", "Local"};
inline constexpr Text fileWord{"文件", "File"};
inline constexpr Text resent{"已重新发送请求", "The request has been resent"};
inline constexpr Text fileNotFound{"文件不存在", "File not found"};
// Why a download failed; the folder, the status or the error follows.
inline constexpr Text downloadNotWritable{"无法写入文件夹：", "The folder cannot be written: "};
inline constexpr Text downloadDiskFull{"磁盘空间不足：", "The disk is full: "};
inline constexpr Text downloadServerAnswered{"服务器返回状态 ", "The server answered with status "};
inline constexpr Text downloadConnection{"连接失败：", "The connection failed: "};
inline constexpr Text downloadIncomplete{"下载不完整：", "The download is incomplete: "};
inline constexpr Text downloadRefused{"无法开始下载：", "The download cannot start: "};

}  // namespace lumiqo::l10n::texts_home
