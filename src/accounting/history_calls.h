// The history requests shared by the accounting calls: the signed query
// "symbol=...&recvWindow=5000&timestamp=..." with the optional tail each call
// adds ("&startTime=...", "&limit=1000").
#pragma once

#include <string>

#include "exchange/request.h"

namespace vantrel {

RequestParts HistoryRequest(const Bot& bot, const char* path, bool withStartTime,
                            const char* tail = "");

}  // namespace vantrel
