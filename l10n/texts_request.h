// The texts of the request editor, the body viewer and the JSON views.
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::texts_request {

// Shared by the views.
inline constexpr Text copy{"复制", "Copy"};
inline constexpr Text copied{"已复制到剪贴板", "Copied to clipboard"};
inline constexpr Text fail{"失败", "fail"};

// The body viewer's title row.
inline constexpr Text requestBodyTitle{"请求体", "Request Body"};
inline constexpr Text responseBodyTitle{"响应体", "Response Body"};
inline constexpr Text requestRewrite{"请求重写", "Request Rewrite"};
inline constexpr Text encode{"编码", "Encode"};
inline constexpr Text newWindow{"新窗口打开", "New Window"};
inline constexpr Text savedSuccessfully{"保存成功", "Saved successfully"};
// Its views.
inline constexpr Text frameData{"数据", "Data"};
inline constexpr Text frameTime{"时间", "Time"};
inline constexpr Text videoNotSupported{"视频不支持预览", "video not support preview"};
inline constexpr Text imageNotDecodable{"无法显示图片", "The image cannot be shown"};
// A captured body let go by the memory budget.
inline constexpr Text bodyReleased{"内容已释放以节省内存", "The body was released to save memory"};

// The request editor.
inline constexpr Text httpRequest{"HTTP请求", "HTTP Request"};
inline constexpr Text send{"发送", "Send"};
inline constexpr Text emptyData{"无数据", "Empty Data"};
inline constexpr Text add{"添加", "Add"};
inline constexpr Text requestPane{"请求", "Request"};
inline constexpr Text responsePane{"响应", "Response"};
inline constexpr Text urlParams{"URL参数", "URL Params"};
inline constexpr Text header{"标头", "Header"};
inline constexpr Text body{"正文", "Body"};
inline constexpr Text key{"键", "Key"};
inline constexpr Text value{"值", "Value"};

// Curl import.
inline constexpr Text prompt{"提示", "Prompt"};
inline constexpr Text curlQuestion{"识别到curl格式，是否转换为HTTP请求？",
                                   "If the curl format is recognized, should it be converted into an HTTP request?"};

}  // namespace lumiqo::l10n::texts_request
