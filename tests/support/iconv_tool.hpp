#pragma once

#include <string>
#include <string_view>

namespace xhs::test {

// bytes converted by the iconv command-line tool (an independent converter); the
// empty string when the tool fails. Extra flags such as "-c" go before the file.
std::string IconvCli(std::string_view bytes, std::string_view from, std::string_view to,
                     std::string_view flags = {});

}  // namespace xhs::test
