#include "kelcore/http/url.h"

#include <gtest/gtest.h>

#include <string>

TEST(UrlParse, TakesTheURLApartAndDecodesIt) {
    UrlInet url;
    ASSERT_TRUE(UrlParseInet("HTTP://agent:p%40ss%3A%2F%25w@relay-1.example.org:8080/A/b%20c%23", url));
    EXPECT_EQ(url.scheme, "http");
    EXPECT_EQ(url.user, "agent");
    EXPECT_EQ(url.password, "p@ss:/%w");
    EXPECT_EQ(url.host, "relay-1.example.org");
    EXPECT_EQ(url.port, 8080);
    EXPECT_EQ(url.path, "/A/b c#");

    ASSERT_TRUE(UrlParseInet("https://10.0.0.1", url));
    EXPECT_EQ(url.port, 443);
    EXPECT_TRUE(url.user.empty());
    EXPECT_TRUE(url.path.empty());

    ASSERT_TRUE(UrlParseInet("http://u:a:b@h", url));
    EXPECT_EQ(url.password, "a:b") << "only the first colon separates";
}

TEST(UrlParse, RefusesAnythingElseAndLeavesTheResultAlone) {
    const std::string refused[] = {"",
                                   "http:",
                                   "http://",
                                   "ftp://h/",
                                   "file:///etc/passwd",
                                   "//h/p",
                                   " http://h",
                                   "http://h ",
                                   "http://h:0/",
                                   "http://h:65536",
                                   "http://h:",
                                   "http://h:8a",
                                   "http://h:+80",
                                   "http://h:000080",
                                   "http://:80/",
                                   "http://[::1]/",
                                   "http://a..b/",
                                   "http://-a/",
                                   "http://a-/",
                                   "http://1.2.3/",
                                   "http://1.2.3.256/",
                                   "http://a b/",
                                   "http://h/a b",
                                   "http://h/%zz",
                                   "http://h/%4",
                                   "http://h/%",
                                   "http://h/%00",
                                   "http://h/%0d%0a",
                                   "http://h/\n",
                                   "http://h\r\n/",
                                   "http://u@h/",
                                   "http://u:p@q@h/",
                                   "http://u%0a:p@h/",
                                   "http://h?q",
                                   "http://h/p?q",
                                   "http://h/p#f",
                                   "http://h/<",
                                   "http://u:p%@h/",
                                   "http://" + std::string(64, 'a') + "/"};
    for (const std::string& text : refused) {
        UrlInet url;
        url.host = "before";
        EXPECT_FALSE(UrlParseInet(text, url)) << text;
        EXPECT_EQ(url.host, "before") << text;
    }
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

TEST(UrlForAgentText, ParsesBackToItsParts) {
    const KelString password = "a:b@c/d?e#f%g \xC3\xA9'";
    UrlInet url;
    ASSERT_TRUE(UrlParseInet(UrlForAgent("na me:@", password, "10.1.2.3:1610"), url));
    EXPECT_EQ(url.user, "na me:@");
    EXPECT_EQ(url.password, password);
    EXPECT_EQ(url.host, "10.1.2.3");
    EXPECT_EQ(url.port, 1610);
}
