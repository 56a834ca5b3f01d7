// The Telegram Bot API's sendMessage, as far as the bot uses it: the message
// is recorded for the admin API and answered the way Telegram answers.
#include <charconv>

#include "http_front.h"
#include "rest/params.h"

namespace sim::server {

namespace {

using Json = nlohmann::ordered_json;

HttpAnswer Answer(int status, const Json& body) {
  return HttpAnswer{status, {}, "application/json", body.dump()};
}

// The status goes out twice, as the HTTP status and as error_code in the body.
HttpAnswer Fail(int status, const std::string& description) {
  return Answer(status, Json{{"ok", false}, {"error_code", status}, {"description", description}});
}

// The first value of `name` in a query or form text.
std::optional<std::string> FormValue(std::string_view text, const std::string& name) {
  // The last pair sets start to size() + 1, which ends the loop. An empty text still gets one
  // pass, over an empty pair that matches only an empty name.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    const size_t eq = pair.find('=');
    // The name is compared after decoding. Without a '=' eq is npos, so the whole pair is the name
    // and its value is the empty string, which differs from nothing found.
    if (UrlDecode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : UrlDecode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The number must fill the whole text: "-42" gives -42, while "", "12a", "+5" and a value past
// int64 give nothing.
std::optional<int64_t> Whole(const std::string& text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Form and query parameters, or the members of a JSON body.
std::optional<std::string> Param(const TelegramRequest& req, const Json& jsonBody,
                                 const std::string& name) {
  // The query wins over a form body, and a form body over JSON.
  if (auto v = FormValue(req.query, name)) return v;
  if (req.contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
    if (auto v = FormValue(req.body, name)) return v;
  }
  // jsonBody stays null unless the request was JSON, so the object test comes first. The contains
  // test is required too: operator[] on a const object must not be given a missing key.
  if (jsonBody.is_object() && jsonBody.contains(name)) {
    const Json& v = jsonBody[name];
    // Values that are not strings are returned as their JSON text, so a chat_id of 42 reads the
    // same as "42".
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  return std::nullopt;
}

}  // namespace

HttpAnswer HandleTelegram(Simulator& sim, const std::string& token, const TelegramRequest& req) {
  // Telegram tokens are "<bot id>:<secret>"; anything else is an unknown bot.
  const size_t colon = token.find(':');
  const auto botId = colon == std::string::npos ? std::nullopt : Whole(token.substr(0, colon));
  // "12:ab" gives bot id 12, while "12:" fails for want of anything after the colon. A missing
  // colon is caught by the botId test.
  if (!botId || colon + 1 >= token.size()) return Fail(404, "Not Found");
  Json jsonBody;
  if (req.contentType.rfind("application/json", 0) == 0) {
    // With exceptions turned off a syntax error comes back as a discarded value, which has to be
    // tested before any use.
    jsonBody = Json::parse(req.body, nullptr, false);
    if (jsonBody.is_discarded()) return Fail(400, "Bad Request: can't parse JSON object");
  }
  const auto chatId = Param(req, jsonBody, "chat_id");
  const auto text = Param(req, jsonBody, "text");
  if (!chatId || chatId->empty()) return Fail(400, "Bad Request: chat_id is empty");
  if (!text || text->empty()) return Fail(400, "Bad Request: message text is empty");

  TelegramMessage m;
  m.time = Simulator::WallMs() / 1000;
  m.token = token;
  m.chatId = *chatId;
  m.text = *text;
  if (auto v = Param(req, jsonBody, "disable_notification")) m.disableNotification = *v;
  if (auto v = Param(req, jsonBody, "parse_mode")) m.parseMode = *v;
  {
    // The id is the list's size plus one, so reading the size and appending must share one lock;
    // otherwise two requests at once could get the same id.
    std::lock_guard lock(sim.mu);
    m.messageId = static_cast<int64_t>(sim.telegram.size()) + 1;
    sim.telegram.push_back(m);
  }

  Json chat;
  // A numeric id is echoed, negative as a group and otherwise as private. Other text loses its
  // first character, so "@news" is titled "news"; the empty check above keeps substr(1) within
  // range.
  if (auto id = Whole(*chatId)) {
    chat = {{"id", *id}, {"type", *id < 0 ? "group" : "private"}};
  } else {
    chat = {{"id", -1000000000001},
            {"title", chatId->substr(1)},
            {"username", chatId->substr(1)},
            {"type", "channel"}};
  }
  Json result = {{"message_id", m.messageId},
                 {"from",
                  {{"id", *botId},
                   {"is_bot", true},
                   {"first_name", "exchange-sim"},
                   {"username", "exchange_sim_bot"}}},
                 {"chat", chat},
                 {"date", m.time},
                 {"text", m.text}};
  return Answer(200, Json{{"ok", true}, {"result", result}});
}

}  // namespace sim::server
