// The texts of the preview pane and the video player.
#pragma once

#include "l10n/app_localizations.h"

namespace lumiqo::l10n::texts_player {

// ---- the preview pane ----
inline constexpr Text previewHint{
    "部分内容可能无法预览，请试着下载后，打开文件预览，又或者用浏览器打开\r\n\r\n祝你好运！",
    "Some content may not preview, please try to download, open the file preview, or open the browser\r\nGood "
    "Luck!"};
inline constexpr Text dark{"深色", "Dark"};
inline constexpr Text light{"浅色", "Light"};
inline constexpr Text recordingQuestion{"正在录播，是否要停止？", "We're recording. Do you want to stop?"};

// ---- the player's buttons ----
inline constexpr Text stop{"停止", "Stop"};
inline constexpr Text lightVideo{"录播", "Light Video"};
inline constexpr Text running{"正在", " Running"};
inline constexpr Text download{"下载", "Download"};
// The track button before use: "No " + "video" / "sound" + "? Click here to try it!".
inline constexpr Text no{"没", "No "};
inline constexpr Text videoWord{"视频", "video"};
inline constexpr Text soundWord{"声音", "sound"};
inline constexpr Text tryIt{"？点这里试试！", "? Click here to try it!"};
// After use: "The " + "video" / "audio" + " file has been loaded".
inline constexpr Text the{"", "The "};
inline constexpr Text audioWord{"声音", "audio"};
inline constexpr Text loaded{"已加载[重载]", " file has been loaded"};

// ---- the download dialog ----
inline constexpr Text selectFile{"选择文件", "Select file"};
// Each row asks whether to download its track.
inline constexpr Text fileRowTitle{"是否下载文件", "Download the file?"};
inline constexpr Text videoRowTitle{"是否下载视频文件", "Download the video file?"};
inline constexpr Text audioRowTitle{"是否下载音频文件", "Download the audio file?"};
inline constexpr Text unselected{"未选择", "Unselected"};
inline constexpr Text notVideoUrl{"未找到视频地址", "Not Video Url found"};
inline constexpr Text notAudioUrl{"未找到音频地址", "Not Audio Url found"};
inline constexpr Text step1{"step1:下载...", "step1:Download..."};
inline constexpr Text step2{"step2:下载...", "step2:Download..."};
inline constexpr Text step3{"step3:合并文件...", "step3:Merge Files..."};
inline constexpr Text mergeFiles{"合并文件", "Merge Files"};
inline constexpr Text success{"成功", "success"};
inline constexpr Text fail{"失败", "fail"};
inline constexpr Text prompt{"提示", "Prompt"};

// ---- the status line ----
inline constexpr Text copied{"已复制到剪贴板", "Copied to clipboard"};
inline constexpr Text openFile{"打开文件", "Open File"};

// ---- the video surface's controls (tooltips) ----
inline constexpr Text play{"播放", "Play"};
inline constexpr Text pause{"暂停", "Pause"};
inline constexpr Text mute{"静音", "Mute"};
inline constexpr Text unmute{"取消静音", "Unmute"};
inline constexpr Text fullScreen{"全屏", "Full screen"};
inline constexpr Text exitFullScreen{"退出全屏", "Exit full screen"};
// What a screen reader says for the seek slider.
inline constexpr Text playbackPosition{"播放进度", "Playback position"};

// ---- why media does not play or merge ----
// "Cannot play: " + the reason.
inline constexpr Text cannotPlay{"无法播放：", "Cannot play: "};
inline constexpr Text trackFailed{"音轨无法加载：", "The track cannot be loaded: "};
inline constexpr Text unknownReason{"未知原因", "unknown reason"};
// The media relay's reasons: "the address serves a " + format + " picture, not video or audio".
inline constexpr Text servesPictureBefore{"该地址返回的是 ", "the address serves a "};
inline constexpr Text servesPictureAfter{" 图片，不是视频或音频", " picture, not video or audio"};
// "the server answered " + status.
inline constexpr Text serverAnswered{"服务器返回 ", "the server answered "};
inline constexpr Text serverUnreachable{"无法连接服务器：", "the server cannot be reached: "};

// Why a merge or a recording failed.
inline constexpr Text outputNotWritable{"无法创建输出文件：", "the output file cannot be created: "};
inline constexpr Text mergedNoVideo{"合并后的文件没有视频流：所选的视频文件不含画面",
                                    "the merged file has no video stream: the chosen video file holds no picture"};
inline constexpr Text mergedNoAudio{"合并后的文件没有音频流：所选的音频文件不含声音",
                                    "the merged file has no audio stream: the chosen audio file holds no sound"};
inline constexpr Text mergeUnchecked{"无法检查合并后的文件", "the merged file cannot be checked"};

inline constexpr Text noSoundDevice{"没有声音设备，无法播放音频", "there is no sound device to play the audio on"};

}  // namespace lumiqo::l10n::texts_player
