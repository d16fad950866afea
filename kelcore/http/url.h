#pragma once

#include <cstdint>

#include "kel/types.h"

/// The parts of an internet URL (RFC 3986), percent-decoded.
struct UrlInet {
    KelString scheme;  ///< "http" or "https"
    KelString user;
    KelString password;
    KelString host;
    std::uint16_t port = 0;
    KelString path;  ///< begins with "/" or is empty
};

/// Parses "http[s]://[user:password@]host[:port][/path]". False for anything else, control characters
/// included.
bool UrlParseInet(const KelString& text, UrlInet& url);

/// A resource path percent-encoded for the wire: every byte but unreserved characters and "/" (RFC 3986).
KelString UrlEncodePath(const KelString& path);

/// The reverse; false for a malformed escape or an escaped zero byte.
bool UrlDecodePath(const KelString& encoded, KelString& path);

/// "http://user:password@address" with user and password percent-encoded; `address` is "host:port".
KelString UrlForAgent(const KelString& user, const KelString& password, const KelString& address);
