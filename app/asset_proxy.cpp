/*
 * Serves pictures to the interface from local paths by fetching them from their hosts. ServeHTTP
 * picks a route by prefix; each route turns the number at the end of the path into an address, and
 * ProxyImage fetches it and judges the bytes. News and music addresses come from tables that other
 * calls fill, each under its own lock, and the page names only a number. Fetches share a fixed
 * number of slots. Failures become short plain-text answers, and the host's own error body is
 * never passed on.
 */
#include "app/asset_proxy.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "app/core/text_util.h"
#include "backend/endpoints.h"

namespace morvi {
namespace {

// Only the types that the content check below lets through: a host that
// honours Accept must never be asked for one it would then refuse.
constexpr const char* kIconAccept = "image/png";
constexpr const char* kCoverAccept = "image/webp,image/png,image/jpeg,image/gif,image/bmp";
constexpr const char* kUnreachableText = "image server unreachable\n";
constexpr const char* kBadErrorText = "image server sent an unreadable error\n";
constexpr const char* kRejectedText = "image server sent no acceptable image\n";

bool SameName(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

// Drops headers set earlier, so a failure carries none left from a picture. A caller that wants
// another header must set it afterwards.
void PlainText(ProxyResponse& w, int status, std::string body) {
  w.status = status;
  w.headers.clear();
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.body = std::move(body);
}

void StatusText(ProxyResponse& w, int status) {
  PlainText(w, status, std::string(ReasonPhrase(status)) + "\n");
}

bool HasPrefixNoCase(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && SameName(s.substr(0, p.size()), p);
}

}  // namespace

// Header names are compared without regard to case; the pointer is valid only until the headers
// change.
const std::string* ProxyResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (SameName(n, name)) return &v;
  return nullptr;
}

void ProxyResponse::SetHeader(std::string name, std::string value) {
  // Removes each header of that name, whatever its case, so that the new value is the only one
  // left.
  for (auto it = headers.begin(); it != headers.end();)
    it = SameName(it->first, name) ? headers.erase(it) : std::next(it);
  headers.emplace_back(std::move(name), std::move(value));
}

std::string_view ReasonPhrase(int status) {
  // The IANA registry of status codes; an unregistered code answers the
  // phrase of its class.
  static constexpr std::array<std::pair<int, std::string_view>, 62> kPhrases = {{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  }};
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return phrase;
  // Integer division gives the class: 499 is not in the table and answers "Client Error". A code
  // outside 100 to 599 gets an empty phrase.
  switch (status / 100) {
    case 1:
      return "Informational";
    case 2:
      return "Success";
    case 3:
      return "Redirection";
    case 4:
      return "Client Error";
    case 5:
      return "Server Error";
    default:
      return "";
  }
}

// Reads the number between prefix and suffix, or nothing if the path has any other form. With the
// suffix ".png", a rest of "1277.png" gives 1277, while "1277", "01277.png" and "a/1277.png" are
// refused.
std::optional<int64_t> ParseTrailingID(std::string_view path, std::string_view prefix,
                                       std::string_view suffix, int64_t max) {
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
  if (!suffix.empty()) {
    if (!rest.ends_with(suffix)) return std::nullopt;
    rest.remove_suffix(suffix.size());
  }
  // Canonical digits only: no sign, space, fraction or leading zero.
  if (rest.empty() || rest.size() > 19) return std::nullopt;
  // A lone "0" is valid but "007" is not, so each number has exactly one spelling.
  if (rest.size() > 1 && rest[0] == '0') return std::nullopt;
  // The largest 19-digit number is just under 10^19 and the type holds about 1.8 * 10^19, so the
  // loop cannot overflow.
  uint64_t n = 0;  // 19 digits fit in 64 unsigned bits
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // A negative `max` is tested first, since the cast would turn it into a huge limit. Once n is no
  // larger than `max`, it also fits the signed result.
  if (max < 0 || n > static_cast<uint64_t>(max)) return std::nullopt;
  return static_cast<int64_t>(n);
}

// Copies only these four headers, which let the interface cache the picture; cookies and
// everything else the host sent stay behind.
void CopyCacheHeaders(ProxyResponse& destination, const http::Headers& source) {
  for (const char* name : {"Cache-Control", "ETag", "Expires", "Last-Modified"}) {
    const std::string* v = http::FindHeader(source, name);
    if (v && !v->empty()) destination.SetHeader(name, *v);
  }
}

// Tells the type from the first 512 bytes alone: markup first, then fixed signatures, then WebP,
// then a test for binary bytes. An empty body comes out as plain text, which ProxyImage refuses as
// no picture.
std::string SniffContentType(std::string_view body) {
  std::string_view data = body.substr(0, std::min<size_t>(body.size(), 512));
  // Markup may follow leading white space.
  size_t ws = 0;
  while (ws < data.size() && std::strchr("\t\n\x0c\r ", data[ws]) && data[ws] != '\0') ++ws;
  std::string_view text = data.substr(ws);
  static constexpr std::array<std::string_view, 17> kHtmlTags = {"<!DOCTYPE HTML",
                                                                 "<HTML",
                                                                 "<HEAD",
                                                                 "<SCRIPT",
                                                                 "<IFRAME",
                                                                 "<H1",
                                                                 "<DIV",
                                                                 "<FONT",
                                                                 "<TABLE",
                                                                 "<A",
                                                                 "<STYLE",
                                                                 "<TITLE",
                                                                 "<B",
                                                                 "<BODY",
                                                                 "<BR",
                                                                 "<P",
                                                                 "<!--"};
  for (std::string_view tag : kHtmlTags) {
    // The text must be longer than the tag, because the next line reads the character after it.
    if (!HasPrefixNoCase(text, tag) || text.size() <= tag.size()) continue;
    char end = text[tag.size()];
    // A tag counts only when a space or ">" follows, so "<B" matches "<b>" but not "<bold>".
    if (end == ' ' || end == '>') return "text/html; charset=utf-8";
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  struct Signature {
    std::string_view magic;
    const char* type;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of signatures that contain zero bytes. As a plain C
  // string, one that starts with a zero byte would be empty, and an empty prefix matches any data.
  static constexpr std::array<Signature, 13> kExact = {{
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
      {"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
      {"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"BM"sv, "image/bmp"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
      {"\x1A\x45\xDF\xA3"sv, "video/webm"},
  }};
  for (const auto& s : kExact)
    if (data.starts_with(s.magic)) return s.type;
  // Bytes 4 to 7 hold the RIFF length and differ from file to file, so they are skipped. The check
  // needs 14 bytes because the second part is six bytes from offset 8.
  if (data.size() >= 14 && data.substr(0, 4) == "RIFF" && data.substr(8, 6) == "WEBPVP")
    return "image/webp";
  // The loop variable is unsigned because a signed char would make bytes from 0x80 up negative and
  // count them as control characters. Tab, line feed, form feed, carriage return and escape are
  // let through as text.
  for (unsigned char c : data)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

// Gives the place back when the holder lets go of the slot, on whatever path it returns. A slot
// without an owner holds no place.
FetchSlots::Slot::~Slot() {
  if (owner_ == nullptr) return;
  {
    std::lock_guard lock(owner_->lock_);
    --owner_->in_use_;
  }
  // One place was freed, so waking one waiter is enough. The lock is already released, so that
  // waiter need not block on it again.
  owner_->freed_.notify_one();
}

// Waits for a free place and returns nothing if the page gives up first. `cancelled` is asked only
// while all places are taken, and it runs with the lock held, so it must not take or release a
// slot itself.
std::optional<FetchSlots::Slot> FetchSlots::Take(const std::function<bool()>& cancelled) {
  std::unique_lock lock(lock_);
  while (in_use_ >= capacity_) {
    if (cancelled && cancelled()) return std::nullopt;
    // The page's give-up is a flag, not a wake-up: look at it now and then.
    freed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  // Still under the lock that saw a free place, so two threads cannot both take the last one.
  ++in_use_;
  return std::optional<Slot>(std::in_place, this);
}

AssetProxyHandler::AssetProxyHandler(std::string item_icon_base, int fetches_in_flight)
    : fetch_slots_(std::make_unique<FetchSlots>(fetches_in_flight)) {
  while (!item_icon_base.empty() && item_icon_base.back() == '/') item_icon_base.pop_back();
  // The base ends in exactly one slash, however many it was given, so the file name can be
  // appended directly.
  item_icon_base_ = std::move(item_icon_base) + "/";
}

// Replaces the whole table, so articles missing from the new one answer 404 from then on. A
// request that has already copied its address carries on with it.
void AssetProxyHandler::SetNewsImages(std::map<int64_t, std::string> table) {
  std::unique_lock lock(news_images_lock_);
  news_images_ = std::move(table);
}

void AssetProxyHandler::ServeHTTP(const ProxyRequest& r, ProxyResponse& w) const {
  if (r.method != "GET") {
    StatusText(w, 405);
    // Set after StatusText, which clears the headers.
    w.SetHeader("Allow", "GET");
    return;
  }
  if (r.path.starts_with(endpoints::kLocalItemIconPrefix)) return ServeItemIcon(r, w);
  if (r.path.starts_with(endpoints::kLocalNewsImagePrefix)) return ServeNewsImage(r, w);
  if (r.path.starts_with(endpoints::kLocalMusicCoverPrefix)) return ServeMusicCover(r, w);
  StatusText(w, 404);
}

// The address is built from the parsed number and not from the path's text, so only digits reach
// the host's path. The last argument asks for the strict type check of icons.
void AssetProxyHandler::ServeItemIcon(const ProxyRequest& r, ProxyResponse& w) const {
  auto id = ParseTrailingID(r.path, endpoints::kLocalItemIconPrefix, ".png");
  if (!id) return StatusText(w, 404);
  std::string address = item_icon_base_ + std::to_string(*id) + ".png";
  ProxyImage(r, w, address, kItemIconLimit, true);
}

void AssetProxyHandler::ServeNewsImage(const ProxyRequest& r, ProxyResponse& w) const {
  // Covers are numbered by article id, which the news reader takes whole.
  auto id = ParseTrailingID(r.path, endpoints::kLocalNewsImagePrefix, "",
                            std::numeric_limits<int64_t>::max());
  if (!id) return StatusText(w, 404);
  std::string address;
  {
    std::shared_lock lock(news_images_lock_);
    auto it = news_images_.find(*id);
    if (it == news_images_.end()) return StatusText(w, 404);
    // Copied so that the lock is released before the fetch; holding it would make SetNewsImages
    // wait for a slow host.
    address = it->second;
  }
  ProxyImage(r, w, address, kNewsImageLimit, false);
}

// Remembers a cover's address and returns the local path that serves it, or an empty string when
// the address is not accepted. The same address keeps its number, so its path stays the same while
// it is remembered.
std::string AssetProxyHandler::AddMusicCover(const std::string& address) {
  auto accepted = SanitizeHttpsImageURL(address);
  if (!accepted) return "";
  std::lock_guard lock(music_covers_lock_);
  auto it = std::find_if(music_covers_.begin(), music_covers_.end(),
                         [&](const auto& cover) { return cover.second == *accepted; });
  int64_t id = 0;
  if (it != music_covers_.end()) {
    id = it->first;
    // Taken out here and appended again below, which makes it the newest. With covers 1, 2, 3,
    // asking for 1 again leaves 2, 3, 1, and 2 is the next to go.
    music_covers_.erase(it);
  } else {
    // Numbers only go up and are not handed out again, so the path of a dropped cover answers 404
    // and never shows a different picture.
    id = next_music_cover_++;
  }
  music_covers_.emplace_back(id, std::move(*accepted));
  // At most one cover is added per call, so removing the oldest one is enough to get back to the
  // limit.
  if (music_covers_.size() > kMusicCoversKept) music_covers_.erase(music_covers_.begin());
  return std::string(endpoints::kLocalMusicCoverPrefix) + std::to_string(id);
}

// Looking a cover up does not move it in the list; only AddMusicCover renews its place.
void AssetProxyHandler::ServeMusicCover(const ProxyRequest& r, ProxyResponse& w) const {
  auto id = ParseTrailingID(r.path, endpoints::kLocalMusicCoverPrefix, "",
                            std::numeric_limits<int64_t>::max());
  if (!id) return StatusText(w, 404);
  std::string address;
  {
    std::lock_guard lock(music_covers_lock_);
    auto it = std::find_if(music_covers_.begin(), music_covers_.end(),
                           [&](const auto& cover) { return cover.first == *id; });
    if (it == music_covers_.end()) return StatusText(w, 404);
    address = it->second;
  }
  ProxyImage(r, w, address, kMusicCoverLimit, false);
}

// Fetches one address and answers with the picture, or with a status and a short text. `limit`
// bounds the picture's body. `exact_type` admits only the icon type; without it any type that
// starts with "image/" will do.
void AssetProxyHandler::ProxyImage(const ProxyRequest& r, ProxyResponse& w,
                                   const std::string& address, int64_t limit,
                                   bool exact_type) const {
  http::Request request;
  request.url = address;
  request.timeout = kUpstreamTimeout;
  // A redirect is not followed, so the host cannot send the fetch to another address; it ends
  // below as a 502.
  request.follow_redirects = false;
  request.cancelled = r.cancelled;
  request.headers = {{"Accept", exact_type ? kIconAccept : kCoverAccept}};
  // Held until this function returns, so the place covers the whole transfer. Giving up while
  // waiting gets the same answer as a host that cannot be reached.
  std::optional<FetchSlots::Slot> slot = fetch_slots_->Take(r.cancelled);
  if (!slot) return PlainText(w, 502, kUnreachableText);
  // The size limit is chosen once the status is known: only a 200 may use the picture's limit, and
  // other replies get the one for errors.
  auto reply = http::Send(
      request, [limit](int status) { return status == 200 ? limit : kUpstreamErrorLimit; });
  if (!reply) return PlainText(w, 502, kUnreachableText);
  int status = reply->head.status;
  if (status != 200) {
    if (reply->read_failure) return PlainText(w, 502, kBadErrorText);
    // Errors keep their status, so a 404 stays a 404. Anything else that is not a 200, such as 204
    // or 302, turns into 502.
    return StatusText(w, status >= 400 && status <= 599 ? status : 502);
  }
  if (reply->read_failure) return PlainText(w, 502, kRejectedText);
  // Judged by the bytes; the Content-Type that the host claims is not consulted.
  std::string type = SniffContentType(reply->body);
  if (exact_type ? type != kItemIconType : !type.starts_with("image/"))
    return PlainText(w, 502, kRejectedText);
  w.status = 200;
  w.headers.clear();
  CopyCacheHeaders(w, reply->head.headers);
  // Names the type found above, and the nosniff header below tells the browser not to guess
  // another.
  w.SetHeader("Content-Type", type);
  // Has to come before the body is moved away below, or the length would be taken from a
  // moved-from string.
  w.SetHeader("Content-Length", std::to_string(reply->body.size()));
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.body = std::move(reply->body);
}

AssetProxyHandler& LocalImageHandler() {
  // Built on the first call, once even if several threads arrive together. It is never deleted, so
  // a request still running while the process exits does not lose it.
  static auto* handler = [] {
    std::string base = endpoints::kItemIconBase;
#ifdef MORVI_AUTOMATION
    // Only automation builds look at this variable; unset or empty, it leaves the usual base in
    // place.
    if (const char* env = std::getenv("MORVI_TEST_ITEM_ICON_BASE"); env && *env)  // NOLINT
      base = env;
#endif
    return new AssetProxyHandler(base);
  }();
  return *handler;
}

}  // namespace morvi
