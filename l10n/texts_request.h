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
// What a screen reader says for the editor's fields and row controls.
inline constexpr Text method{"请求方法", "Method"};
inline constexpr Text url{"请求地址", "URL"};
inline constexpr Text enabled{"启用", "Enabled"};
inline constexpr Text removeRow{"删除此行", "Remove this row"};

// Curl import.
inline constexpr Text prompt{"提示", "Prompt"};
inline constexpr Text curlQuestion{"识别到curl格式，是否转换为HTTP请求？",
                                   "If the curl format is recognized, should it be converted into an HTTP request?"};
inline constexpr Text importFailed{"导入失败", "Import failed"};
inline constexpr Text reasonSeparator{"：", ": "};
inline constexpr Text curlNotCurl{"这不是 curl 命令", "this is not a curl command"};
inline constexpr Text curlUnclosedQuote{"有引号没有闭合", "a quote is never closed"};
inline constexpr Text curlNoUrl{"命令中没有网址", "the command has no URL"};
inline constexpr Text curlNotHttp{"只能导入 http 或 https 网址，而不是 ",
                                  "only http and https URLs can be imported, not "};
inline constexpr Text curlBadUrl{"网址无效：", "the URL is not valid: "};
inline constexpr Text curlUnknownOption{"不支持的选项：", "the option is not supported: "};
inline constexpr Text curlMissingValue{"选项缺少值：", "the option has no value: "};
inline constexpr Text curlFileNotRead{"不读取文件中的值：", "values read from files are not imported: "};
inline constexpr Text curlBadMethod{"不是请求方法：", "not a request method: "};
inline constexpr Text curlFormAndData{"-F 不能与 -d 一起使用", "-F cannot be combined with -d"};

// Why a send did not produce a response, shown in the response pane.
inline constexpr Text invalidUrl{"无效的网址", "Invalid URL"};
inline constexpr Text invalidMethod{"无效的请求方法", "Invalid method"};
inline constexpr Text connectionRefused{"连接被拒绝", "Connection refused"};
inline constexpr Text timedOut{"请求超时", "Timed out"};
inline constexpr Text tlsFailed{"TLS 握手失败", "TLS handshake failed"};
inline constexpr Text closedEarly{"连接在响应到达之前关闭", "Connection closed before a response"};
inline constexpr Text sendFailed{"发送失败", "Send failed"};
inline constexpr Text hostNotFound{"找不到主机", "Host not found"};
inline constexpr Text badResponse{"响应无法读取", "The response could not be read"};
// The toasts of a failed send: "Failed: connection refused".
inline constexpr Text failedBefore{"失败：", "Failed: "};
inline constexpr Text reasonRefused{"连接被拒绝", "connection refused"};
inline constexpr Text reasonTimedOut{"请求超时", "timed out"};
inline constexpr Text reasonTls{"TLS 握手失败", "TLS handshake failed"};
inline constexpr Text reasonClosed{"连接在响应到达之前关闭", "connection closed before a response"};
inline constexpr Text reasonHostNotFound{"找不到主机", "host not found"};
inline constexpr Text reasonBadResponse{"响应无法读取", "the response could not be read"};
inline constexpr Text reasonOther{"请求未能发送", "the request could not be sent"};
// Above a response that did not go through the main window's proxy, and above a cut one.
inline constexpr Text sentWithoutMainWindow{"主窗口未运行：请求未经代理直接发送，不会被抓包，规则也不生效。",
                                            "The main window is not running: the request went out without the "
                                            "proxy, so it is not captured and no rules apply."};
inline constexpr Text sentWithoutProxy{"代理未启动：请求未经代理直接发送，不会被抓包，规则也不生效。",
                                       "The proxy is not running: the request went out without it, so it is "
                                       "not captured and no rules apply."};
inline constexpr Text responseCut{"响应体超过 %1 MB：只接收了前 %1 MB。",
                                  "The response body is longer than %1 MB: only its first %1 MB were received."};

// The body viewer's notes above a view.
inline constexpr Text jsonNotValidFrom{"从第 %1 个字节起不是有效的 JSON，以文本显示。",
                                       "Not valid JSON from byte %1 on; shown as text."};
inline constexpr Text bodyCut{"只显示了前 %1，共 %2。", "Showing the first %1 of %2."};

}  // namespace lumiqo::l10n::texts_request
