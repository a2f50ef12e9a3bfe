/*
 * Serves the page's sprite calls: it checks the arguments, sends the request to the matching
 * endpoint with the call's token, and shapes the reply. Pictures come back as data URLs, and other
 * replies must be JSON objects. A group's detail can be large, so its text is rearranged in place
 * where possible and read into values only when that fails. Methods that address a group pass its
 * key through one check first, before it becomes part of a path. Saving an export stays local: it
 * decodes the page's base64 and writes the file the user picks in a dialog.
 */
#include "content/media/sprites.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "app/core/base64.h"
#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "app/core/file_util.h"
#include "app/core/json_text.h"
#include "app/core/text_util.h"
#include "backend/api_client.h"
#include "content/media/sprite_endpoints.h"
#include "content/request.h"

namespace morvi {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace ep = endpoints;

constexpr const char* kNoSpriteIdText = "Choose a sprite to show.";
// The sizes in these texts are written out by hand, while the checks use constants defined
// elsewhere; a changed limit needs its text changed as well.
constexpr const char* kPayloadTooLargeText = "The sprite editor's request exceeds 32 MiB.";
constexpr const char* kPayloadNotObjectText = "The sprite editor's request is not a JSON object.";
constexpr const char* kBadExportNameText = "The export's file name is not one the launcher saves.";
constexpr const char* kExportTooLargeText = "The export exceeds 64 MiB.";
constexpr const char* kExportNotBase64Text = "The export's data is not base64.";
constexpr const char* kNoWindowText = "The launcher window is not ready yet.";

// The endpoint is held by reference, which stays valid because the endpoints are constants that
// live as long as the program.
struct Action {
  const char* name;
  const api::Endpoint& endpoint;
};
const Action kActions[] = {
    {"save", ep::kSpriteGroupSave},       {"export", ep::kSpriteGroupExport},
    {"import", ep::kSpriteGroupImport},   {"preview", ep::kSpriteGroupPreview},
    {"publish", ep::kSpriteGroupPublish}, {"discard", ep::kSpriteGroupDiscard},
};

// Compares with the ASCII digits directly, so neither the locale nor a negative char matters, as
// they would with the C library's isdigit.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "0", or one to seven digits without a leading zero; moves `s` past it.
bool TakeNumber(std::string_view& s) {
  // The whole run of digits is counted before it is judged, so "12345678" is refused and not cut
  // to seven digits. "479_0" leaves "_0" in `s`, "007" is refused, and on a refusal `s` stays as
  // it was.
  size_t n = 0;
  while (n < s.size() && IsDigit(s[n])) ++n;
  if (n == 0 || n > 7 || (n > 1 && s[0] == '0')) return false;
  s.remove_prefix(n);
  return true;
}

std::string PngDataUrl(std::string_view bytes) {
  std::string out;
  // Base64 writes 4 characters for each 3 bytes, the last group padded: 10 bytes give (10 + 2) / 3
  // * 4 = 16. Reserving the full size avoids growing the string while a large picture is added.
  out.reserve(kPngDataUrlPrefix.size() + (bytes.size() + 2) / 3 * 4);
  out += kPngDataUrlPrefix;
  out += EncodeBase64(bytes);
  return out;
}

// A reply's text as one JSON object, read once; what is not UTF-8 becomes
// U+FFFD.
Result<ordered_json> ObjectReply(std::string body, const api::Endpoint& endpoint) {
  auto parsed = ReadJsonText(body);
  // The values own their texts, so the reply's text is dropped at once and a large reply is not
  // held in both forms for longer than needed.
  body = std::string();
  if (!parsed) return Fail(api::UnreadableReply(api::RequestName(endpoint), "not JSON"));
  if (!parsed->is_object())
    return Fail(api::UnreadableReply(api::RequestName(endpoint), "not a JSON object"));
  return std::move(*parsed);
}

// The member `key` of `from`, taken out of it: a text (absent or null is
// ""), or an error naming it.
Result<std::string> TakeText(ordered_json& from, const char* key) {
  auto it = from.find(key);
  if (it == from.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(std::string("\"") + key + "\" is not a text");
  // Moves the text out and leaves an empty one in `from`, so a long TOML is not copied; the same
  // member cannot be taken twice.
  return std::move(it->get_ref<std::string&>());
}

// The members of the group's detail after its document, as the page reads
// them, moved out of `reply`: revision, status, key and TOML (texts) and
// the frame numbers.
Result<ordered_json> GroupMembers(ordered_json& reply) {
  // An ordered object keeps the members in the order they are added. It is never empty, since
  // missing texts become "" and missing frames an empty list, and DetailInPlace relies on that
  // when it joins this object to the document.
  ordered_json out = ordered_json::object();
  for (const char* key : {"revision", "status", "key", "toml"}) {
    auto text = TakeText(reply, key);
    if (!text) return Fail(std::move(text.error()));
    out[key] = std::move(*text);
  }
  ordered_json frames = ordered_json::array();
  if (auto it = reply.find("frames"); it != reply.end() && !it->is_null()) {
    if (!it->is_array()) return Fail("\"frames\" is not a list");
    for (const auto& f : *it) {
      // Whole numbers pass, signed or unsigned; 1.0 is a floating-point value in JSON terms here
      // and is refused.
      if (!f.is_number_integer()) return Fail("\"frames\" holds something other than a number");
      frames.push_back(f);
    }
  }
  out["frames"] = std::move(frames);
  return out;
}

// Its 12 characters are also the offset at which the document must start in the rewritten text.
constexpr std::string_view kDocumentHead = "{\"document\":";

// The group's detail as the page reads it, as JSON text written over the
// reply's own text: the document (a free-form object, or absent when the
// backend has no sprite editor) moves to the front as it stands, without
// being read into values, and GroupMembers follow it. Nothing when the
// reply's text must be read into values first (see ReadJsonMembers); an
// error when it is read and found wrong.
std::optional<Result<std::string>> DetailInPlace(std::string& body) {
  // The two layers of the result mean different things: nothing tells the caller to try again with
  // normalised text, and an error is final. Both returns of nothing come before the first change
  // to `body`, so the caller still has the whole reply to work with.
  auto members = ReadJsonMembers(body);
  if (!members) return std::nullopt;
  ordered_json reply = ordered_json::object();
  const JsonMember* document = nullptr;
  // When a key appears twice, the later one wins, for the document as for the other members.
  // Unknown members are passed over and do not reach the page.
  for (const auto& m : *members) {
    if (m.key == "document") {
      document = &m;
    } else if (m.key == "revision" || m.key == "status" || m.key == "key" || m.key == "toml" ||
               m.key == "frames") {
      auto value = ReadJsonText(std::string_view(body).substr(m.begin, m.end - m.begin));
      if (!value) return std::nullopt;
      reply[m.key] = std::move(*value);
    }
  }
  auto rest = GroupMembers(reply);
  if (!rest) return Result<std::string>(Fail(std::move(rest.error())));
  // The tail must be complete before `body` is touched, because the move below may overwrite the
  // members it was made from.
  std::string tail = JsonText(*rest);  // {"revision":...,"frames":[...]}
  // No other JSON value begins with "null", so four characters settle it. A null document is
  // treated like an absent one, and the tail alone is the answer.
  if (document && body.compare(document->begin, 4, "null") == 0) document = nullptr;
  if (!document) return Result<std::string>(std::move(tail));
  // The document may only move towards the front or stay, which the offset check ensures, so it
  // always fits in the text. Anything but an object, such as a list or a number, is replaced by {}
  // in the other branch.
  if (body[document->begin] == '{' && document->begin >= kDocumentHead.size()) {
    const size_t size = document->end - document->begin;
    // The ranges can overlap, hence memmove. In {"key":"5_479_0","document":{"a":1}} the document
    // is 7 characters at offset 28; it moves to 12 and the text is cut to 19. The head is written
    // after the move, over the first 12 characters, so that it cannot damage a document that
    // starts further on.
    std::memmove(body.data() + kDocumentHead.size(), body.data() + document->begin, size);
    body.resize(kDocumentHead.size() + size);
  } else {
    body.resize(kDocumentHead.size());
    body += "{}";
  }
  body.replace(0, kDocumentHead.size(), kDocumentHead);
  body += ',';
  // Starts at index 1 to leave out the tail's opening brace; the comma just added takes its place,
  // and the tail's closing brace ends the whole object.
  body.append(tail, 1);
  return Result<std::string>(std::move(body));
}

}  // namespace

// For "5_479_0" the prefix "5_" goes first, then 479, the underscore and 0, and nothing may
// remain. "6_1_0", "5_479" and "5_479_0_1" all fail. An accepted key therefore holds just digits
// and underscores and stays one path segment.
bool IsSpriteGroupKey(std::string_view key) {
  if (key.size() < 2 || (key[0] != '4' && key[0] != '5') || key[1] != '_') return false;
  key.remove_prefix(2);
  if (!TakeNumber(key) || key.empty() || key[0] != '_') return false;
  key.remove_prefix(1);
  return TakeNumber(key) && key.empty();
}

// The characters allowed leave no room for a path separator or a space. The extension is compared
// by case, so "a.ZIP" is refused, and the save method counts on one being there.
bool IsExportName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (char c : name) {
    const bool plain = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  for (std::string_view ext : {".zip", ".png", ".json", ".dat", ".obj", ".mtl"})
    if (name.size() > ext.size() && name.ends_with(ext)) return true;
  return false;
}

// The session is checked before the key, so a signed-out user hears about that first. The filled
// path is used for error texts by the detail call; the other callers need only the success.
Result<std::string> CheckSpriteTarget(const CallContext& call, const std::string& key) {
  if (!call.signed_in()) return Fail(ErrorCode::kUnauthorized, kNotSignedInText);
  if (!IsSpriteGroupKey(key)) return Fail(kBadSpriteKeyText);
  return api::FillPath(ep::kSpriteGroup, {{"key", key}});
}

Result<ordered_json> CacheEditorActionRequest(const std::string& token,
                                              const api::Endpoint& endpoint,
                                              const api::PathArgs& args, std::string body) {
  auto reply = api::SendTextWithToken(token, endpoint, args, std::move(body));
  if (!reply) return Fail(std::move(reply.error()));
  return ObjectReply(std::move(*reply), endpoint);
}

Result<std::string> CacheFetchMediaSpritePng(CallContext& call, const std::string& id) {
  // An empty id is refused here, as it would leave the path without its last segment.
  if (id.empty()) return Fail(kNoSpriteIdText);
  auto bytes = api::GetBytesWithToken(call.token(), ep::kMediaSpritePng, {{"id", id}});
  if (!bytes) return Fail(std::move(bytes.error()));
  return PngDataUrl(*bytes);
}

Result<CacheSpriteGroupList> CacheListSpriteGroups(CallContext& call, const std::string& search,
                                                   int64_t page, int64_t per) {
  // Paging is brought into range before the query is built, and an empty search is left out of the
  // query altogether.
  auto paging = staff::NormalizePaging(page, per, kSpriteGroupMaxPer, kSpriteGroupDefaultPer);
  auto body = api::GetBytesWithToken(
      call.token(), ep::kSpriteGroups, {},
      api::Query().SetIfNotEmpty("search", search).Set("page", paging.page).Set("per", paging.per));
  if (!body) return Fail(std::move(body.error()));
  auto reply = ObjectReply(std::move(*body), ep::kSpriteGroups);
  if (!reply) return Fail(std::move(reply.error()));
  CacheSpriteGroupList list;
  // The ordered values are converted to the plain JSON type for decoding; the order of the members
  // is lost, which does not matter to fields found by name.
  if (auto st = api::Decode(json(*reply), &list, api::RequestName(ep::kSpriteGroups)); !st)
    return Fail(std::move(st.error()));
  return list;
}

Result<WrittenJson> CacheGetSpriteGroup(CallContext& call, const std::string& key) {
  auto path = CheckSpriteTarget(call, key);
  if (!path) return Fail(std::move(path.error()));
  auto body = api::GetBytesWithToken(call.token(), ep::kSpriteGroup, {{"key", key}});
  if (!body) return Fail(std::move(body.error()));
  auto unreadable = [&](const Error& why) {
    return Fail(api::UnreadableReply(api::RequestName(ep::kSpriteGroup, *path), why.Text()));
  };
  // The first attempt works on the reply's own text and leaves it whole if it gives nothing, which
  // the second attempt depends on.
  auto written = DetailInPlace(*body);
  if (!written) {
    // Read into values (what is not UTF-8 becomes U+FFFD, "-0" becomes 0)
    // and written anew, the text reads as it stands.
    auto reply = ObjectReply(std::move(*body), ep::kSpriteGroup);
    if (!reply) return Fail(std::move(reply.error()));
    std::string text = JsonText(std::move(*reply));
    written = DetailInPlace(text);
    // There is one retry. If even freshly written text cannot be taken in place, the call reports
    // an unreadable reply.
    if (!written) return unreadable(Error("not readable as it stands"));
  }
  if (!*written) return unreadable(written->error());
  return WrittenJson{std::move(**written)};
}

Result<std::string> CacheFetchSpriteGroupFramePng(CallContext& call, const std::string& key,
                                                  int64_t frame) {
  if (auto path = CheckSpriteTarget(call, key); !path) return Fail(std::move(path.error()));
  auto bytes = api::GetBytesWithToken(call.token(), ep::kSpriteGroupFramePng,
                                      {{"key", key}, {"frame", frame}});
  if (!bytes) return Fail(std::move(bytes.error()));
  return PngDataUrl(*bytes);
}

Result<ordered_json> CacheSpriteEditorAction(CallContext& call, const std::string& key,
                                             const std::string& action, std::string payload) {
  if (auto path = CheckSpriteTarget(call, key); !path) return Fail(std::move(path.error()));
  // The size is checked before the text is scanned as JSON, so an oversized payload costs no scan.
  if (payload.size() > kEditorPayloadMaxBytes) return Fail(kPayloadTooLargeText);
  const Action* chosen = nullptr;
  for (const auto& a : kActions)
    if (action == a.name) chosen = &a;
  if (!chosen) return Fail(kUnknownSpriteActionText);
  // The text goes out as it stands.
  if (!IsJsonObjectText(payload)) return Fail(kPayloadNotObjectText);
  return CacheEditorActionRequest(call.token(), chosen->endpoint, {{"key", key}},
                                  std::move(payload));
}

Result<ordered_json> CacheSpriteLiveTargets(CallContext& call, const std::string& key) {
  if (auto path = CheckSpriteTarget(call, key); !path) return Fail(std::move(path.error()));
  auto body = api::GetBytesWithToken(call.token(), ep::kSpriteGroupLiveTargets, {{"key", key}});
  if (!body) return Fail(std::move(body.error()));
  return ObjectReply(std::move(*body), ep::kSpriteGroupLiveTargets);
}

Result<std::string> CacheSaveSpriteExport(CallContext& call, const std::string& name,
                                          const std::string& data) {
  // Name, size and encoding are all checked before the dialog opens, so the user is not asked for
  // a place for data that cannot be saved.
  if (!IsExportName(name)) return Fail(kBadExportNameText);
  if (data.size() > kExportDataMaxChars) return Fail(kExportTooLargeText);
  auto bytes = DecodeBase64(data);
  if (!bytes) return Fail(kExportNotBase64Text);
  auto shell = call.shared_shell();
  if (!shell) return Fail(kNoWindowText);
  SaveDialogOptions options;
  options.title = "Save export";
  options.default_filename = name;
  // The search finds a dot, since IsExportName has demanded a known extension. For "frame.1.png"
  // it takes ".png", and the filter reads "png files (*.png)".
  const std::string ext = name.substr(name.rfind('.'));
  options.filters.push_back({ext.substr(1) + " files (*" + ext + ")", "*" + ext});
  auto path = shell->SaveFileDialog(options);
  if (!path) return Fail(std::move(path.error()));
  // An empty path means the dialog was cancelled, which is a success with an empty text and not an
  // error.
  if (path->empty()) return std::string();
  // A new file beside the chosen name, synced and renamed over it: a link
  // at the name is replaced, never written through, and a failure removes
  // the new file and leaves what was there.
  if (auto st = ReplaceFile(*path, *bytes); !st)
    return Fail("Could not save the export to " + ShortPath(*path), st.error());
  return *path;
}

// The listed names stand in the order of each function's parameters after the call itself. Methods
// that do not go through CheckSpriteTarget have no session check of their own and depend on the
// need for a session stated here.
void RegisterSpriteMethods(MethodRegistry& r) {
  r.Add("CacheFetchMediaSpritePng", &CacheFetchMediaSpritePng, {"id"}, Needs::kSession);
  r.Add("CacheListSpriteGroups", &CacheListSpriteGroups, {"search", "page", "per"},
        Needs::kSession);
  r.Add("CacheGetSpriteGroup", &CacheGetSpriteGroup, {"key"}, Needs::kSession);
  r.Add("CacheFetchSpriteGroupFramePng", &CacheFetchSpriteGroupFramePng, {"key", "frame"},
        Needs::kSession);
  r.Add("CacheSpriteEditorAction", &CacheSpriteEditorAction, {"key", "action", "payload"},
        Needs::kSession);
  r.Add("CacheSpriteLiveTargets", &CacheSpriteLiveTargets, {"key"}, Needs::kSession);
  r.Add("CacheSaveSpriteExport", &CacheSaveSpriteExport, {"name", "data"}, Needs::kSession);
}

}  // namespace morvi
