#pragma once

// The transport over the HTTP library of the OS the program is built for.

#ifdef _WIN32
#include "http/winhttp_transport.hpp"
#else
#include "http/curl_transport.hpp"
#endif

namespace xhs {

#ifdef _WIN32
using PlatformTransport = WinHttpTransport;
#else
using PlatformTransport = CurlTransport;
#endif

}  // namespace xhs
