/*
 * Checks the message of each listed failure byte for byte, converting the readable UTF-8 text to
 * code page 936 with the iconv helper.
 */
#include "http/failure_texts.hpp"

#include <gtest/gtest.h>

#include "support/iconv_tool.hpp"

namespace xhs {
namespace {

TEST(FailureText, EveryCodeHasItsTextInCodePage936) {
  const std::pair<RequestFailure, const char*> table[] = {
      {RequestFailure::kPlatform, "700 当前系统不支持WinHttp服务!"},
      {RequestFailure::kUrl, "701 解析URL地址失败!"},
      {RequestFailure::kSession, "702 创建WinHttp会话失败!"},
      {RequestFailure::kConnection, "703 创建WinHttp连接失败!"},
      {RequestFailure::kRequest, "704 创建WinHttp请求失败!"},
      {RequestFailure::kTimeouts, "705 设置超时时间失败!"},
      {RequestFailure::kCredentials, "707 设置代理凭证失败!"},
      {RequestFailure::kCookieSwitch, "708 禁止自动设置Cookies失败!"},
      {RequestFailure::kRedirectSwitch, "709 重定向设置失败!"},
      {RequestFailure::kHeaders, "710 设置协议头失败!"},
      {RequestFailure::kSend, "711 发送请求失败!"},
      {RequestFailure::kReceive, "712 服务器未响应!"},
      {RequestFailure::kRead, "713 读取数据失败!"},
  };
  for (const auto& [failure, utf8] : table) {
    Text expected = test::IconvCli(utf8, "UTF-8", "CP936");
    // Stops when the conversion gave nothing, since the comparison would then say nothing about
    // the message.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(FailureText(failure), expected) << utf8;
    // The enum's value is the number in the text: kUrl is 701, so the first four bytes are "701 ".
    EXPECT_EQ(FailureText(failure).substr(0, 4), std::to_string(static_cast<int>(failure)) + " ");
  }
}

}  // namespace
}  // namespace xhs
