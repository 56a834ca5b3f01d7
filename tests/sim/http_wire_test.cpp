// The bytes of the API port's answers, against answers recorded from the
// earlier front end: clients and fixtures compare them byte for byte.
#include "rest/http_wire.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// One row of the table below: the answer to serialise, the two switches passed along with it, and
// the exact text expected back.
struct WireCase {
  const char* name;
  HttpAnswer answer;
  // When set, the expected text gains an Accept-Ranges line.
  bool head;
  // True expects a Keep-Alive line and no Connection line; false expects "Connection: close" and
  // no Keep-Alive.
  bool keepAlive;
  const char* bytes;
};

TEST(HttpWire, AnswersKeepTheirRecordedLayout) {
  // Rows are filled by position, the answer as status, extra headers, content type, body. Extra
  // headers merge into one sorted list with the generated ones, so Retry-After, given second,
  // comes out ahead of x-mbx-used-weight. Content-Length counts the body's bytes, 2 for "{}", and
  // an empty type drops the Content-Type line.
  const WireCase cases[] = {
      {"REST answer, headers sorted regardless of case",
       {200,
        {{"x-mbx-used-weight", "1"}, {"x-mbx-used-weight-1m", "1"}},
        "application/json;charset=UTF-8",
        "{}"},
       false,
       true,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: application/json;charset=UTF-8\r\n"
       "Keep-Alive: timeout=10, max=100000\r\nx-mbx-used-weight: 1\r\n"
       "x-mbx-used-weight-1m: 1\r\n\r\n{}"},
      {"client asked to close",
       {200, {{"x-mbx-used-weight", "3"}}, "application/json;charset=UTF-8", "{}"},
       false,
       false,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n"
       "Content-Type: application/json;charset=UTF-8\r\nx-mbx-used-weight: 3\r\n\r\n{}"},
      {"HEAD: no body, a range header",
       {404, {{"x-mbx-used-weight", "15"}}, "application/json;charset=UTF-8", ""},
       true,
       true,
       "HTTP/1.1 404 Not Found\r\nAccept-Ranges: bytes\r\nContent-Length: 0\r\n"
       "Content-Type: application/json;charset=UTF-8\r\nKeep-Alive: timeout=10, max=100000\r\n"
       "x-mbx-used-weight: 15\r\n\r\n"},
      {"bare status without a type",
       {414, {}, "", ""},
       false,
       true,
       "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nKeep-Alive: timeout=10, "
       "max=100000\r\n\r\n"},
      {"Retry-After sorts before the weights",
       {429,
        {{"x-mbx-used-weight", "9"}, {"Retry-After", "3"}},
        "application/json;charset=UTF-8",
        "{}"},
       false,
       true,
       "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 2\r\n"
       "Content-Type: application/json;charset=UTF-8\r\nKeep-Alive: timeout=10, max=100000\r\n"
       "Retry-After: 3\r\nx-mbx-used-weight: 9\r\n\r\n{}"},
      {"a status without a phrase",
       {599, {}, "application/json", "x"},
       false,
       true,
       "HTTP/1.1 599 Internal Server Error\r\nContent-Length: 1\r\n"
       "Content-Type: application/json\r\nKeep-Alive: timeout=10, max=100000\r\n\r\nx"},
  };
  for (const WireCase& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row differed.
    EXPECT_EQ(WriteHttpAnswer(c.answer, c.head, c.keepAlive), c.bytes) << c.name;
  }
}

TEST(HttpWire, StatusPhrasesClientsBranchOn) {
  EXPECT_STREQ(HttpStatusText(418), "I'm a teapot");
  EXPECT_STREQ(HttpStatusText(410), "Gone");
  EXPECT_STREQ(HttpStatusText(503), "Service Unavailable");
  // A code without its own phrase gets the one for 500 whatever its class, so even a 2xx such as
  // 299 reads as an error, like 599 in the table above.
  EXPECT_STREQ(HttpStatusText(299), "Internal Server Error");
}

}  // namespace
}  // namespace sim
