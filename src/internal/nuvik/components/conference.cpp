#include "internal/nuvik/components/conference.hpp"

#include <utility>

namespace nuvik {

namespace {

constexpr const char* access_token_header = "X-conf-access-token";

}  // namespace

conference::conference(task_queue& queue, rest_api_socket& rest_socket, media_factory& media,
                       internal_notifier& notifier, invitation_manager& invitations,
                       http_conf&& request_builder, const std::string& user_id,
                       const std::string& conference_id, const std::string& alias, bool is_new)
    : queue_(queue),
      rest_socket_(rest_socket),
      media_factory_(media),
      notifier_(notifier),
      invitations_(invitations),
      request_builder_(std::move(request_builder)),
      user_id_(user_id),
      conference_id_(conference_id),
      alias_(alias),
      is_new_(is_new) {}

conference::~conference() {
    notifier_.remove_all_handlers(this);
    // An empty token drops every refusal recorded for this conference: a later object for the
    // same id starts with none.
    rest_socket_.token_filter().remove_cat_filter(conference_id_, secret<std::string>());
}

async_result<void> conference::prepare_destruction() {
    return make_resolved<void>();
}

void conference::update_conference_access_token(std::optional<secret<std::string>>&& token) {
    if (token) {
        set_conference_access_token(std::move(token));
    }
}

void conference::set_conference_access_token(std::optional<secret<std::string>>&& token) {
    access_token_ = std::move(token);
    if (!access_token_ || access_token_->get_secret_value().empty()) {
        request_builder_.del_header(access_token_header);
        return;
    }
    request_builder_.add_header(access_token_header, access_token_->get_secret_value());
}

}  // namespace nuvik
