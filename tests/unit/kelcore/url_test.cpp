#include "kelcore/http/url.h"

#include <gtest/gtest.h>

namespace {

/// The parts of a URL, or "refused".
std::string Parts(const std::string& text) {
    UrlInet url;
    if (!UrlParseInet(text, url)) return "refused";
    return url.scheme + " " + url.user + " " + url.password + " " + url.host + " " +
           std::to_string(url.port) + " " + url.path;
}

TEST(Url, IsTakenApartAndDecoded) {
    EXPECT_EQ(Parts("HTTP://agent:p%40ss%3A%2F%25w@relay-1.example.org:8080/A/b%20c%23"),
              "http agent p@ss:/%w relay-1.example.org 8080 /A/b c#");
    EXPECT_EQ(Parts("https://10.0.0.1"), "https   10.0.0.1 443 ");
    EXPECT_EQ(Parts("http://u:a:b@h"), "http u a:b h 80 ") << "only the first colon separates";
    const KelString password = "a:b@c/d?e#f%g \xC3\xA9'";
    EXPECT_EQ(Parts(UrlForAgent("na me:@", password, "10.1.2.3:1610")),
              "http na me:@ " + password + " 10.1.2.3 1610 ");
}

void ExpectRefused(std::initializer_list<std::string> texts) {
    for (const std::string& text : texts) {
        UrlInet url;
        url.host = "before";
        EXPECT_FALSE(UrlParseInet(text, url)) << text;
        EXPECT_EQ(url.host, "before") << text;
    }
}

TEST(Url, AnythingElseIsRefusedAndTheResultLeftAlone) {
    ExpectRefused({"", "http:", "http://", "ftp://h/", "file:///etc/passwd", "//h/p", " http://h"});
    ExpectRefused({"http://h:0/", "http://h:65536", "http://h:", "http://h:8a", "http://h:+80"});
    ExpectRefused({"http:///h", "http:/h", "http:h", "http://h:080", "http://010.0.0.1/", "http://0x7f.1/"});
    ExpectRefused({"http://h:000080", "http://:80/", "http://u@h/", "http://u:p@q@h/", "http://u%0a:p@h/"});
    ExpectRefused({"http://u:p%@h/", "http://[::1]/", "http://a..b/", "http://-a/", "http://a-/"});
    ExpectRefused({"http://1.2.3/", "http://1.2.3.256/", "http://a b/", "http://h ", "http://h\r\n/"});
    ExpectRefused({"http://" + std::string(64, 'a') + "/", "http://h?q", "http://h/p?q", "http://h/p#f"});
    ExpectRefused({"http://h/a b", "http://h/%zz", "http://h/%4", "http://h/%", "http://h/%00"});
    ExpectRefused({"http://h/%0d%0a", "http://h/\n", "http://h/<"});
}

TEST(UrlPath, EveryByteButZeroSurvivesTheWire) {
    KelString path = "/";
    for (int byte = 1; byte < 256; ++byte)
        path += static_cast<char>(byte);
    const KelString encoded = UrlEncodePath(path);
    for (const char c : encoded)
        EXPECT_TRUE(c > ' ' && c < 0x7F && c != '?' && c != '#') << int(c);
    KelString decoded;
    ASSERT_TRUE(UrlDecodePath(encoded, decoded));
    EXPECT_EQ(decoded, path);
    EXPECT_EQ(UrlEncodePath("/a b/100%/x.y-z_~"), "/a%20b/100%25/x.y-z_~");
    for (const char* malformed : {"%", "%1", "%g0", "%00", "a%0"})
        EXPECT_FALSE(UrlDecodePath(malformed, decoded));
}

}  // namespace
