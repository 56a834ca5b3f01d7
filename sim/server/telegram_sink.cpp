// The Telegram Bot API's sendMessage, as far as the bot uses it: the message
// is recorded for the admin API and answered the way Telegram answers.
#include <charconv>

#include "http_front.h"

namespace sim::server {

namespace {

using Json = nlohmann::ordered_json;

void Answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void Fail(httplib::Response& res, int status, const std::string& description) {
  Answer(res, status, Json{{"ok", false}, {"error_code", status}, {"description", description}});
}

std::optional<int64_t> Whole(const std::string& text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Form and query parameters, or the members of a JSON body.
std::optional<std::string> Param(const httplib::Request& req, const Json& jsonBody,
                                 const std::string& name) {
  if (req.has_param(name)) return req.get_param_value(name);
  if (jsonBody.is_object() && jsonBody.contains(name)) {
    const Json& v = jsonBody[name];
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  return std::nullopt;
}

}  // namespace

void HandleTelegram(Simulator& sim, const std::string& token, const httplib::Request& req,
                    httplib::Response& res) {
  // Telegram tokens are "<bot id>:<secret>"; anything else is an unknown bot.
  const size_t colon = token.find(':');
  const auto botId = colon == std::string::npos ? std::nullopt : Whole(token.substr(0, colon));
  if (!botId || colon + 1 >= token.size()) {
    Fail(res, 404, "Not Found");
    return;
  }
  Json jsonBody;
  if (req.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
    jsonBody = Json::parse(req.body, nullptr, false);
    if (jsonBody.is_discarded()) {
      Fail(res, 400, "Bad Request: can't parse JSON object");
      return;
    }
  }
  const auto chatId = Param(req, jsonBody, "chat_id");
  const auto text = Param(req, jsonBody, "text");
  if (!chatId || chatId->empty()) {
    Fail(res, 400, "Bad Request: chat_id is empty");
    return;
  }
  if (!text || text->empty()) {
    Fail(res, 400, "Bad Request: message text is empty");
    return;
  }

  TelegramMessage m;
  m.time = Simulator::WallMs() / 1000;
  m.token = token;
  m.chatId = *chatId;
  m.text = *text;
  if (auto v = Param(req, jsonBody, "disable_notification")) m.disableNotification = *v;
  if (auto v = Param(req, jsonBody, "parse_mode")) m.parseMode = *v;
  {
    std::lock_guard lock(sim.mu);
    m.messageId = static_cast<int64_t>(sim.telegram.size()) + 1;
    sim.telegram.push_back(m);
  }

  Json chat;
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
  Answer(res, 200, Json{{"ok", true}, {"result", result}});
}

}  // namespace sim::server
