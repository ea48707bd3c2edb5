// The texts of the request editor, the body viewer and the JSON views.
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::texts_request {

// Shared by the views.
inline constexpr Text copy{"复制", "Copy"};
inline constexpr Text copied{"已复制到剪贴板", "Copied to clipboard"};
inline constexpr Text fail{"失败", "fail"};

// The body viewer's title row.
inline constexpr Text requestBodyTitle = Text::same("Request Body");
inline constexpr Text responseBodyTitle = Text::same("Response Body");
inline constexpr Text requestRewrite{"请求重写", "Request Rewrite"};
inline constexpr Text encode{"编码", "Encode"};
inline constexpr Text newWindow{"新窗口打开", "New Window"};
inline constexpr Text savedSuccessfully{"保存成功", "Saved successfully"};
// Its views.
inline constexpr Text frameData = Text::same("Data");
inline constexpr Text frameTime = Text::same("Time");
inline constexpr Text videoNotSupported = Text::same("video not support preview");
inline constexpr Text imageNotDecodable{"无法显示图片", "The image cannot be shown"};
// A captured body let go by the memory budget.
inline constexpr Text bodyReleased{"内容已释放以节省内存", "The body was released to save memory"};

// The request editor.
inline constexpr Text httpRequest{"HTTP请求", "HTTP Request"};
inline constexpr Text send{"发送", "Send"};
inline constexpr Text emptyData{"无数据", "Empty Data"};
inline constexpr Text add{"添加", "Add"};
inline constexpr Text requestPane = Text::same("Request");
inline constexpr Text responsePane = Text::same("Response");
inline constexpr Text urlParams = Text::same("URL Params");
inline constexpr Text header = Text::same("Header");
inline constexpr Text body = Text::same("Body");
inline constexpr Text key = Text::same("Key");
inline constexpr Text value = Text::same("Value");

// Curl import.
inline constexpr Text prompt{"提示", "Prompt"};
inline constexpr Text curlQuestion{"识别到curl格式，是否转换为HTTP请求？",
                                   "If the curl format is recognized, should it be converted into an HTTP request?"};

}  // namespace lumiqo::l10n::texts_request
