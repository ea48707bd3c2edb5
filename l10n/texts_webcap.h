// The texts of the web-page capture: the clipboard offer and the capture page.
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::texts_webcap {

// The clipboard offer's heading.
inline constexpr Text clipboardHeading{"剪贴板中发现网址", "Web addresses found in the clipboard"};
inline constexpr Text close{"关闭", "Close"};
// When the embedded browser's library cannot be loaded.
inline constexpr Text browserMissing{"无法加载内置浏览器", "The built-in browser could not be loaded"};

// The capture page's top bar.
inline constexpr Text leave{"返回", "Back"};
inline constexpr Text goBack{"后退", "Go back"};
inline constexpr Text addressHint{"输入网址", "Enter a web address"};
inline constexpr Text load{"加载", "Load"};
inline constexpr Text clearAddress{"清空", "Clear"};

// The records line: " 记录数 " / " Records " followed by the number of cells.
inline constexpr Text records{" 记录数 ", " Records "};

// Why a page did not load; the host follows.
inline constexpr Text pageUnreachable{"无法连接到网页的服务器：", "The page's server cannot be reached: "};
inline constexpr Text pageCertificate{"网页的证书不受信任：", "The page's certificate is not trusted: "};
inline constexpr Text pageStatusBefore{"服务器返回状态 ", "The server answered with status "};
inline constexpr Text pageStatusAfter{"：", ": "};
inline constexpr Text pageNotLoaded{"无法加载网页：", "The page cannot be loaded: "};

}  // namespace lumiqo::l10n::texts_webcap
