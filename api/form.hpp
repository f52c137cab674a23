#pragma once
// The form encoding of API and import requests.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plim::api {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte except ASCII letters, digits and - . _ ~ ! * ( ),
// with upper-case hex digits; a space is "%20", never "+".
std::string percent_encode(std::string_view text);

// "key=value" pairs in the given order, joined by "&".
std::string encode_form(const FormFields& fields);

}  // namespace plim::api
