#include "text/converter_iconv.hpp"

namespace xhs {

IconvConverter::IconvConverter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}

IconvConverter::~IconvConverter() {
  if (Ok()) iconv_close(handle_);
}

void IconvConverter::Reset() const {
  if (Ok()) iconv(handle_, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace xhs
