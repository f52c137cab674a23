#include "api/api_error.hpp"

namespace plim::api {

std::string ApiError::display() const {
    switch (kind) {
        case Kind::Network:
            return "network error: " + message;
        case Kind::Api:
            return message;
        case Kind::SessionExpired:
            return "session expired";
        case Kind::Unexpected:
            return "unexpected response: " + message;
    }
    return message;
}

}  // namespace plim::api
