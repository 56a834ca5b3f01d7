// The real services of this system, for the program entries.
#pragma once

#ifdef _WIN32
#include "platform/win/win_console.h"
#include "platform/win/winhttp_client.h"
#else
#include "platform/ansi_console.h"
#include "platform/curl_http.h"
#endif
#include "platform/system_clock.h"
#include "platform/system_ntp.h"

namespace vantrel {

#ifdef _WIN32
using SystemConsole = WinConsole;
using SystemHttpClient = WinHttpClient;
#else
using SystemConsole = AnsiConsole;
using SystemHttpClient = CurlHttpClient;
#endif

}  // namespace vantrel
