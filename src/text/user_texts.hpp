#pragma once

#include <array>
#include <string_view>

namespace xhs {

// A text the user reads, as it reads and as the program holds it: in code page 936, the
// encoding of every Text. A test checks each pair against iconv.
struct UserText {
  std::string_view readable;  // UTF-8
  std::string_view cp936;
};

namespace texts {

// The window's caption, which shows the progress of a run.
// A picture run's first caption, ending in the number of pictures.
inline constexpr UserText kCaptionPicturesStart{
    "开始下载图片：0/",
    "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8\xCD\xBC\xC6\xAC\xA3\xBA"
    "0/"};
// As each file of the runs in flight is done, ending in "i/n".
inline constexpr UserText kCaptionDownloading{"正在下载：",
                                              "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8\xA3\xBA"};
// The verdicts once the last file is done: all saved, none saved, k of n saved ("k/n").
inline constexpr UserText kCaptionDone{"下载完成", "\xCF\xC2\xD4\xD8\xCD\xEA\xB3\xC9"};
inline constexpr UserText kCaptionFailed{"下载失败", "\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC"};
inline constexpr UserText kCaptionPartlyFailed{
    "部分下载失败：", "\xB2\xBF\xB7\xD6\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC\xA3\xBA"};
// While a video arrives, ending in "p%" or, without an announced length, "x.y MB".
inline constexpr UserText kCaptionVideoProgress{
    "正在下载视频：", "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8\xCA\xD3\xC6\xB5\xA3\xBA"};
inline constexpr UserText kMegabytes{" MB", " MB"};
inline constexpr UserText kCaptionVideoStart{"开始下载视频",
                                             "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8\xCA\xD3\xC6\xB5"};
// The first "下载完成" of a start whose files go to the user's download folder says so:
// "下载完成（已存到“" + the folder's own name + "”文件夹）".
inline constexpr UserText kCaptionDoneIn{
    "下载完成（已存到“",
    "\xCF\xC2\xD4\xD8\xCD\xEA\xB3\xC9\xA3\xA8\xD2\xD1\xB4\xE6\xB5\xBD\xA1\xB0"};
inline constexpr UserText kCaptionDoneInEnd{"”文件夹）",
                                            "\xA1\xB1\xCE\xC4\xBC\xFE\xBC\xD0\xA3\xA9"};

// The window and its controls.
inline constexpr UserText kWindowTitle{"by：Tovrin", "by\xA3\xBATovrin"};
inline constexpr UserText kShareLabel{"分享链接：", "\xB7\xD6\xCF\xED\xC1\xB4\xBD\xD3\xA3\xBA"};
// The message box shown for a text without a short link, and its title.
inline constexpr UserText kShareLinkError{"分享链接错误",
                                          "\xB7\xD6\xCF\xED\xC1\xB4\xBD\xD3\xB4\xED\xCE\xF3"};
inline constexpr UserText kShareLinkErrorTitle{"信息：", "\xD0\xC5\xCF\xA2\xA3\xBA"};
// The box's one button, as a Chinese Windows names it.
inline constexpr UserText kButtonOk{"确定", "\xC8\xB7\xB6\xA8"};
// The item of the system menu and of the box's menu that shows the download root.
inline constexpr UserText kOpenDownloadFolder{
    "打开下载文件夹", "\xB4\xF2\xBF\xAA\xCF\xC2\xD4\xD8\xCE\xC4\xBC\xFE\xBC\xD0"};
// The edit control's own items, as a Chinese Windows names them, for the box's menu there.
inline constexpr UserText kMenuUndo{"撤消(&U)", "\xB3\xB7\xCF\xFB(&U)"};
inline constexpr UserText kMenuRedo{"重做(&R)", "\xD6\xD8\xD7\xF6(&R)"};
inline constexpr UserText kMenuCut{"剪切(&T)", "\xBC\xF4\xC7\xD0(&T)"};
inline constexpr UserText kMenuCopy{"复制(&C)", "\xB8\xB4\xD6\xC6(&C)"};
inline constexpr UserText kMenuPaste{"粘贴(&P)", "\xD5\xB3\xCC\xF9(&P)"};
inline constexpr UserText kMenuDelete{"删除(&D)", "\xC9\xBE\xB3\xFD(&D)"};
inline constexpr UserText kMenuSelectAll{"全选(&A)", "\xC8\xAB\xD1\xA1(&A)"};
// The box's grey sample, before the short link; the "??" pairs stand where the service puts two
// emoji, which code page 936 lacks.
inline constexpr UserText kSampleShareText{
    "例：58 【周末去海边看日落 - 小橘子 | 小红书 - 你的生活指南】 ?? kQ7xWbN2pLmZr4T ?? ",
    "\xC0\xFD\xA3\xBA"
    "58 \xA1\xBE\xD6\xDC\xC4\xA9\xC8\xA5\xBA\xA3\xB1\xDF\xBF\xB4\xC8\xD5\xC2\xE4 - "
    "\xD0\xA1\xE9\xD9\xD7\xD3 | \xD0\xA1\xBA\xEC\xCA\xE9 - "
    "\xC4\xE3\xB5\xC4\xC9\xFA\xBB\xEE\xD6\xB8\xC4\xCF\xA1\xBF ?? kQ7xWbN2pLmZr4T ?? "};

// Names of the folders the downloads go to.
inline constexpr UserText kDownloadFolderName{"小红书下载",
                                              "\xD0\xA1\xBA\xEC\xCA\xE9\xCF\xC2\xD4\xD8"};
inline constexpr UserText kYear{"年", "\xC4\xEA"};
inline constexpr UserText kMonth{"月", "\xD4\xC2"};
inline constexpr UserText kDay{"日", "\xC8\xD5"};
inline constexpr UserText kHour{"时", "\xCA\xB1"};
inline constexpr UserText kMinute{"分", "\xB7\xD6"};
inline constexpr UserText kSecond{"秒", "\xC3\xEB"};

// What a marker writes where it needs a double quote.
inline constexpr UserText kQuotePlaceholder{"#引号", "#\xD2\xFD\xBA\xC5"};

// A failed request's text, shaped like a status text.
inline constexpr UserText kFailurePlatform{
    "700 当前系统不支持WinHttp服务!",
    "700 \xB5\xB1\xC7\xB0\xCF\xB5\xCD\xB3\xB2\xBB\xD6\xA7\xB3\xD6WinHttp\xB7\xFE\xCE\xF1!"};
inline constexpr UserText kFailureUrl{"701 解析URL地址失败!",
                                      "701 \xBD\xE2\xCE\xF6URL\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC!"};
inline constexpr UserText kFailureSession{
    "702 创建WinHttp会话失败!", "702 \xB4\xB4\xBD\xA8WinHttp\xBB\xE1\xBB\xB0\xCA\xA7\xB0\xDC!"};
inline constexpr UserText kFailureConnection{
    "703 创建WinHttp连接失败!", "703 \xB4\xB4\xBD\xA8WinHttp\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC!"};
inline constexpr UserText kFailureRequest{
    "704 创建WinHttp请求失败!", "704 \xB4\xB4\xBD\xA8WinHttp\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!"};
inline constexpr UserText kFailureTimeouts{
    "705 设置超时时间失败!",
    "705 \xC9\xE8\xD6\xC3\xB3\xAC\xCA\xB1\xCA\xB1\xBC\xE4\xCA\xA7\xB0\xDC!"};
inline constexpr UserText kFailureCredentials{
    "707 设置代理凭证失败!",
    "707 \xC9\xE8\xD6\xC3\xB4\xFA\xC0\xED\xC6\xBE\xD6\xA4\xCA\xA7\xB0\xDC!"};
inline constexpr UserText kFailureCookieSwitch{
    "708 禁止自动设置Cookies失败!",
    "708 \xBD\xFB\xD6\xB9\xD7\xD4\xB6\xAF\xC9\xE8\xD6\xC3"
    "Cookies\xCA\xA7\xB0\xDC!"};
inline constexpr UserText kFailureRedirectSwitch{
    "709 重定向设置失败!", "709 \xD6\xD8\xB6\xA8\xCF\xF2\xC9\xE8\xD6\xC3\xCA\xA7\xB0\xDC!"};
inline constexpr UserText kFailureHeaders{
    "710 设置协议头失败!", "710 \xC9\xE8\xD6\xC3\xD0\xAD\xD2\xE9\xCD\xB7\xCA\xA7\xB0\xDC!"};
inline constexpr UserText kFailureSend{"711 发送请求失败!",
                                       "711 \xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!"};
inline constexpr UserText kFailureReceive{"712 服务器未响应!",
                                          "712 \xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xCF\xEC\xD3\xA6!"};
inline constexpr UserText kFailureRead{"713 读取数据失败!",
                                       "713 \xB6\xC1\xC8\xA1\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC!"};

// Every text above, for the test that checks them.
inline constexpr std::array<const UserText*, 45> kAllUserTexts{{
    &kCaptionPicturesStart,
    &kCaptionDownloading,
    &kCaptionDone,
    &kCaptionFailed,
    &kCaptionVideoStart,
    &kCaptionPartlyFailed,
    &kCaptionVideoProgress,
    &kMegabytes,
    &kWindowTitle,
    &kShareLabel,
    &kShareLinkError,
    &kShareLinkErrorTitle,
    &kButtonOk,
    &kSampleShareText,
    &kDownloadFolderName,
    &kYear,
    &kMonth,
    &kDay,
    &kHour,
    &kMinute,
    &kSecond,
    &kQuotePlaceholder,
    &kFailurePlatform,
    &kFailureUrl,
    &kFailureSession,
    &kFailureConnection,
    &kFailureRequest,
    &kFailureTimeouts,
    &kFailureCredentials,
    &kFailureCookieSwitch,
    &kFailureRedirectSwitch,
    &kFailureHeaders,
    &kFailureSend,
    &kFailureReceive,
    &kFailureRead,
    &kCaptionDoneIn,
    &kCaptionDoneInEnd,
    &kOpenDownloadFolder,
    &kMenuUndo,
    &kMenuRedo,
    &kMenuCut,
    &kMenuCopy,
    &kMenuPaste,
    &kMenuDelete,
    &kMenuSelectAll,
}};

}  // namespace texts

}  // namespace xhs
