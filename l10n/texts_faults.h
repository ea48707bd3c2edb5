// The texts that tell the user of a write that failed, of a start without the root authority and
// of what cannot run as the administrator.
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::texts_faults {

// A write that failed, per cause; the file and the system's reason follow.
inline constexpr Text settingsNotSaved{"设置无法保存，重启后将丢失：",
                                       "The settings could not be saved and will be lost at the next start: "};
inline constexpr Text proxySettingsNotSaved{
    "代理设置（端口等）无法保存，下次启动时不再生效：",
    "The proxy settings (port and others) could not be saved and will not apply at the next start: "};
inline constexpr Text rulesNotSaved{"重写规则无法保存：", "The rewrite rules could not be saved: "};
inline constexpr Text scriptsNotSaved{"脚本无法保存：", "The scripts could not be saved: "};
inline constexpr Text authorityNotMade{"无法创建根证书，HTTPS 不会被解密：",
                                       "The root certificate could not be made, so HTTPS is not decrypted: "};

// The start of the proxy when the root authority is missing: it runs, without HTTPS decryption.
inline constexpr Text startedWithoutAuthority{"已启动，但无法使用根证书，HTTPS 不会被解密：",
                                              "Started, but without a root certificate HTTPS is not decrypted: "};

// The web-page capture started by the administrator without the browser's sandbox switch.
inline constexpr Text browserAsRootTitle{"无法打开内置浏览器", "The built-in browser cannot open"};
inline constexpr Text browserAsRoot{
    "内置浏览器不能以管理员（root）身份运行。请以普通用户启动 Lumiqo，或设置环境变量 QTWEBENGINE_DISABLE_SANDBOX=1 后重新启动。",
    "The built-in browser cannot run as the administrator (root). Start Lumiqo as a normal user, or start it again "
    "with QTWEBENGINE_DISABLE_SANDBOX=1 in its environment."};

}  // namespace lumiqo::l10n::texts_faults
