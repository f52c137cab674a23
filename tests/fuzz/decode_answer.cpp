// The site's answers: for every record, the decoder the client uses (one fast
// pass, falling back to the DOM) must give exactly what the DOM-only reference
// decoder gives, record or error, whatever the status and the body.
//
// Input: one byte picks the record, two bytes the status, the rest is the body.

#include <cstdint>
#include <string>
#include <string_view>

#include "api/decode.hpp"
#include "fuzz_input.hpp"

using namespace plim::api;
using plim::fuzz::check;

namespace {

long status_from(std::uint16_t raw) {
    // Mostly the statuses that matter, sometimes anything at all.
    static constexpr long common[] = {200, 201, 299, 300, 401, 403, 404, 500, 502, 503, 199, 0};
    if (raw & 0x8000) return long(raw & 0x7FFF) - 1000;  // negative and odd values too
    return common[raw % std::size(common)];
}

template <class T>
void compare(long status, std::string_view body) {
    const ApiResult<T> reference = detail::decode_answer_reference<T>(status, body);
    const ApiResult<T> fast = decode_answer<T>(status, body);
    check(fast == reference, "decode_answer(string_view) differs from the reference decoder");

    // The overload that reads in place when the string already has room for padding.
    std::string roomy;
    roomy.reserve(body.size() + 128);
    roomy.assign(body);
    check(decode_answer<T>(status, roomy) == reference,
          "decode_answer(padded string) differs from the reference decoder");
    const std::string tight(body);
    check(decode_answer<T>(status, tight) == reference,
          "decode_answer(string) differs from the reference decoder");

    // Acceptance comes first: a decoded record means the answer was accepted,
    // and a refused answer fails every record with the same error.
    const ApiResult<void> accepted = accept_answer(status, body);
    if (reference) {
        check(accepted.has_value(), "a record was decoded from an answer that is not accepted");
        check(status >= 200 && status <= 299, "a record was decoded from a non-2xx answer");
    } else if (!accepted) {
        check(reference.error() == accepted.error(),
              "a refused answer gives another error than acceptance");
    } else {
        check(reference.error().kind == ApiError::Kind::Unexpected,
              "an accepted answer that does not decode must be Unexpected");
    }
    if (!reference && reference.error().kind == ApiError::Kind::SessionExpired) {
        check(reference.error().message.empty(), "SessionExpired carries a message");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    plim::fuzz::Input in(data, size);
    const std::uint8_t which = in.byte();
    const long status = status_from(in.u16());
    const std::string_view body = in.rest();
    switch (which % 8) {
        case 0:
            compare<Listing>(status, body);
            break;
        case 1:
            compare<FolderTree>(status, body);
            break;
        case 2:
            compare<Folder>(status, body);
            break;
        case 3:
            compare<File>(status, body);
            break;
        case 4:
            compare<Session>(status, body);
            break;
        case 5:
            compare<Stat>(status, body);
            break;
        case 6:
            compare<UploadTarget>(status, body);
            break;
        default:
            compare<Links>(status, body);
            break;
    }
    return 0;
}
