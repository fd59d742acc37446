#include "api/messages.h"

namespace vault_core::api::messages {

nlohmann::json parse_reply_text(std::string_view text) {
  bool too_deep = false;
  // The callback parser keeps nothing of a value it is told to drop, so a deep
  // reply costs no tree and no recursion.
  nlohmann::json::parser_callback_t limit = [&too_deep](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json&) {
    if (depth >= kMaxReplyDepth &&
        (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start)) {
      too_deep = true;
      return false;
    }
    return true;
  };
  nlohmann::json v = nlohmann::json::parse(text.begin(), text.end(), limit, false);
  if (too_deep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return v;
}

}  // namespace vault_core::api::messages
