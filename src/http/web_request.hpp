#pragma once

#include "http/web_request_records.hpp"

namespace xhs {

class Transport;

// Over the platform's transport (libcurl or WinHttp) with the default transfer settings.
WebResponse WebRequest(const WebRequestParams& params);

// Over the given transport, which it closes before returning.
WebResponse WebRequestOver(Transport& transport, const WebRequestParams& params);

}  // namespace xhs
