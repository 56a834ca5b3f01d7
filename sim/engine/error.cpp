/*
 * Turns a rejection into its JSON body, omitting null data.
 */
#include "engine/error.h"

namespace sim {

Json EngineError::Body() const {
  Json body;
  body["code"] = code;
  body["msg"] = msg;
  if (!data.is_null()) body["data"] = data;
  return body;
}

}  // namespace sim
