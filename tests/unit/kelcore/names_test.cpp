#include "kelcore/device_name.h"
#include "kelcore/http/url.h"

#include <gtest/gtest.h>

#include "kel/text.h"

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

TEST(Url, AnythingElseIsRefusedAndTheResultLeftAlone) {
    KelVector<KelString> refused = SplitText(
        " http: http:// ftp://h/ file:///etc/passwd //h/p http://h:0/ http://h:65536 http://h: http://h:8a "
        "http://h:+80 "
        "http:///h http:/h http:h http://h:080 http://010.0.0.1/ http://0x7f.1/ http://h:000080 http://:80/ "
        "http://u@h/ "
        "http://u:p@q@h/ http://u%0a:p@h/ http://u:p%@h/ http://[::1]/ http://a..b/ http://-a/ http://a-/ "
        "http://1.2.3/ "
        "http://1.2.3.256/ http://h\r\n/ http://h?q http://h/p?q http://h/p#f http://h/%zz http://h/%4 "
        "http://h/% "
        "http://h/%00 http://h/%0d%0a http://h/\n http://h/<",
        ' ');
    for (const char* blank : {" http://h", "http://a b/", "http://h ", "http://h/a b"})
        refused.push_back(blank);
    refused.push_back("http://" + KelString(64, 'a') + "/");
    for (const KelString& text : refused) {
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

const std::string kGuid = "0AF1C2D3-4E5F-6789-ABCD-EF0123456789";

TEST(DeviceName, ItsPartsAreCheckedAsAWhole) {
    const std::string longest(253, 'h');
    using Texts = std::vector<std::string>;
    const std::tuple<bool (*)(std::string_view), Texts, Texts> cases[] = {
        {IsGuid,
         {kGuid},
         {"", kGuid + "0", kGuid.substr(1), "0af1c2d3-4e5f-6789-abcd-ef0123456789",
          "0AF1C2D34-E5F-6789-ABCD-EF0123456789", "0AF1C2D3-4E5F-6789-ABCD-EF012345678G", kGuid + "\n"}},
        {IsHostName, {"a", "10.0.0.1", "relay-1.x_y.Org", longest}, {"", longest + "h", "a b", "a/b", "h\n"}},
        {IsMacAddress,
         {"00-1B-2C-3D-4E-5F"},
         {"", "00-1B-2C-3D-4E", "00-1b-2C-3D-4E-5F", "00:1B:2C:3D:4E:5F", "00-1B-2C-3D-4E-5F-60"}},
        {IsDeviceUrl,
         {"10.0.0.1:1610/" + kGuid, "h:0/" + kGuid, longest + ":99999/" + kGuid},
         {"", kGuid, "h/" + kGuid, "h:/" + kGuid, ":1/" + kGuid, "h:123456/" + kGuid, "h:1x/" + kGuid,
          "h:1:2/" + kGuid, "h:1/" + kGuid + "/", "/h:1/" + kGuid, "h:1/" + kGuid.substr(1)}},
    };
    for (const auto& [check, good, bad] : cases) {
        for (const std::string& text : good)
            EXPECT_TRUE(check(text)) << text;
        for (const std::string& text : bad)
            EXPECT_FALSE(check(text)) << text;
    }
}

TEST(DeviceName, TheGuidStandsAloneOrBehindOneElement) {
    EXPECT_EQ(GuidOfDevice(kGuid), kGuid);
    EXPECT_EQ(GuidOfDevice("any \xC3\xA4/" + kGuid), kGuid);
    for (const std::string& text :
         {std::string(), "/" + kGuid, "a/b/" + kGuid, "a/" + kGuid + "/", "a" + kGuid, "\xFF/" + kGuid})
        EXPECT_EQ(GuidOfDevice(text), "") << text;
}

std::string Joined(const std::optional<DevicePathName>& name) {
    if (!name) return "refused";
    return name->address + " " + name->host + " " + name->port + " " + name->guid + " " + name->macAddress +
           " " + name->ipAddress + " " + name->networkMask;
}

TEST(DevicePathName, IsSplitWhateverItsPartsHold) {
    for (const auto& [text, parts] : {std::pair{"h:80/g/m/i/k", "h:80 h 80 g m i k"},
                                      {"h/g/m/i/k", "h h  g m i k"},
                                      {"h:8:9/g/m/i/k/rest", "h:8:9 h 8:9 g m i k"},
                                      {"h:80/g/m/i/k\xFFrest", "h:80 h 80 g m i k"}})
        EXPECT_EQ(Joined(SplitDevicePathName(text)), parts) << text;
    for (const char* text :
         {"h:80/g/m/i", "h:80/g/m/i/", "/g/m/i/k/x", "h:80/g//i/k/x", "h\xFF:80/g/m/i/k", ""})
        EXPECT_EQ(Joined(SplitDevicePathName(text)), "refused") << text;
}

TEST(DevicePathName, IsParsedWhenEveryPartIsWellFormed) {
    const std::string rest = "/00-1b-2C/10.0.0.1/255.0.0.0";
    EXPECT_EQ(Joined(ParseDevicePathName("h:80/" + kGuid + rest)),
              "h:80 h 80 " + kGuid + " 00-1b-2C 10.0.0.1 255.0.0.0");
    const std::string start = "h:80/" + kGuid;
    for (const std::string& text :
         {"h/" + kGuid + rest, "h:123456/" + kGuid + rest, "h h:80/" + kGuid + rest, "h:80/G" + rest,
          start + "/00:1B/10.0.0.1/255.0.0.0", start + "/" + std::string(33, '0') + "/10.0.0.1/255.0.0.0",
          start + "/00/10.0.0.x/255.0.0.0", start + "/00/10.0.0.1/mask", start + rest + "/",
          start + rest + "/x", start + rest + "\n", start + rest + "\xFF", start})
        EXPECT_EQ(Joined(ParseDevicePathName(text)), "refused") << text;
}

}  // namespace
