// What a market stream connection reads from its client: the connection URL
// (stream path and names) and every text frame (control messages). The same
// input is read as all three; every answer must be JSON the client can read.
#include <cstdlib>
#include <string>

#include "harness.h"
#include "rest/json.h"
#include "streams/control.h"
#include "streams/stream_name.h"

namespace {

void MustBeJson(const std::string& text) {
  if (!sim::Json::accept(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = vantrel::fuzz::AsText(data, size);

  auto parsed = sim::streams::ParseControl(text);
  if (auto* error = std::get_if<sim::streams::ControlError>(&parsed)) {
    if (error->code < 0 || error->code > 3) std::abort();
    MustBeJson(sim::streams::ErrorText(*error));
  } else {
    const auto& request = std::get<sim::streams::ControlRequest>(parsed);
    for (const std::string& name : request.streams) {
      if (!sim::streams::ParseStreamName(name)) std::abort();
    }
    MustBeJson(sim::streams::ResultText(nullptr, request.id));
  }

  if (auto path = sim::streams::ParseStreamPath(text)) {
    for (const std::string& name : path->streams) {
      if (!sim::streams::ParseStreamName(name)) std::abort();
    }
  }
  (void)sim::streams::ParseStreamName(text);
  return 0;
}
