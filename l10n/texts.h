// The texts that several screens share. Texts of one screen live with that screen.
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::texts {

inline constexpr Text appName{"露米柯", "Lumiqo"};
inline constexpr Text confirmOperation{"确认操作", "Confirm operation"};
inline constexpr Text confirmContent{"是否确认此操作?", "Are you sure about this operation?"};
inline constexpr Text cancel{"取消", "Cancel"};
inline constexpr Text confirm{"确认", "Confirm"};
inline constexpr Text ready{"就绪.", "Ready."};
inline constexpr Text listening{"正在监听", "Listening"};
inline constexpr Text noStart{"未开始", "No Start"};
inline constexpr Text ellipsis = Text::same("...");
// The name a screen reader says for a dialog's close button.
inline constexpr Text close{"关闭", "Close"};
inline constexpr Text windowSocketTaken{
    "另一个用户占用了窗口消息的套接字名称，已改用另一个私有名称",
    "Another user holds the name of the window messages' socket; another private name is used"};

}  // namespace lumiqo::l10n::texts
