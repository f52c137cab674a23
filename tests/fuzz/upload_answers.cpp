// The upload server's answers: a chunk answer is accepted exactly when the
// status is 2xx and the body is a JSON object whose "status" is the string
// "OK"; an import answer is the stored file, Rejected with the server's text,
// or Unexpected when the body is not JSON. Both are checked against a direct
// reading of the same body with the DOM parser.
//
// Input: two bytes of status, the rest is the body (used for both answers).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "api/upload.hpp"
#include "fuzz_input.hpp"

using namespace plim::api;
using plim::fuzz::check;

namespace {

struct Reading {
    bool json = false;
    bool object = false;
    std::optional<std::string> status;  // "status" when it is a string
    std::optional<std::string> error;   // "error" when it is a string
};

Reading read_body(const std::string& body) {
    Reading r;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(body).get(root)) return r;
    r.json = true;
    simdjson::dom::object obj;
    if (root.get_object().get(obj)) return r;
    r.object = true;
    std::string_view text;
    if (!obj["status"].get_string().get(text)) r.status = std::string(text);
    if (!obj["error"].get_string().get(text)) r.error = std::string(text);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    plim::fuzz::Input in(data, size);
    const long status = long(in.u16() % 700);
    const std::string body(in.rest());
    const Reading r = read_body(body);

    const bool ok_status = status >= 200 && status <= 299;
    check(detail::chunk_accepted(status, body) == (ok_status && r.status == "OK"),
          "chunk answer judged against its status and body");

    const UploadOutcome import = detail::judge_import(body);
    if (!r.json) {
        check(!import && import.error().kind == UploadError::Kind::Api &&
                  import.error().api.kind == ApiError::Kind::Unexpected,
              "an import answer that is not JSON must be Unexpected");
    } else if (r.status == "OK") {
        check(import.has_value(), "an import answer with status OK must store the file");
    } else {
        check(!import && import.error().kind == UploadError::Kind::Rejected,
              "an import answer without status OK must be Rejected");
        check(import.error().message == r.error.value_or("unknown error"),
              "a rejection carries the server's error text or \"unknown error\"");
    }
    return 0;
}
