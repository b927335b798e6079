#pragma once

#include <iconv.h>

namespace xhs {

// One iconv descriptor from one encoding to another, closed with the object. A descriptor
// keeps shift state between calls, so it serves one thread and one text at a time.
class IconvConverter {
 public:
  IconvConverter(const char* to, const char* from);
  ~IconvConverter();
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  // False when iconv knows one of the two encodings not.
  bool Ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return handle_; }
  // Back to the initial shift state, for the next text or after a rejected sequence.
  void Reset() const;

 private:
  iconv_t handle_;
};

}  // namespace xhs
