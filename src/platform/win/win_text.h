// UTF-8 <-> UTF-16 for the wide Windows calls, and system error texts.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// The system's text for an error code (GetLastError), with its number.
std::string SystemErrorText(unsigned long code);

}  // namespace vantrel
