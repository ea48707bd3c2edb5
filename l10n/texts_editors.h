// The texts of the rewrite-rule and script windows and their dialogs.
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::texts_editors {

// Shared by both windows.
inline constexpr Text name{"名称", "Name"};
inline constexpr Text enable{"启用", "Enable"};
inline constexpr Text disabled{"禁用", "Disabled"};
inline constexpr Text url = Text::same("URL");
inline constexpr Text add{"添加", "Add"};
inline constexpr Text importText{"导入", "Import"};
inline constexpr Text edit{"编辑", "Edit"};
inline constexpr Text exportText{"导出", "Export"};
inline constexpr Text remove{"删除", "Delete"};
inline constexpr Text newEntry{"新建", "New"};
inline constexpr Text enableSelect{"启用选择", "Enable Select"};
inline constexpr Text disableSelect{"禁用选择", "Disable Select"};
inline constexpr Text deleteSelect{"删除选择", "Delete Select"};
inline constexpr Text deleteSuccessful{"删除成功", "Delete successful"};
inline constexpr Text importSuccessful{"导入成功", "Import successful"};
inline constexpr Text importFailed{"导入失败", "Import failed"};
inline constexpr Text reasonSeparator{"：", ": "};
inline constexpr Text notRulesFile{"不是规则文件", "not a rules file"};
inline constexpr Text notScriptsFile{"不是脚本文件", "not a scripts file"};
inline constexpr Text fileUnreadable{"无法读取该文件", "the file cannot be read"};
inline constexpr Text jsonInvalid{"JSON 无效", "the JSON is invalid"};
inline constexpr Text jsonInvalidAtLine{"JSON 在第 %1 行无效", "the JSON is invalid at line %1"};
inline constexpr Text exportSuccessful{"导出成功", "Export successful"};
inline constexpr Text useGuide{"使用文档", "Use Guide"};
inline constexpr Text pleaseEnter{"请输入", "Please Enter"};
inline constexpr Text cannotBeEmpty{"不能为空", "Cannot be empty"};
inline constexpr Text save{"保存", "Save"};
inline constexpr Text close{"关闭", "Close"};
inline constexpr Text type{"类型", "Type"};
inline constexpr Text colon = Text::same(":");
inline constexpr Text urlWord = Text::same(" URL ");
// What an import will do, asked before anything is added.
inline constexpr Text importReadsFiles{"以下规则会读取本机文件作为消息体:",
                                       "These rules read local files as message bodies:"};
inline constexpr Text importRunsScripts{"导入的脚本会在捕获的流量上运行，可以读写本机文件、访问网络:",
                                        "Imported scripts run on captured traffic and can read and write local files "
                                        "and reach the network:"};
inline constexpr Text importAsk{"是否导入?", "Import them?"};
inline constexpr Text noName{"(无名称)", "(no name)"};

// The rules window.
inline constexpr Text requestRewrite{"请求重写", "Request Rewrite"};
inline constexpr Text enableRequestRewrite{"是否启用请求重写", "Enable Request Rewrite"};
inline constexpr Text refresh{"刷新", "Refresh"};
inline constexpr Text action{"行为", "Action"};
inline constexpr Text deleteRulesBefore{"是否删除", "Delete "};
inline constexpr Text deleteRulesAfter{"条规则?", " rule(s)?"};

// The rule dialog.
inline constexpr Text requestRewriteRule{"请求重写规则", "Request Rewrite Rule"};
inline constexpr Text invalidUrl{"URL 无效: ", "Invalid URL: "};

// The replace editors.
inline constexpr Text redirectTo{"重定向到:", "Redirect To:"};
inline constexpr Text redirect{"重定向", "Redirect"};
inline constexpr Text requestLine{"请求行", "Request Line"};
inline constexpr Text requestHeaders{"请求头", "Headers"};
inline constexpr Text requestBody{"请求体", "Request Body"};
inline constexpr Text statusCode{"状态码", "Status code"};
inline constexpr Text responseHeaders{"响应头", "Headers"};
inline constexpr Text responseBody{"响应体", "Response Body"};
inline constexpr Text requestMethod{"请求方法", "Request Method"};
inline constexpr Text path{"路径", "Path"};
inline constexpr Text pathHint{"示例:  /api/v1/user", "Example:  /api/v1/user"};
inline constexpr Text param{"参数", "Param"};
inline constexpr Text paramHint{"示例:  id=1&name=2", "Example:  id=1&name=2"};
inline constexpr Text headers{"标头", "Headers"};
inline constexpr Text key{"键", "Key"};
inline constexpr Text value{"值", "Value"};
inline constexpr Text header{"标头", "Header"};
inline constexpr Text bodyText{"文本", "TEXT"};
inline constexpr Text bodyFile{"文件", "FILE"};
inline constexpr Text replaceBodyWith{"消息体替换为:", "Replace Body With:"};
inline constexpr Text example{"示例: ", "Example: "};
inline constexpr Text selectFile{"选择文件", "Select file"};

// The update editors.
inline constexpr Text modify{"修改", "Modify"};
inline constexpr Text match{"匹配", "Match"};
inline constexpr Text replace{"替换", "Replace"};
inline constexpr Text valueLabel{"值", "Value"};
inline constexpr Text matchRule{"匹配规则", "Match Rule"};
inline constexpr Text emptyMatchesAll{"为空表示匹配全部", "Empty means match all"};
inline constexpr Text testData{"测试数据", "Test Data"};
inline constexpr Text noChangesDetected{"未检测到变更", "No changes detected"};
inline constexpr Text testDataHint{"输入待匹配的数据", "Enter the data to be matched"};

// The script window and its editor.
inline constexpr Text script{"脚本", "Script"};
inline constexpr Text enableScript{"启用脚本工具", "Enable Script"};
inline constexpr Text scriptSubtitle{"使用 JavaScript 修改请求和响应",
                                     "Use JavaScript to modify requests and responses"};
inline constexpr Text log{"日志", "Log"};
inline constexpr Text editScript{"编辑脚本", "Edit script"};
inline constexpr Text scriptSyntaxError{"脚本语法错误", "Script syntax error"};

// What the rule checks say (the dialog at the field, an import naming the rule).
inline constexpr Text invalidHeaderName{"无效的标头名称：\"%1\"", "Invalid header name: \"%1\""};
inline constexpr Text invalidHeaderValue{"标头 %1 的值无效：第 %2 个字符是%3",
                                         "Invalid header value of %1: %3 at character %2"};
inline constexpr Text aLineFeed{"换行符 (LF)", "a line feed"};
inline constexpr Text aCarriageReturn{"回车符 (CR)", "a carriage return"};
inline constexpr Text aNulCharacter{"空字符 (NUL)", "a NUL character"};
inline constexpr Text notAnActionOf{"“%2”规则没有“%1”动作", "\"%1\" is not an action of a %2 rule"};
inline constexpr Text importedRule{"第 %1 条规则", "rule %1"};
inline constexpr Text importedScript{"第 %1 个脚本", "script %1"};

}  // namespace lumiqo::l10n::texts_editors
