#pragma once

#include <string>
#include <string_view>

#include "internal/nuvik/common/secret.hpp"
#include "zarvo/parla/exception.hpp"

// The service's refusals of a token. Each is thrown to the caller of the refused request and,
// just before, raised as an event on the internal notifier, whose handlers block the token in
// the request filter so that queued and later requests carrying it fail at once.

namespace nuvik {

/// A 401 reply with error code 89: the access token or the user token was refused. Carries the
/// refused request's "Authorization" and "X-Token" values; a header the request lacked gives an
/// empty secret.
class invalid_token_exception : public zarvo::parla::invalid_token_exception {
public:
    invalid_token_exception(const std::string& reason, const std::string& description,
                            const secret<std::string>& authorization,
                            const secret<std::string>& x_token);
    invalid_token_exception(const invalid_token_exception&) = default;
    ~invalid_token_exception() override;

    const secret<std::string>& authorization() const noexcept { return authorization_; }
    const secret<std::string>& x_token() const noexcept { return x_token_; }

private:
    secret<std::string> authorization_;
    secret<std::string> x_token_;
};

/// A 403 reply with error code 111 to a conference call: the conference access token was
/// refused. Carries the refused request's "X-conf-access-token" value (empty when it had none)
/// and the conference id taken, decoded, from its target.
class invalid_cat_exception : public zarvo::parla::invalid_token_exception {
public:
    invalid_cat_exception(const std::string& reason, const std::string& description,
                          std::string_view conference_id,
                          secret<std::string>&& conference_access_token);
    invalid_cat_exception(const invalid_cat_exception&) = default;
    ~invalid_cat_exception() override;

    const secret<std::string>& conference_access_token() const noexcept {
        return conference_access_token_;
    }
    const std::string& conference_id() const noexcept { return conference_id_; }

private:
    secret<std::string> conference_access_token_;
    std::string conference_id_;
};

}  // namespace nuvik
