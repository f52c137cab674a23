/*
 * Checks how a typed host becomes the base address of requests, and how form fields are
 * percent-encoded into a request body. Each host goes through both base_address and an ApiClient
 * built from it, because the two must agree.
 */
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/form.hpp"

namespace plim::api {
namespace {

TEST(BaseAddress, FollowsTheTypedHost) {
    struct Case {
        const char* host;
        const char* base;
    };
    // With a scheme at the very start, scheme and path stay and trailing slashes go; otherwise the
    // host is cut at the first /, ? or # and gets https.
    const Case cases[] = {
        // A leading blank keeps the scheme rule from applying: the host is normalised.
        {" https://files.example.org/sub/page?x=1#top", "https://files.example.org"},
        {"https://files.example.org///", "https://files.example.org"},
        {"http://127.0.0.1:8080/site/", "http://127.0.0.1:8080/site"},
        {"http://files.example.org", "http://files.example.org"},
        {"files.example.org/", "https://files.example.org"},
        {"files.example.org", "https://files.example.org"},
        {"  files.example.org?q  ", "https://files.example.org"},
        {"files.example.org#x", "https://files.example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(base_address(c.host), c.base);
        EXPECT_EQ(ApiClient(c.host).base(), c.base);
    }
}

TEST(NormalizeHost, StripsSchemePathAndBlanks) {
    EXPECT_EQ(normalize_host("  http://host.example:81/a/b "), "host.example:81");
    EXPECT_EQ(normalize_host("https://host.example?x"), "host.example");
    // A tab counts as a blank, and so does the space left over once the fragment is cut off.
    EXPECT_EQ(normalize_host("\thost.example #x"), "host.example");
    EXPECT_EQ(normalize_host(""), "");
}

TEST(FormEncoding, EncodesEveryByteButTheUnreservedSet) {
    EXPECT_EQ(percent_encode("AZaz09-._~!*()"), "AZaz09-._~!*()");
    EXPECT_EQ(percent_encode("a b&c=d+e/f?'%"), "a%20b%26c%3Dd%2Be%2Ff%3F%27%25");
    // Encoding works on bytes, so FF, which is not valid UTF-8, passes through as %FF instead of
    // failing.
    EXPECT_EQ(percent_encode("\xC3\xA9\xFF"), "%C3%A9%FF");
    EXPECT_EQ(encode_form({{"op", "x"}, {"", ""}, {"k", "v v"}}), "op=x&=&k=v%20v");
}

}  // namespace
}  // namespace plim::api
