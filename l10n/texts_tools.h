// The texts of the tool windows' start, their shared controls and the script console.
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::texts_tools {

// Titles of windows that tool windows open.
inline constexpr Text encode{"编码", "Encode"};
inline constexpr Text scriptConsole{"脚本控制台", "Script Console"};
inline constexpr Text requestBody{"请求体", "Request Body"};
inline constexpr Text responseBody{"响应体", "Response Body"};

// The selection menu of read-only text views.
inline constexpr Text copyValue{"复制值", "Copy Value"};
inline constexpr Text copied{"已复制到剪贴板", "Copied to clipboard"};

// The script console.
inline constexpr Text log{"日志", "Log"};
inline constexpr Text scrollToEnd{"跟踪滚动", "Scroll to End"};
inline constexpr Text clear{"清空", "Clear"};

// ---- the titles of tool windows started by hand: "Lumiqo — " + the screen's name ----
inline constexpr Text windowTitlePrefix = Text::same("Lumiqo — ");
inline constexpr Text titleRequestEditor{"请求编辑器", "Request editor"};
inline constexpr Text titleBodyViewer{"消息体查看器", "Body viewer"};
inline constexpr Text titleEncoder{"编码器", "Encoder"};
inline constexpr Text titleScripts{"脚本", "Scripts"};
inline constexpr Text titleRewriteRules{"重写规则", "Rewrite rules"};
inline constexpr Text titleQrCode{"二维码", "QR code"};
inline constexpr Text titleCertificateHash{"证书哈希", "Certificate hash"};
inline constexpr Text titleJavaScript{"JavaScript 运行", "JavaScript runner"};
inline constexpr Text titleRegExp{"正则表达式", "Regular expressions"};
inline constexpr Text titleTimestamp{"时间戳", "Timestamp"};
inline constexpr Text titleScriptConsole{"脚本控制台", "Script console"};

// The bar of a tool window whose main window has closed.
inline constexpr Text hubAway{"主窗口已关闭：在此所做的规则和脚本更改会保留，主窗口重新打开后自动发送。",
                              "The main window has closed: rule and script changes made here are kept and sent "
                              "when it opens again."};

}  // namespace lumiqo::l10n::texts_tools
