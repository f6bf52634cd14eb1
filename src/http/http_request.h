// The request head of an HTTP GET: exactly the request line and the headers below, built in a
// growable string so that long announce URLs go out whole.
//
//   GET <target> HTTP/1.1
//   Host: <host>[:<port> when not the scheme's own, 80 or 443]
//   User-Agent: Kavolin/1171
//   Accept-Encoding: gzip
//   [Authorization: Basic <credentials>]
//
// The target is the whole URL through an HTTP proxy, else the path or "/".
#pragma once

#include <string>

#include "http/http_url.h"

namespace kv {

std::string HttpRequestHead(const HttpUrl& url, bool through_http_proxy);

}  // namespace kv
