#pragma once
// Acceptance and strict decoding of the site's JSON answers. Both are pure
// functions of (status, body): no I/O, no shared state that changes a result.

#include <string>
#include <string_view>

#include "api/api_error.hpp"
#include "api/records.hpp"

namespace plim::api {

// Parses the body and judges it, in this order: body not JSON -> Unexpected;
// status 401 -> SessionExpired; an "error" string starting with
// "Session expired" -> SessionExpired; "ok" true with a 2xx status ->
// success; an "error" string -> Api with it; anything else -> Api "HTTP {}".
ApiResult<void> accept_answer(long status, std::string_view body);

// Acceptance, then the whole answer object decoded as T. Unknown keys are
// ignored; a key given twice, a missing required key or a value of the wrong
// JSON type fails the whole record with Unexpected.
// T is one of Folder, File, Listing, FolderTree, Session, Stat, UploadTarget, Links.
template <class T>
ApiResult<T> decode_answer(long status, std::string_view body);

// Same, but avoids copying the body when its capacity already leaves room
// for the parser's padding.
template <class T>
ApiResult<T> decode_answer(long status, const std::string& body);
ApiResult<void> accept_answer(long status, const std::string& body);

namespace detail {
// The DOM-only decoder that defines every rule; decode_answer must agree with
// it on every input (tests and fuzzing compare the two).
template <class T>
ApiResult<T> decode_answer_reference(long status, std::string_view body);
}  // namespace detail

}  // namespace plim::api
