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

}  // namespace lumiqo::l10n::texts_tools
