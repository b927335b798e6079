#include "http/failure_texts.hpp"

#include <array>
#include <utility>

namespace xhs {

namespace {

// Code page 936 bytes; the line above each row shows the text.
constexpr std::array<std::pair<RequestFailure, const char*>, 13> kTexts{{
    // 700 当前系统不支持WinHttp服务!
    {RequestFailure::kPlatform,
     "700 \xB5\xB1\xC7\xB0\xCF\xB5\xCD\xB3\xB2\xBB\xD6\xA7\xB3\xD6WinHttp\xB7\xFE\xCE\xF1!"},
    // 701 解析URL地址失败!
    {RequestFailure::kUrl, "701 \xBD\xE2\xCE\xF6URL\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC!"},
    // 702 创建WinHttp会话失败!
    {RequestFailure::kSession, "702 \xB4\xB4\xBD\xA8WinHttp\xBB\xE1\xBB\xB0\xCA\xA7\xB0\xDC!"},
    // 703 创建WinHttp连接失败!
    {RequestFailure::kConnection, "703 \xB4\xB4\xBD\xA8WinHttp\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC!"},
    // 704 创建WinHttp请求失败!
    {RequestFailure::kRequest, "704 \xB4\xB4\xBD\xA8WinHttp\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!"},
    // 705 设置超时时间失败!
    {RequestFailure::kTimeouts,
     "705 \xC9\xE8\xD6\xC3\xB3\xAC\xCA\xB1\xCA\xB1\xBC\xE4\xCA\xA7\xB0\xDC!"},
    // 707 设置代理凭证失败!
    {RequestFailure::kCredentials,
     "707 \xC9\xE8\xD6\xC3\xB4\xFA\xC0\xED\xC6\xBE\xD6\xA4\xCA\xA7\xB0\xDC!"},
    // 708 禁止自动设置Cookies失败!
    {RequestFailure::kCookieSwitch,
     "708 \xBD\xFB\xD6\xB9\xD7\xD4\xB6\xAF\xC9\xE8\xD6\xC3"
     "Cookies\xCA\xA7\xB0\xDC!"},
    // 709 重定向设置失败!
    {RequestFailure::kRedirectSwitch,
     "709 \xD6\xD8\xB6\xA8\xCF\xF2\xC9\xE8\xD6\xC3\xCA\xA7\xB0\xDC!"},
    // 710 设置协议头失败!
    {RequestFailure::kHeaders, "710 \xC9\xE8\xD6\xC3\xD0\xAD\xD2\xE9\xCD\xB7\xCA\xA7\xB0\xDC!"},
    // 711 发送请求失败!
    {RequestFailure::kSend, "711 \xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!"},
    // 712 服务器未响应!
    {RequestFailure::kReceive, "712 \xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xCF\xEC\xD3\xA6!"},
    // 713 读取数据失败!
    {RequestFailure::kRead, "713 \xB6\xC1\xC8\xA1\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC!"},
}};

}  // namespace

Text FailureText(RequestFailure failure) {
  for (const auto& [code, text] : kTexts) {
    if (code == failure) return text;
  }
  return {};
}

}  // namespace xhs
