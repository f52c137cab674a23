/*
 * Checks how an API answer, an HTTP status plus a body, becomes either a typed record or an
 * ApiError. The tests build up in layers: accept_answer decides whether an answer counts as a
 * success, then decode_answer turns accepted JSON into records such as Stat, Listing or Session.
 * Most tests are tables whose rows run through one loop under a SCOPED_TRACE, so a failure names
 * its row. The later tests feed broken bytes to the decoder and hold its fast path against
 * detail::decode_answer_reference. The last one pins the text that display() gives for each kind
 * of error.
 */
#include "api/decode.hpp"

#include <string>

#include <gtest/gtest.h>

namespace plim::api {
namespace {

using Kind = ApiError::Kind;

TEST(AcceptAnswer, AppliesTheRulesInOrder) {
    struct Case {
        const char* name;
        long status;
        std::string body;
        bool ok;
        // Not looked at when `ok` is true, because the loop moves on before it reads the error;
        // success rows carry Kind::Api as a filler.
        Kind kind;
        // Compared exactly for Api and SessionExpired. For Unexpected the wording is left open and
        // the row keeps it empty.
        std::string message;
    };
    // Together the rows fix the order of the rules. The body must parse as JSON first, so a 401
    // with HTML is Unexpected while a 401 with JSON is SessionExpired. Next comes an error text
    // starting with "Session expired", case-sensitive, which beats even `ok` true. Then a literal
    // true in `ok` with a status from 200 to 299 succeeds: 299 passes, 300 does not. What remains
    // is an Api error carrying the server's text, or "HTTP 503" and the like when `error` is
    // absent or not a string.
    const Case cases[] = {
        {"401 with JSON ok true", 401, R"({"ok":true,"session_id":"s"})", false,
         Kind::SessionExpired, ""},
        {"401 with HTML", 401, "<html><body>401</body></html>", false, Kind::Unexpected, ""},
        {"401 with empty body", 401, "", false, Kind::Unexpected, ""},
        {"Session expired prefix with more words", 200,
         R"({"ok":false,"error":"Session expired, please sign in again"})", false,
         Kind::SessionExpired, ""},
        {"Session expired beats ok true", 200, R"({"ok":true,"error":"Session expired"})", false,
         Kind::SessionExpired, ""},
        {"lower-case session expired is an ordinary error", 200,
         R"({"ok":false,"error":"session expired, please sign in again"})", false, Kind::Api,
         "session expired, please sign in again"},
        {"503 with ok true and error text", 503, R"({"ok":true,"error":"Down for maintenance"})",
         false, Kind::Api, "Down for maintenance"},
        {"503 with only ok true", 503, R"({"ok":true})", false, Kind::Api, "HTTP 503"},
        {"300 is not a success", 300, R"({"ok":true})", false, Kind::Api, "HTTP 300"},
        {"ok as a string", 200, R"({"ok":"true"})", false, Kind::Api, "HTTP 200"},
        {"ok as a number", 200, R"({"ok":1})", false, Kind::Api, "HTTP 200"},
        {"ok false without error", 200, R"({"ok":false})", false, Kind::Api, "HTTP 200"},
        {"error that is not a string", 200, R"({"ok":false,"error":42})", false, Kind::Api,
         "HTTP 200"},
        {"error text is kept unchanged", 200, R"({"error":"  Folder exists \u00e9 "})", false,
         Kind::Api, "  Folder exists \xC3\xA9 "},
        {"JSON that is not an object", 200, R"([{"ok":true}])", false, Kind::Api, "HTTP 200"},
        {"body that is not JSON", 200, "Internal error", false, Kind::Unexpected, ""},
        {"empty body", 200, "", false, Kind::Unexpected, ""},
        {"truncated JSON", 200, R"({"ok":tr)", false, Kind::Unexpected, ""},
        {"trailing garbage", 200, R"({"ok":true} x)", false, Kind::Unexpected, ""},
        {"ok true wins over an error text", 200, R"({"ok":true,"error":"ignored"})", true,
         Kind::Api, ""},
        {"ok true at 299", 299, R"({"ok":true})", true, Kind::Api, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = accept_answer(c.status, std::string_view(c.body));
        // Has to be an ASSERT: the lines below call error(), which may be used only when the
        // result holds no value. A mismatch ends the whole test, so later rows do not run.
        ASSERT_EQ(result.has_value(), c.ok);
        if (c.ok) continue;
        EXPECT_EQ(result.error().kind, c.kind);
        if (c.kind != Kind::Unexpected) {
            EXPECT_EQ(result.error().message, c.message);
        } else {
            // A parse failure still has to say something, even though its wording is not fixed
            // here.
            EXPECT_FALSE(result.error().message.empty());
        }
    }
}

// These three records have no required field, so a bare success answer is enough and absent lists
// come out empty. Folder, Session and UploadTarget differ: they fail when a required field is
// missing, as the rejection table below shows.
TEST(DecodeAnswer, OnlyOkDecodesToDefaults) {
    auto stat = decode_answer<Stat>(200, std::string_view(R"({"ok":true})"));
    ASSERT_TRUE(stat) << stat.error().display();
    EXPECT_EQ(*stat, Stat{});
    auto listing = decode_answer<Listing>(200, std::string_view(R"({"ok":true})"));
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->folders.empty());
    EXPECT_TRUE(listing->files.empty());
    auto links = decode_answer<Links>(200, std::string_view(R"({"ok":true})"));
    ASSERT_TRUE(links);
    EXPECT_TRUE(links->links.empty());
}

TEST(DecodeAnswer, ReadsEveryFieldAndAppliesDefaults) {
    // The unknown key `extra` appears twice with different values and must be skipped both times,
    // whereas repeating a known field is an error. The first folder's size is 2^64-1, the largest
    // value a u64 holds, and the second folder puts `name` before `id` to show that key order does
    // not matter.
    std::string body = R"({"ok":true,"extra":{"nested":[1,2]},"extra":null,
        "folders":[{"id":7,"name":"Holiday \"25\" \u00e9","parent_id":3,"link":"https://s/f/7","items":2,"size":18446744073709551615},
                   {"name":"Bare","id":8}],
        "files":[{"id":1,"folder_id":7,"name":"a.mp4","size":123,"downloads":4,"created":"2024-05-01 10:00:00",
                  "public":true,"link":"https://s/abc","length":61,"ready":false},
                 {"id":2,"name":"b.txt"}]})";
    auto listing = decode_answer<Listing>(200, body);
    ASSERT_TRUE(listing) << listing.error().display();
    Listing expected;
    // Positional initialisers: id, name, parent_id, link, items, size. Reordering the members of
    // Folder breaks this list, or silently swaps numbers of the same type.
    expected.folders = {
        {7, "Holiday \"25\" \xC3\xA9", 3, "https://s/f/7", 2, 18446744073709551615ull},
        {8, "Bare", 0, "", 0, 0}};
    File full{1, 7, "a.mp4", 123, 4, "2024-05-01 10:00:00", true, "https://s/abc", 61, false};
    // Starts from the member defaults and sets just the two fields the JSON gives, so the
    // comparison below also proves that absent fields keep the defaults of File.
    File bare;
    bare.id = 2;
    bare.name = "b.txt";
    expected.files = {full, bare};
    EXPECT_EQ(*listing, expected);
    // Absent `ready` means ready, absent `public` means private.
    EXPECT_TRUE(listing->files[1].ready);
    EXPECT_FALSE(listing->files[1].is_public);

    auto stat = decode_answer<Stat>(
        200, std::string_view(R"({"ok":true,"balance":12,"space_used":5,"space_total":9})"));
    ASSERT_TRUE(stat);
    EXPECT_EQ(*stat, (Stat{12.0, 5, 9}));
    // -0.25e1 is -2.5, which a double holds exactly, so the plain equality below is sound. The
    // value mixes a sign, a fraction and an exponent in one number.
    stat = decode_answer<Stat>(200, std::string_view(R"({"ok":true,"balance":-0.25e1})"));
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->balance, -2.5);

    auto session = decode_answer<Session>(
        200, std::string_view(
                 R"({"ok":true,"session_id":"abc","site_name":"S","max_upload_filesize":1000})"));
    ASSERT_TRUE(session);
    EXPECT_EQ(*session, (Session{"abc", "S", 1000}));
    auto target = decode_answer<UploadTarget>(
        200, std::string_view(R"({"ok":true,"url":"https://up/","disk_id":"d1"})"));
    ASSERT_TRUE(target);
    // The empty middle member is the one that the JSON above does not mention.
    EXPECT_EQ(*target, (UploadTarget{"https://up/", "", "d1"}));
}

// Each instantiation has the same signature whatever T is, so one table can hold pointers to
// decoders of different records. A decode that succeeds is reported as an Api error, which the
// caller's check for Kind::Unexpected then rejects.
template <class T>
ApiError decode_failure(const std::string& body) {
    auto result = decode_answer<T>(200, std::string_view(body));
    if (result) return ApiError::api("decoded unexpectedly");
    return result.error();
}

TEST(DecodeAnswer, RejectsTheWholeRecordOnAnyFault) {
    struct Case {
        const char* name;
        ApiError (*decode)(const std::string&);
        std::string body;
        std::string exact;     // the exact message when not empty
        std::string contains;  // else a part of it
    };
    // A row may leave both `exact` and `contains` empty, as the one with id 18446744073709551616
    // (2^64, one too many for a u64) does; then just the kind and the display prefix are checked.
    // Missing fields are reported in a fixed order: `{"ok":true}` decoded as a Folder names `id`,
    // not `name`. A fault inside a list element fails the whole list, so no partial Listing comes
    // back.
    const Case cases[] = {
        {"session without session_id", decode_failure<Session>, R"({"ok":true,"site_name":"S"})",
         "missing field `session_id`", ""},
        {"folder without name", decode_failure<Folder>, R"({"ok":true,"id":1})",
         "missing field `name`", ""},
        {"first missing field is named", decode_failure<Folder>, R"({"ok":true})",
         "missing field `id`", ""},
        {"upload target without url", decode_failure<UploadTarget>, R"({"ok":true})",
         "missing field `url`", ""},
        {"duplicate field", decode_failure<Folder>, R"({"ok":true,"id":1,"name":"a","id":2})",
         "duplicate field `id`", ""},
        {"duplicate inside a list element", decode_failure<Listing>,
         R"({"ok":true,"files":[{"id":1,"name":"a"},{"id":2,"name":"b","size":1,"size":1}]})",
         "duplicate field `size`", ""},
        {"duplicate list", decode_failure<Listing>, R"({"ok":true,"files":[],"files":[]})",
         "duplicate field `files`", ""},
        {"size as a digit string", decode_failure<Folder>,
         R"({"ok":true,"id":1,"name":"a","size":"123"})", "", "string \"123\", expected u64"},
        {"parent_id null", decode_failure<Folder>,
         R"({"ok":true,"id":1,"name":"a","parent_id":null})", "", "null, expected u64"},
        {"negative id", decode_failure<Folder>, R"({"ok":true,"id":-1,"name":"a"})", "",
         "integer `-1`"},
        {"id with a fraction", decode_failure<Folder>, R"({"ok":true,"id":1.0,"name":"a"})", "",
         "expected u64"},
        {"id with an exponent", decode_failure<Folder>, R"({"ok":true,"id":1e3,"name":"a"})", "",
         "expected u64"},
        {"id above 2^64-1", decode_failure<Folder>,
         R"({"ok":true,"id":18446744073709551616,"name":"a"})", "", ""},
        {"name as a number", decode_failure<Folder>, R"({"ok":true,"id":1,"name":5})", "",
         "expected a string"},
        {"public as 1", decode_failure<Listing>,
         R"({"ok":true,"files":[{"id":1,"name":"a","public":1}]})", "",
         "integer `1`, expected a boolean"},
        {"ready as a string", decode_failure<Listing>,
         R"({"ok":true,"files":[{"id":1,"name":"a","ready":"true"}]})", "", "expected a boolean"},
        {"one bad element fails the list", decode_failure<Listing>,
         R"({"ok":true,"files":[{"id":1,"name":"a"},{"id":2}]})", "missing field `name`", ""},
        {"list element that is not an object", decode_failure<FolderTree>,
         R"({"ok":true,"folders":[3]})", "", "expected struct Folder"},
        {"list that is null", decode_failure<Listing>, R"({"ok":true,"folders":null})", "",
         "null, expected a sequence"},
        {"list that is an object", decode_failure<Listing>, R"({"ok":true,"files":{}})", "",
         "map, expected a sequence"},
        {"balance as a string", decode_failure<Stat>, R"({"ok":true,"balance":"1.5"})", "",
         "expected f64"},
        {"link that is not a string", decode_failure<Links>, R"({"ok":true,"links":["a",null]})",
         "", "null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiError e = c.decode(c.body);
        EXPECT_EQ(e.kind, Kind::Unexpected) << e.display();
        if (!c.exact.empty()) {
            EXPECT_EQ(e.message, c.exact);
        }
        if (!c.contains.empty()) {
            EXPECT_NE(e.message.find(c.contains), std::string::npos) << e.message;
        }
        // rfind with position 0 is a starts-with test. The prefix is added by display() and is not
        // part of `message`, which is why the exact texts above lack it.
        EXPECT_EQ(e.display().rfind("unexpected response: ", 0), 0u);
    }
}

// Each body is broken in a different way, yet all must end as an ordinary Unexpected error instead
// of a crash or a thrown exception.
TEST(DecodeAnswer, SurvivesHostileInput) {
    // Deep nesting, invalid UTF-8 and stray bytes must end as typed errors.
    std::string deep(100000, '[');
    // The bytes 0xFF and 0xFE never occur in valid UTF-8. Apart from them the body is well-formed
    // JSON.
    std::string bad_utf8 = "{\"ok\":true,\"error\":\"\xff\xfe\"}";
    // The length is given because a constructor taking just the pointer would stop at the NUL. The
    // 12 bytes are the 10 of `{"ok":true`, the NUL and the closing brace.
    std::string nul_inside("{\"ok\":true\0}", 12);
    for (const std::string* body : {&deep, &bad_utf8, &nul_inside}) {
        auto result = decode_answer<Listing>(200, std::string_view(*body));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::Unexpected);
    }
}

// The one-pass reader used for large answers must agree with the reference
// decoder on every input, successes and failures alike.
template <class T>
void expect_same_as_reference(long status, const std::string& body) {
    SCOPED_TRACE(body.substr(0, 120));
    // The fast decoder gets a copy with at least 64 bytes of capacity beyond the text, while the
    // reference decoder reads the caller's string.
    std::string padded = body;
    padded.reserve(body.size() + 64);
    auto fast = decode_answer<T>(status, padded);
    auto reference = detail::decode_answer_reference<T>(status, body);
    // The message is built only when this check fails, and then exactly one side holds an error;
    // the conditional picks that side, so error() is never called on a value.
    ASSERT_EQ(fast.has_value(), reference.has_value())
        << (fast ? reference.error().display() : fast.error().display());
    if (fast) {
        EXPECT_EQ(*fast, *reference);
    } else {
        EXPECT_EQ(fast.error(), reference.error());
    }
}

TEST(DecodeAnswer, FastPathAgreesWithTheReference) {
    // Small bodies at the edges of the grammar and of the answer rules: an escaped key that spells
    // `id`, repeated `ok` and `error` keys, numbers such as -0, 01 and 1e999, a lone surrogate
    // pair, bad literals and cut-off text. No expected result is written down, since the reference
    // decoder supplies it.
    const std::string listings[] = {
        R"({"ok":true,"files":[{"id":1,"name":"a"},{"id":2,"name":"b","public":true}],"folders":[]})",
        R"({"folders":[{"id":3,"name":"x","size":18446744073709551615}],"ok":true})",
        R"({"ok":true,"files":[{"\u0069d":1,"name":"escaped key"}]})",
        R"({"ok":true,"files":[{"id":1,"id":1,"name":"a"}]})",
        R"({"ok":true,"files":[{"id":-0,"name":"a"}]})",
        R"({"ok":true,"files":[{"id":1.5,"name":"a"}]})",
        R"({"ok":true,"files":[{"id":18446744073709551616,"name":"a"}]})",
        R"({"ok":true,"files":[{"id":1,"name":"a\ud83d\ude00\n"}]})",
        R"({"ok":true,"x":[1,,2]})",
        R"({"ok":true,"x":nul})",
        R"({"ok":true,"x":"\uZZZZ"})",
        R"({"ok":true,"x":{"a":[{"b":null}],"a":01}})",
        R"({"ok":true,"x":[1e999]})",
        R"({"ok":true} x)",
        R"({"ok":true}   )",
        R"({"ok":true,"ok":false})",
        R"({"ok":false,"ok":true})",
        R"({"ok":true,"error":5,"error":"Session expired"})",
        R"({"ok":true,"error":"Session expired?"})",
        R"({"ok":true,"error":"fine","files":null})",
        R"({"ok":1,"files":[]})",
        R"([{"ok":true}])",
        R"({"ok":true,"files":[{"id":1,"name":"a","ready":"true"}]})",
        R"({"ok":true,"files":[{"id":1}]})",
        R"({"ok":true,"files":[{"id":1,"name":"a"})",
        "",
    };
    for (const auto& body : listings) {
        // The three statuses take the same body down different rules: 200 can succeed, 401 turns
        // JSON into an expired session and 503 can never succeed.
        for (long status : {200L, 401L, 503L}) expect_same_as_reference<Listing>(status, body);
    }
    // Balances are doubles, so the long ones must round to the same bits in both decoders.
    // Nineteen digits always fit in a 64-bit integer, while twenty may not; longer digit strings
    // are where a reader that collects digits in such an integer needs care.
    const std::string stats[] = {
        R"({"ok":true,"balance":1.25,"space_used":1,"space_total":2})",
        R"({"ok":true,"balance":12345678901234567890123})",
        R"({"ok":true,"balance":-3})",
        R"({"ok":true,"balance":1E2})",
        // More than 19 significant digits: the one-pass reader once read this
        // as -5.4e-05 (found by fuzzing).
        R"({"ok":true,"balance":-0.03842337203685477580833})",
        R"({"ok":true,"balance":1.00000000000000000000000000001e-3})",
    };
    for (const auto& body : stats) expect_same_as_reference<Stat>(200, body);
}

// An Api error shows the server's text with no prefix, while network and unexpected errors put a
// fixed one in front. An expired session carries no text of its own here.
TEST(ApiErrorText, EachKindHasItsFixedText) {
    EXPECT_EQ(ApiError::network("timed out").display(), "network error: timed out");
    EXPECT_EQ(ApiError::api("Folder exists").display(), "Folder exists");
    EXPECT_EQ(ApiError::session_expired().display(), "session expired");
    EXPECT_EQ(ApiError::unexpected("bad").display(), "unexpected response: bad");
}

}  // namespace
}  // namespace plim::api
