// The texts of the toolbox pages: encoder, timestamp, certificate name, regular expressions, QR
// code and the JavaScript runner.
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::toolbox {

// Shared by several pages.
inline constexpr Text copiedToClipboard{"已复制到剪贴板", "Copied to clipboard"};
inline constexpr Text decodingFailed{"解码失败", "Decoding failed"};
inline constexpr Text inputContent{"输入内容", "Input Content"};
inline constexpr Text output{"输出", "Output"};
inline constexpr Text file{"文件", "File"};
inline constexpr Text run{"运行", "Run"};
inline constexpr Text colon = Text::same(":");

// Encoder.
inline constexpr Text encode{"编码", "Encode"};
inline constexpr Text decode{"解码", "Decode"};
inline constexpr Text enterContent{"输入要转换的内容", "Enter the content to be converted"};
inline constexpr Text conversionResult{"转换结果", "Conversion Result"};
inline constexpr Text copy{"复制", "Copy"};
inline constexpr Text encodingFailed{"编码失败", "Encoding failed"};

// Timestamp.
inline constexpr Text timestampTitle{"时间戳", "Timestamp"};
inline constexpr Text nowTimestamp{"当前时间戳(秒)", "Now timestamp"};
inline constexpr Text timestamp{"时间戳", "Timestamp"};
inline constexpr Text dateTime{"时间", "Date Time"};
inline constexpr Text convert{"转换", "Convert"};
inline constexpr Text timestampHint{"时间戳", "timestamp"};
inline constexpr Text dateTimeHint = Text::same("yyyy-MM-dd HH:mm:ss");
inline constexpr Text invalidTimestamp{"无效的时间戳", "Invalid timestamp"};
inline constexpr Text invalidDateTime{"无效的日期时间", "Invalid date time"};
inline constexpr Text timestampOutOfRange{"时间戳超出可换算的范围", "Timestamp out of range"};
inline constexpr Text dateTimeOutOfRange{"日期时间超出可换算的范围", "Date time out of range"};

// Certificate name.
inline constexpr Text systemCertificateName{"系统证书名称", "System Certificate Name"};
inline constexpr Text android = Text::same("Android ");
inline constexpr Text clear{"清空", "Clear"};

// Regular expressions.
inline constexpr Text regExpTitle{"正则表达式", "RegExp"};
inline constexpr Text testData{"测试数据", "Test Data"};
inline constexpr Text noChangesDetected{"未检测到变更", "No changes detected"};
inline constexpr Text enterDataToMatch{"输入待匹配的数据", "Enter the data to be matched"};
inline constexpr Text pattern{"模式", "Pattern"};
inline constexpr Text enterRegularExpression{"输入正则表达式", "Enter a regular expression"};
inline constexpr Text replaceText{"替换文本", "Replace Text"};
inline constexpr Text enterReplacementText{"输入替换文本", "Enter replacement text"};
inline constexpr Text result{"结果", "Result"};
inline constexpr Text presetDigits{"数字", "Digits"};
inline constexpr Text presetLetters{"字母", "Letters"};
inline constexpr Text presetAlphanumeric{"字母数字", "Alphanumeric"};
inline constexpr Text presetEmail{"邮箱", "Email"};
inline constexpr Text presetUrl{"网址", "URL"};
inline constexpr Text presetDate{"日期 (YYYY-MM-DD)", "Date (YYYY-MM-DD)"};
// Followed by what is wrong with the pattern.
inline constexpr Text invalidRegExp{"正则表达式无效：", "Invalid regular expression: "};

// QR code.
inline constexpr Text qrCodeTitle{"二维码", "QR Code"};
inline constexpr Text errorCorrect{"纠错等级", "Error Correct"};
inline constexpr Text generate{"生成二维码", "Generate"};
inline constexpr Text saveImage{"保存图片", "Save Image"};
inline constexpr Text levelLow{"低 (L)", "Low"};
inline constexpr Text levelMedium{"中 (M)", "Medium"};
inline constexpr Text levelQuartile{"较高 (Q)", "Quartile"};
inline constexpr Text levelHigh{"高 (H)", "High"};
// "<level>: at most <n> bytes fit, the text has <m>."
inline constexpr Text qrTooLongBefore{"文本太长，无法生成二维码：纠错等级“", "Too long for a QR code: at level "};
inline constexpr Text qrTooLongMiddle{"”最多可容纳 ", " at most "};
inline constexpr Text qrTooLongBytes{" 字节，此文本有 ", " bytes fit, the text has "};
inline constexpr Text qrTooLongAfter{" 字节。", "."};
inline constexpr Text savedSuccessfully{"保存成功", "Saved successfully"};

// JavaScript.
inline constexpr Text javaScriptTitle = Text::same("JavaScript");

}  // namespace lumiqo::l10n::toolbox
