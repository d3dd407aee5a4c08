// The release check's HTTPS client over libcurl, run on the "updates" thread only.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "app/updates.hpp"

namespace updates {

namespace {

// libcurl's global set-up (TLS library, certificate store) is not safe against other threads
// doing the same, and takes long enough that the UI thread must never do it.
std::once_flag g_curl_once;
bool g_curl_ready = false;

struct Body {
  std::string bytes;
  bool started = false;    // some of the final response's body came
  bool too_large = false;  // and more than BODY_LIMIT of it: the transfer was stopped
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  Body& b = *static_cast<Body*>(user);
  const std::size_t n = size * count;
  b.started = true;
  if (n > BODY_LIMIT - b.bytes.size()) {
    b.too_large = true;
    return 0;  // any other count than given stops the transfer
  }
  b.bytes.append(data, n);
  return n;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

std::expected<Response, ReleaseError> https_get(const std::string& url,
                                                const ClientOptions& options) {
  const auto network = std::unexpected(ReleaseError::Network);
  std::call_once(g_curl_once,
                 [] { g_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!g_curl_ready) return network;
  const std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return network;
  CURL* c = easy.get();
  Body body;
  const std::string root = options.trusted_root ? options.trusted_root->string() : std::string();
  // Only a plain GET goes out: libcurl adds no user agent, referer, cookie or encoding of its
  // own unless told to, and nothing here tells it to.
  bool set = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS) == CURLE_OK &&
             // An empty proxy turns off the proxy variables of the environment too.
             curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
             // Name resolution must not time out through SIGALRM in a threaded program.
             curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limit.count())) ==
                 CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_body) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  if (set && options.trusted_root) {
    // The file alone: the system's certificate folder is not consulted either.
    set = curl_easy_setopt(c, CURLOPT_CAINFO, root.c_str()) == CURLE_OK &&
          curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr)) == CURLE_OK;
  }
  if (!set) return network;
  const CURLcode done = curl_easy_perform(c);
  if (body.too_large) return std::unexpected(ReleaseError::Server);
  if (done != CURLE_OK) {
    // A body that broke off after it began is an answer that could not be read; without a
    // body, nothing answered (libcurl drops the bodies of the redirects it follows).
    return std::unexpected(body.started && done != CURLE_TOO_MANY_REDIRECTS
                               ? ReleaseError::Server
                               : ReleaseError::Network);
  }
  long status = 0;
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0)
    return network;
  return Response{status, std::move(body.bytes)};
}

}  // namespace updates
