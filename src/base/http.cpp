/*
 * Runs HTTP requests through a libcurl that is loaded at run time, and offers a few URL helpers
 * built on the same library. send() fills an Impl with the request, start() turns it into curl
 * options, and drive() then steps the transfer on the caller's thread until the final response
 * head is there. After that the body is pulled: next_chunk() drives the same transfer only while
 * its buffer is empty, and the reading helpers are built on it. The curl callbacks write the head
 * and body into the Impl, which also holds the sticky error and the deadlines. Code that calls
 * into curl must first see curl_ready() hold, since the function pointers may be null otherwise.
 */
#include "base/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>

#include "base/deadline.hpp"
#include "base/unicode.hpp"

namespace quorvane::base::http {

namespace {

// Line ends are stripped only at the back, where a raw header line carries them: "\t a b \r\n"
// becomes "a b". The result is a view into the caller's text and copies nothing.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// libcurl and the ~30 libraries it pulls in are loaded on the first HTTP use instead of at process start:
// most one-shot commands never speak HTTP, and loading them costs more than the rest of start-up.
struct CurlApi {
  // decltype does not evaluate its operand, so these declarations take the exact signatures from
  // the curl header without creating a link-time reference to the library.
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
};

// The pointers in `api` may be used only while `error` is empty; after a failed load some or all
// of them are null.
struct LoadedCurl {
  CurlApi api;
  std::string error;  // empty when loaded
};

LoadedCurl load_curl() {
  LoadedCurl out;
  // RTLD_NOW makes unresolved symbols fail here, where they can be reported, instead of at a later
  // call. RTLD_LOCAL keeps the library's symbols out of the global lookup scope.
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    // Read once into a variable, because dlerror() clears the message it returns.
    const char* why = ::dlerror();
    out.error = std::string("cannot load libcurl: ") + (why != nullptr ? why : "unknown error");
    return out;
  }
  bool ok = true;
  // A missing symbol does not stop the loop of bindings, but only the first missing name is kept
  // for the error text. The slot's own type drives the cast, so each pointer gets the signature
  // declared in CurlApi.
  auto bind = [&](auto& slot, const char* name) {
    void* sym = ::dlsym(lib, name);
    if (sym == nullptr) {
      if (ok) out.error = std::string("cannot load libcurl: missing ") + name;
      ok = false;
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
  };
  bind(out.api.global_init, "curl_global_init");
  bind(out.api.url, "curl_url");
  bind(out.api.url_set, "curl_url_set");
  bind(out.api.url_get, "curl_url_get");
  bind(out.api.url_cleanup, "curl_url_cleanup");
  bind(out.api.free, "curl_free");
  bind(out.api.multi_init, "curl_multi_init");
  bind(out.api.easy_init, "curl_easy_init");
  bind(out.api.multi_remove_handle, "curl_multi_remove_handle");
  bind(out.api.easy_cleanup, "curl_easy_cleanup");
  bind(out.api.multi_cleanup, "curl_multi_cleanup");
  bind(out.api.slist_free_all, "curl_slist_free_all");
  bind(out.api.slist_append, "curl_slist_append");
  bind(out.api.easy_setopt, "curl_easy_setopt");
  bind(out.api.multi_add_handle, "curl_multi_add_handle");
  bind(out.api.multi_wakeup, "curl_multi_wakeup");
  bind(out.api.multi_perform, "curl_multi_perform");
  bind(out.api.multi_info_read, "curl_multi_info_read");
  bind(out.api.easy_strerror, "curl_easy_strerror");
  bind(out.api.multi_poll, "curl_multi_poll");
  // The library stays loaded for the life of the process; its global set-up runs exactly once.
  if (ok && out.api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) out.error = "cannot initialise libcurl";
  return out;
}

// The function-local static makes the load happen once even when several threads arrive together.
// A failed load is remembered too and is not tried again in this process.
const LoadedCurl& loaded_curl() {
  static const LoadedCurl loaded = load_curl();
  return loaded;
}

}  // namespace

// The outcome is dropped here; a load error stays stored and is reported by start() or
// ensure_available().
void warm_up() { (void)loaded_curl(); }

namespace {

// The loaded library's entry points; only valid once `curl_ready()` holds.
const CurlApi& curl() { return loaded_curl().api; }
bool curl_ready() { return loaded_curl().error.empty(); }

// The lower-case name wins, and an empty value counts as unset, so an empty lower-case variable
// still lets the upper-case one apply. The result points into the environment and is not owned by
// the caller.
const char* env(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if (v == nullptr || *v == '\0') v = std::getenv(upper);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// Parts of the URL that must never reach an error text: userinfo and query.
std::vector<std::string> secret_parts(std::string_view url) {
  std::vector<std::string> parts;
  CURLU* u = curl().url();
  if (u == nullptr) return parts;
  std::string s(url);
  // Schemes this libcurl cannot transfer are still parsed, so that credentials in such a URL are
  // found as well.
  if (curl().url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    for (auto part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_QUERY}) {
      char* v = nullptr;
      if (curl().url_get(u, part, &v, 0) == CURLUE_OK && v != nullptr) {
        // Empty parts must stay out of the list: scrub() would match an empty text at every
        // position and never finish.
        if (*v != '\0') parts.emplace_back(v);
        curl().free(v);
      }
    }
  }
  curl().url_cleanup(u);
  // Also the raw query text as written, in case it was not normalised.
  if (auto q = url.find('?'); q != std::string_view::npos) {
    auto end = url.find('#', q);
    std::string raw(url.substr(q + 1, end == std::string_view::npos ? std::string_view::npos : end - q - 1));
    if (!raw.empty()) parts.push_back(std::move(raw));
  }
  return parts;
}

// Replaces each occurrence of each secret with three asterisks. The search goes on behind the
// replacement, so inserted asterisks are not scanned again for the same secret.
std::string scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    for (auto pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos)) {
      text.replace(pos, s.size(), "***");
      pos += 3;
    }
  }
  return text;
}

// Groups curl's result codes into the kinds callers act on. Codes not listed become Transport,
// among them CURLE_PARTIAL_FILE and CURLE_GOT_NOTHING, which drive() marks by their message text
// instead.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return ErrorKind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return ErrorKind::Tls;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::TooLarge;
    default:
      return ErrorKind::Transport;
  }
}

}  // namespace

// The first match wins when a header is repeated. The returned view points into `headers` and is
// valid only as long as that entry is unchanged.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (unicode::ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// One transfer with everything curl points at while it runs. Its address is given to the
// callbacks, so it must not move; Response holds it by unique_ptr, and moving a Response moves
// only that pointer.
struct Response::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  // curl writes its detailed error text here, so the array has to outlive the easy handle.
  char errbuf[CURL_ERROR_SIZE] = {};
  // Kept for the whole transfer because curl does not copy the body set with CURLOPT_POSTFIELDS;
  // it reads straight from this string.
  Request request;
  // Filled in start() before the handles exist, so that errors made through make_error() during
  // the transfer are scrubbed.
  std::vector<std::string> secrets;
  CancellationToken token;
  CancellationToken::Registration registration;

  // Response head as it arrives; reset at every new status line (1xx, redirects).
  std::uint16_t status = 0;
  Headers headers;
  // Set by the blank line that ends the last head, or by the first body bytes. send() waits for
  // it, and phase_timeout() uses it to name the phase.
  bool head_final = false;

  std::string buffer;  // body bytes received but not yet handed out
  bool done = false;   // curl finished the transfer
  bool closed = false;
  std::optional<Error> error;  // sticky outcome once failed
  // Time of the last header line or body bytes, or of the start; the idle time-out is measured
  // from here.
  std::chrono::steady_clock::time_point last_progress;
  // Deadline of the current phase (head, then body) from Timeouts::head / Timeouts::body.
  std::optional<std::chrono::steady_clock::time_point> phase_deadline;

  ~Impl() { cleanup(); }

  // Runs from the destructor, from fail() and from Response::close(). The pointers are nulled at
  // the end, so a second call does nothing.
  void cleanup() {
    // The registration must go first: its destructor waits for a running wake-up callback,
    // which uses the multi handle.
    registration.reset();
    // An easy handle has to leave its multi handle before it is freed. The two lists go last
    // because curl refers to them without copying while the easy handle exists.
    if (multi != nullptr && easy != nullptr) curl().multi_remove_handle(multi, easy);
    if (easy != nullptr) curl().easy_cleanup(easy);
    if (multi != nullptr) curl().multi_cleanup(multi);  // closes the connection
    if (header_list != nullptr) curl().slist_free_all(header_list);
    if (resolve_list != nullptr) curl().slist_free_all(resolve_list);
    easy = nullptr;
    multi = nullptr;
    header_list = nullptr;
    resolve_list = nullptr;
  }

  // Errors whose text may quote the URL must be built here, so that its user name, password and
  // query are masked.
  Error make_error(ErrorKind kind, std::string message, int curl_code = 0) const {
    return Error{kind, scrub(std::move(message), secrets), curl_code};
  }

  // curl calls this with one complete header line at a time, status lines and the closing blank
  // line included. Returning the full size reports the line as consumed; any other number would
  // make curl abort the transfer.
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string_view line(data, size * n);
    self->last_progress = std::chrono::steady_clock::now();
    if (line.starts_with("HTTP/")) {
      // A new status line starts a new head, so headers from a 1xx answer or a followed redirect
      // do not mix with the final ones.
      self->headers.clear();
      self->head_final = false;
      auto sp = line.find(' ');
      self->status = 0;
      if (sp != std::string_view::npos) {
        unsigned v = 0;
        // In "HTTP/1.1 200 OK" the digits after the first space are read up to the next non-digit,
        // giving 200. A line without a space leaves the status at 0.
        for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          v = v * 10 + static_cast<unsigned>(line[i] - '0');
        self->status = static_cast<std::uint16_t>(std::min(v, 999u));
      }
      return size * n;
    }
    std::string_view t = trim_blanks(line);
    if (t.empty()) {
      // End of one response head: final unless informational or a redirect curl will follow.
      bool informational = self->status >= 100 && self->status < 200;
      bool redirect = self->request.follow_redirects &&
                      (self->status == 301 || self->status == 302 || self->status == 303 || self->status == 307 ||
                       self->status == 308) &&
                      find_header(self->headers, "location").has_value();
      // After a redirect curl is expected to follow, the flag stays false and the next status line
      // resets the head. If the transfer ends there instead, send() accepts this head as final.
      if (!informational && !redirect) self->head_final = true;
      return size * n;
    }
    // A line that starts with a blank continues the previous value: "X: a" followed by "  b" gives
    // the value "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !self->headers.empty()) {
      auto& v = self->headers.back().value;
      v += ' ';
      v += t;  // obsolete line folding
      return size * n;
    }
    // Only the first colon separates, so "Host: h:81" keeps "h:81" as its value. Lines without a
    // colon are skipped.
    if (auto colon = t.find(':'); colon != std::string_view::npos) {
      self->headers.push_back(Header{std::string(t.substr(0, colon)), std::string(trim_blanks(t.substr(colon + 1)))});
    }
    return size * n;
  }

  // Appends without ever pausing the transfer. While next_chunk() is reading, growth is held back
  // by drive(), which takes no further step once the buffer has data.
  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->head_final = true;  // body bytes only follow the final head
    self->buffer.append(data, size * n);
    self->last_progress = std::chrono::steady_clock::now();
    return size * n;
  }

  // Checks the request, sets the curl options and hands the transfer to the multi handle; no
  // network step happens until drive(). On an early error return the handles and lists made so far
  // stay in the members and are freed by the destructor.
  std::expected<void, Error> start() {
    if (!curl_ready()) return std::unexpected(Error{ErrorKind::Transport, loaded_curl().error});
    // libcurl takes the URL as a C string: one with a NUL would be cut there and name another resource.
    if (request.url.find('\0') != std::string::npos) {
      return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid URL: it contains a NUL character"});
    }
    secrets = secret_parts(request.url);
    multi = curl().multi_init();
    easy = curl().easy_init();
    if (multi == nullptr || easy == nullptr) {
      return std::unexpected(Error{ErrorKind::Transport, "cannot create HTTP transfer"});
    }
    auto& r = request;
    bool ok = true;
    // Once one option fails, the short circuit skips the later ones, and the result is tested once
    // below. easy_setopt is variadic, so each value must already have the type curl reads: hence
    // 1L and the casts to long and curl_off_t.
    auto set = [&](CURLoption o, auto v) { ok = ok && curl().easy_setopt(easy, o, v) == CURLE_OK; };
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_HEADERFUNCTION, &Impl::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Impl::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, r.max_redirects);
    // The connect time-out covers the name lookup too (it runs on a resolver thread of libcurl's).
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.timeouts.connect.count()));
    // A transfer that ends while its lookup is still pending (time-out, cancel, close) leaves the
    // resolver thread to finish on its own instead of joining it: the join would hold the caller until
    // the system resolver gives up, which with an unresponsive name server is up to 30 s per query,
    // whatever the request's own limits. The detached thread frees its state when its lookup returns.
    // Optional: a libcurl without the option (older than 7.87) still works, with the old wait.
    (void)curl().easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    // Without a total limit the option is left unset, and curl's default is no limit on the whole
    // transfer.
    if (r.timeouts.total) set(CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeouts.total->count()));
    if (!r.user_agent.empty()) set(CURLOPT_USERAGENT, r.user_agent.c_str());
    // A private trust bundle (a company proxy's CA, a test server's CA) replaces the system store.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') set(CURLOPT_CAINFO, ca);

    // Proxies from the environment, upper- or lower-case names.
    bool https = r.url.size() >= 8 && unicode::ascii_iequals(std::string_view(r.url).substr(0, 8), "https://");
    // The variable for the URL's scheme wins over all_proxy. A URL without a written scheme counts
    // as http here.
    const char* proxy = https ? env("https_proxy", "HTTPS_PROXY") : env("http_proxy", "HTTP_PROXY");
    if (proxy == nullptr) proxy = env("all_proxy", "ALL_PROXY");
    if (proxy != nullptr) set(CURLOPT_PROXY, proxy);
    if (const char* no_proxy = env("no_proxy", "NO_PROXY")) set(CURLOPT_NOPROXY, no_proxy);

    // The checks must come before the append, because curl sends each list entry as it stands.
    for (const auto& h : r.headers) {
      // A line break or NUL would let a value inject further header lines.
      auto bad = [](std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) != v.npos; };
      if (h.name.empty() || bad(h.name) || h.name.find(':') != std::string::npos || bad(h.value)) {
        return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid HTTP header"});
      }
      std::string line = h.name + ": " + h.value;
      // With nothing after the colon curl would leave the header out instead of sending it empty.
      if (h.value.empty()) line = h.name + ";";  // curl's form for a header with an empty value
      // A failed append returns null and leaves the old list intact, so the member is replaced
      // only after the test and cleanup() can still free it.
      curl_slist* next = curl().slist_append(header_list, line.c_str());
      if (next == nullptr) return std::unexpected(Error{ErrorKind::Transport, "out of memory"});
      header_list = next;
    }
    if (header_list != nullptr) set(CURLOPT_HTTPHEADER, header_list);
    for (const auto& entry : r.resolve) {
      // Entries are passed on as C strings, so a NUL would cut one short.
      if (entry.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid address entry"});
      }
      curl_slist* next = curl().slist_append(resolve_list, entry.c_str());
      if (next == nullptr) return std::unexpected(Error{ErrorKind::Transport, "out of memory"});
      resolve_list = next;
    }
    if (resolve_list != nullptr) set(CURLOPT_RESOLVE, resolve_list);

    // POST, PUT and PATCH count as having a body even when it is empty, so they announce a length
    // of zero.
    bool has_body = !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
    // A GET with body bytes does not fit the plain GET option and takes the last branch. HEAD
    // takes its own branch, where a body is not passed to curl.
    if (r.method == "GET" && !has_body) {
      set(CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      // The explicit size lets the body contain NUL bytes; without it curl would measure the data
      // as a C string.
      if (has_body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        set(CURLOPT_POSTFIELDS, r.body.data());
      }
      // Setting post fields makes curl send POST, so other methods put their own name in the
      // request line. A DELETE without a body goes through here too.
      if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (!ok) return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid HTTP request options"});
    if (curl().multi_add_handle(multi, easy) != CURLM_OK) {
      return std::unexpected(Error{ErrorKind::Transport, "cannot start HTTP transfer"});
    }
    last_progress = std::chrono::steady_clock::now();
    // The head time-out starts before the first network step, so it also covers name lookup,
    // connecting and sending the request.
    if (r.timeouts.head) phase_deadline = saturating_deadline(last_progress, *r.timeouts.head);
    CURLM* m = multi;
    // curl_multi_wakeup may be called from another thread while this one waits in multi_poll. The
    // callback only ends the wait; drive() then sees the cancelled token at the top of its loop.
    // It captures the raw handle, so the registration must not outlive it.
    registration = token.on_cancel([m] { curl().multi_wakeup(m); });
    return {};
  }

  // Drives the transfer until `ready()` holds, the transfer ends, or it fails.
  template <class Ready>
  std::expected<void, Error> drive(Ready ready) {
    using namespace std::chrono;
    // ready() is asked first, so data already received is delivered even after a cancel or a
    // passed deadline. A stored error comes before the plain end, because fail() also sets
    // `closed`.
    while (!ready()) {
      if (error) return std::unexpected(*error);
      if (done || closed) return {};
      if (token.is_cancelled()) return fail(ErrorKind::Cancelled, "request cancelled");
      // Checked before every step: a body that trickles in never lets the poll below time out.
      if (phase_deadline && steady_clock::now() >= *phase_deadline) return phase_timeout();
      int running = 0;
      if (curl().multi_perform(multi, &running) != CURLM_OK) {
        return fail(ErrorKind::Transport, "HTTP transfer failed");
      }
      int queued = 0;
      // One step can finish the transfer, and curl reports that through this queue rather than
      // through the return value of multi_perform.
      while (CURLMsg* msg = curl().multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // Copied out because the message belongs to the multi handle, which fail() frees below.
        CURLcode code = msg->data.result;
        if (code != CURLE_OK) {
          std::string text = curl().easy_strerror(code);
          if (errbuf[0] != '\0') text += std::string(": ") + errbuf;
          if (code == CURLE_PARTIAL_FILE || code == CURLE_GOT_NOTHING) {
            // Say plainly that the peer hung up mid-message (callers decide on retries by it).
            text = "connection closed before message completed: " + text;
          }
          // fail() frees the handles at once, but the head and buffer live in this object and
          // survive. If 10 bytes came in before a reset, next_chunk() returns those 10 bytes and
          // the following call returns the error.
          auto failed = fail(kind_of(code), std::move(text), static_cast<int>(code));
          // What arrived before the failure is handed out first; the error follows it.
          if (ready()) return {};
          return failed;
        }
        done = true;
      }
      // Asked again after the step, since waiting in the poll would delay what has just arrived.
      if (ready() || done) return {};
      // Upper limit of one wait; the time-outs below can only shorten it. With an idle limit of 30
      // s and 29.6 s of silence, 400 ms are left and the poll waits 400 ms.
      int wait_ms = 1000;
      if (request.timeouts.idle) {
        auto left = duration_cast<milliseconds>(saturating_deadline(last_progress, *request.timeouts.idle) -
                                                steady_clock::now());
        if (left.count() <= 0) return fail(ErrorKind::Timeout, "no data received within the idle time-out");
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, left.count()));
      }
      if (phase_deadline) {
        // Rounded up so the poll never wakes just before the deadline and spins.
        auto left = ceil<milliseconds>(*phase_deadline - steady_clock::now());
        if (left.count() <= 0) return phase_timeout();
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, left.count()));
      }
      // Returns early on socket activity or a wake-up. Running out the wait is not an error: the
      // loop goes round and checks the limits again.
      if (curl().multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
        return fail(ErrorKind::Transport, "HTTP transfer failed");
      }
    }
    return {};
  }

  // The wording follows the phase: send() replaces the head deadline with the body deadline once
  // the head is complete.
  std::unexpected<Error> phase_timeout() {
    return fail(ErrorKind::Timeout, head_final ? "response body not received within the time-out"
                                               : "response head not received within the time-out");
  }

  // Stores the error before returning it, so that later calls on the same response report the same
  // failure instead of touching the freed handles.
  std::unexpected<Error> fail(ErrorKind kind, std::string message, int curl_code = 0) {
    error = make_error(kind, std::move(message), curl_code);
    // Tear the transfer down now so the connection is closed without waiting for the owner.
    cleanup();
    closed = true;
    return std::unexpected(*error);
  }
};

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Move operations and destructor are defaulted here, where Impl is a complete type, because
// unique_ptr needs that to delete it.
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

// Both read through impl_, which is null after a move, so they need a Response that still owns its
// transfer.
std::uint16_t Response::status() const { return impl_->status; }
const Headers& Response::headers() const { return impl_->headers; }

// Has three outcomes: a non-empty piece of body, an empty optional at the regular end, or an
// error. Bytes that came in together with the head are already buffered and are returned without a
// network step.
std::expected<std::optional<std::string>, Error> Response::next_chunk() {
  auto& s = *impl_;
  if (s.buffer.empty()) {
    if (auto r = s.drive([&] { return !s.buffer.empty(); }); !r) return std::unexpected(r.error());
  }
  if (!s.buffer.empty()) {
    std::string out;
    // The swap hands the bytes over without copying and leaves the buffer empty, which makes the
    // next call drive the transfer again.
    out.swap(s.buffer);
    return std::optional<std::string>(std::move(out));
  }
  if (s.error) return std::unexpected(*s.error);
  if (!s.done) {
    // Closed by the owner before the end of the body.
    return std::unexpected(Error{ErrorKind::Cancelled, "response closed"});
  }
  return std::optional<std::string>();
}

// Reads until the body ends or would exceed the limit. A body of exactly `limit` bytes is not
// marked as truncated, because only a further piece sets the flag.
std::expected<Response::Prefix, Error> Response::read_prefix(std::size_t limit) {
  Prefix out;
  while (true) {
    auto chunk = next_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return out;
    std::string_view piece = **chunk;
    // The collected body never exceeds the limit, so the subtraction cannot wrap. With a limit of
    // 10, 8 bytes held and a piece of 5, only 2 are appended and the transfer is closed.
    if (piece.size() > limit - out.body.size()) {
      out.body.append(piece.substr(0, limit - out.body.size()));
      out.truncated = true;
      close();
      return out;
    }
    out.body += piece;
  }
}

// Too long a body is an error here and the part already read is dropped; use read_prefix() to keep
// it.
std::expected<std::string, Error> Response::read_all(std::size_t limit) {
  auto read = read_prefix(limit);
  if (!read) return std::unexpected(read.error());
  if (read->truncated) {
    return std::unexpected(Error{ErrorKind::TooLarge, "response body exceeds " + std::to_string(limit) + " bytes"});
  }
  return std::move(read->body);
}

// May be called repeatedly and on a moved-from object. Bytes already buffered can still be read;
// after them next_chunk() reports the cancelled kind, or the regular end if the transfer had
// finished before.
void Response::close() {
  if (!impl_ || impl_->closed) return;
  impl_->cleanup();
  impl_->closed = true;
}

// Returns as soon as the final head is known, while the body may still be on its way. On an error
// return the Impl is destroyed, which ends the transfer and closes its connection.
std::expected<Response, Error> send(Request request, const CancellationToken& token) {
  auto impl = std::make_unique<Response::Impl>();
  impl->request = std::move(request);
  impl->token = token;
  if (auto r = impl->start(); !r) return std::unexpected(r.error());
  auto& s = *impl;
  if (auto r = s.drive([&] { return s.head_final; }); !r) return std::unexpected(r.error());
  if (!s.head_final) {
    if (s.status == 0) return std::unexpected(s.make_error(ErrorKind::Transport, "no HTTP response received"));
    s.head_final = true;  // the transfer ended right after a head (e.g. an unfollowed redirect)
  }
  // The head deadline must go even when no body limit is set, or it would cut off a body that is
  // still being read.
  s.phase_deadline.reset();
  if (s.request.timeouts.body) s.phase_deadline = deadline_after(*s.request.timeouts.body);
  return Response(std::move(impl));
}

// A callback that returns false closes the response and counts as success, so the caller must
// remember for itself that it stopped early. The view passed in is valid only during the call.
std::expected<void, Error> for_each_chunk(Response& response, const std::function<bool(std::string_view)>& on_chunk) {
  while (true) {
    auto chunk = response.next_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return {};
    if (!on_chunk(**chunk)) {
      response.close();
      return {};
    }
  }
}

// Status and headers are copied out because the response, and the transfer with it, is destroyed
// on return.
std::expected<FullResponse, Error> fetch(Request request, const CancellationToken& token, std::size_t limit) {
  auto response = send(std::move(request), token);
  if (!response) return std::unexpected(response.error());
  auto body = response->read_all(limit);
  if (!body) return std::unexpected(body.error());
  return FullResponse{response->status(), response->headers(), std::move(*body)};
}

// Triggers the load if it has not happened yet, so a missing library can be reported before a
// request is built.
std::expected<void, Error> ensure_available() {
  if (!curl_ready()) return std::unexpected(Error{ErrorKind::Transport, loaded_curl().error});
  return {};
}

std::optional<std::string> resolve_url_reference(std::string_view base, std::string_view reference) {
  if (!curl_ready()) return std::nullopt;
  CURLU* u = curl().url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  std::string b(base), ref(reference);
  // A base without a scheme would be taken as "http://" + text by the default guessing; refuse it.
  if (curl().url_set(u, CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl().url_set(u, CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl().url_set(u, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl().url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) out = std::string(full);
    curl().free(full);
  }
  curl().url_cleanup(u);
  return out;
}

std::string redact_url(std::string_view url) {
  std::string out = "<invalid url>";
  if (!curl_ready()) return out;
  CURLU* u = curl().url();
  if (u == nullptr) return out;
  std::string s(url);
  if (curl().url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    curl().url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl().url_get(u, CURLUPART_HOST, &host, 0);
    curl().url_get(u, CURLUPART_PORT, &port, 0);
    curl().url_get(u, CURLUPART_PATH, &path, 0);
    if (scheme != nullptr && host != nullptr) {
      out = std::string(scheme) + "://" + host;
      // With no flags the port is returned only if the URL states one, so a default port is not
      // added.
      if (port != nullptr) out += std::string(":") + port;
      if (path != nullptr) out += path;
    }
    // Parts that were absent are still null here, which curl_free accepts.
    for (char* p : {scheme, host, port, path}) curl().free(p);
  }
  curl().url_cleanup(u);
  return out;
}

// Keeps the unreserved characters of URLs and escapes the others byte by byte, so '/' becomes
// "%2F" and a UTF-8 character becomes one escape per byte.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The unsigned value keeps the table index in range for bytes above 127: 0xC3 gives 12 and 3,
    // hence "%C3".
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// The views refer to string literals and stay valid for the life of the program. Codes not listed,
// such as 299, get the placeholder text at the end.
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// Accepts https for every host, and http only for "localhost" or a literal loopback address. No
// name lookup is made, so another name that resolves to loopback is refused, as is a URL that
// cannot be parsed.
bool is_https_or_loopback(std::string_view url) {
  if (!curl_ready()) return false;
  CURLU* u = curl().url();
  if (u == nullptr) return false;
  std::string s(url);
  std::string scheme;
  std::string host;
  // The same reading as the transfer's: a URL without a scheme is guessed the way curl guesses it.
  if (curl().url_set(u, CURLUPART_URL, s.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* v = nullptr;
    if (curl().url_get(u, CURLUPART_SCHEME, &v, 0) == CURLUE_OK && v != nullptr) scheme = v;
    curl().free(v);
    // Cleared so that a failing second call cannot leave the freed pointer for the next free.
    v = nullptr;
    if (curl().url_get(u, CURLUPART_HOST, &v, 0) == CURLUE_OK && v != nullptr) host = v;
    curl().free(v);
  }
  curl().url_cleanup(u);
  if (unicode::ascii_iequals(scheme, "https")) return true;
  if (!unicode::ascii_iequals(scheme, "http") || host.empty()) return false;
  if (unicode::ascii_iequals(host, "localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  // curl returns an IPv6 host in its brackets, which inet_pton does not take, so "[::1]" is parsed
  // as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::string inner = host.substr(1, host.size() - 2);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, inner.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

}  // namespace quorvane::base::http
