// The form encoding: every byte outside the unreserved set becomes "%XX" with
// upper-case digits, a space is never "+", and decoding the form gives back
// exactly the pairs that went in.
//
// Input: pairs separated by a 0xFF byte, key and value by a 0xFE byte.

#include <cstdint>
#include <string>
#include <string_view>

#include "api/form.hpp"
#include "fuzz_input.hpp"

using namespace plim::api;
using plim::fuzz::check;

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '*' || c == '(' ||
           c == ')';
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower-case digits are not what we send
}

// Strict decoding of one encoded text; false when it holds anything else.
bool decode(std::string_view s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size()) return false;
            int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
            if (hi < 0 || lo < 0) return false;
            const auto byte = static_cast<unsigned char>(hi * 16 + lo);
            if (unreserved(byte)) return false;  // encoded although it need not be
            out.push_back(char(byte));
            i += 2;
        } else if (unreserved(c)) {
            out.push_back(char(c));
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    FormFields fields;
    while (true) {
        const std::size_t end = rest.find('\xFF');
        std::string_view pair = rest.substr(0, end);
        const std::size_t eq = pair.find('\xFE');
        fields.emplace_back(std::string(pair.substr(0, eq)),
                            eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

    for (const auto& [key, value] : fields) {
        const std::string encoded = percent_encode(value);
        std::string back;
        check(decode(encoded, back) && back == value, "percent_encode does not decode back");
        std::size_t unreserved_count = 0;
        for (unsigned char c : value) unreserved_count += unreserved(c);
        check(encoded.size() == unreserved_count + 3 * (value.size() - unreserved_count),
              "percent_encode encodes more or less than the reserved bytes");
    }

    const std::string form = encode_form(fields);
    std::size_t at = 0;
    std::string key, value;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t amp = form.find('&', at);
        check((amp == std::string::npos) == (i + 1 == fields.size()),
              "encode_form: one \"&\" between pairs, none after the last");
        std::string_view pair = std::string_view(form).substr(at, amp - at);
        const std::size_t eq = pair.find('=');
        check(eq != std::string_view::npos, "encode_form: a pair without \"=\"");
        check(decode(pair.substr(0, eq), key) && key == fields[i].first,
              "encode_form: a key does not decode back");
        check(decode(pair.substr(eq + 1), value) && value == fields[i].second,
              "encode_form: a value does not decode back");
        at = amp + 1;
    }
    return 0;
}
