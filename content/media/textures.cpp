/*
 * Implements the bound texture methods as thin, checked calls to the backend. A method first
 * obtains the session token, with an id check where it takes an id, then validates its own input,
 * and only then sends a request whose JSON answer is decoded into a record. Drafts are guarded by
 * revision: save, discard and preview each send the one they are based on, and publishing sends
 * the token that a preview returned. Export is the exception, since it sends nothing and writes
 * the checked payload to a file the user picks. No state is kept here between calls.
 */
#include "content/media/textures.h"

#include <nlohmann/json.hpp>

#include "app/core/base64.h"
#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "app/core/file_util.h"
#include "app/core/png_header.h"
#include "backend/api_client.h"
#include "content/media/texture_endpoints.h"
#include "content/request.h"

namespace morvi {
namespace {

using nlohmann::ordered_json;
namespace ep = endpoints;

// The bytes of a PNG data URL (or of bare base64), checked to be a PNG of a
// texture's size.
Result<std::string> DecodeTexturePng(std::string_view text) {
  // The prefix is optional, so bare base64 works too. It must match exactly; any other data-URL
  // prefix stays in the text and fails as base64.
  if (text.starts_with(kPngDataUrlPrefix)) text.remove_prefix(kPngDataUrlPrefix.size());
  auto bytes = DecodeBase64(text);
  if (!bytes) return Fail("The texture image is not valid base64.");
  // Only the header is examined, so this shows the type and the dimensions, not that the pixel
  // data is intact.
  auto size = ReadPngSize(*bytes);
  if (!size) return Fail("The texture image is not a PNG.");
  // Once the sides are known to be equal, testing the width covers both: 64 × 128 fails the first
  // part, 32 × 32 the second.
  if (size->width != size->height || (size->width != 64 && size->width != 128))
    return Fail("A texture image must be 64 × 64 or 128 × 128 pixels; this one is " +
                std::to_string(size->width) + " × " + std::to_string(size->height) + ".");
  // The explicit move hands the string over; returning *bytes alone would copy it.
  return std::move(*bytes);
}

}  // namespace

// The session is checked before the id, so a signed-out caller with a bad id gets the session
// error. Returning the token spares callers a second lookup.
Result<std::string> CheckTextureRequest(const CallContext& call, int64_t id) {
  auto token = call.RequireToken();
  if (!token) return Fail(token.error());
  if (id < 0 || id > kTextureMaxId)
    return Fail("Texture id " + std::to_string(id) + " is outside 0.." +
                std::to_string(kTextureMaxId) + ".");
  return token;
}

Result<std::string> DecodeTexturePngPayload(const std::string& kind, const std::string& payload) {
  // Checked before any parsing or decoding, so the cost of an overlong payload stays at reading
  // its length.
  if (payload.size() > kTexturePayloadMaxChars)
    return Fail("The export is longer than " + std::to_string(kTexturePayloadMaxChars) +
                " characters.");
  if (kind == "json") {
    // accept only tests the syntax and does not throw. The text is returned as it came, with its
    // spacing and key order kept.
    if (!nlohmann::json::accept(payload)) return Fail("The export is not valid JSON.");
    return payload;
  }
  if (kind == "png") return DecodeTexturePng(payload);
  return Fail("Unknown export kind \"" + kind + "\": it must be \"png\" or \"json\".");
}

Result<CacheTextureList> CacheBrowseTextures(CallContext& call, const std::string& search,
                                             const std::string& filter, int64_t page, int64_t per) {
  auto token = call.RequireToken();
  if (!token) return Fail(token.error());
  // Out-of-range values are replaced, not refused: page 0 with per 500 becomes page 1 with per 60.
  auto paging = staff::NormalizePaging(page, per, kTextureBrowseMaxPer, kTextureBrowseDefaultPer);
  return api::CallWithToken<CacheTextureList>(*token, ep::kTextureBrowse, nullptr, {},
                                              api::Query()
                                                  .SetIfNotEmpty("search", search)
                                                  .SetIfNotEmpty("filter", filter)
                                                  .Set("page", paging.page)
                                                  .Set("per", paging.per));
}

Result<CacheTextureDetail> CacheGetTexture(CallContext& call, int64_t id) {
  auto token = CheckTextureRequest(call, id);
  if (!token) return Fail(token.error());
  // The id fills the {id} in the endpoint's path: 3 asks for /api/launcher/cache/textures/3.
  return api::CallWithToken<CacheTextureDetail>(*token, ep::kTexture, nullptr, {{"id", id}});
}

Result<std::string> CacheFetchTexturePng(CallContext& call, int64_t id, bool draft) {
  auto token = CheckTextureRequest(call, id);
  if (!token) return Fail(token.error());
  // The flag selects the endpoint and nothing else; the two answers go through the same PNG check.
  // Unlike an upload, a fetched image may have any size.
  auto bytes =
      api::GetBytesWithToken(*token, draft ? ep::kTextureDraftPng : ep::kTexturePng, {{"id", id}});
  if (!bytes) return Fail(bytes.error());
  // Only a PNG goes to the page as an image.
  if (!ReadPngSize(*bytes))
    return Fail("The backend's image of texture #" + std::to_string(id) + " is not a PNG.");
  return std::string(kPngDataUrlPrefix) + EncodeBase64(*bytes);
}

Result<CacheTextureDetail> CacheSaveTexture(CallContext& call, int64_t id, int64_t revision,
                                            const std::map<std::string, int64_t>& fields,
                                            const std::string& png) {
  auto token = CheckTextureRequest(call, id);
  if (!token) return Fail(token.error());
  // An empty string means the draft's pixels are not being replaced. It skips the image checks but
  // is still sent, as "png": "".
  if (!png.empty()) {
    // DecodeTexturePng has no length limit of its own, so it has to be applied here first.
    if (png.size() > kTexturePayloadMaxChars)
      return Fail("The texture image is longer than " + std::to_string(kTexturePayloadMaxChars) +
                  " characters.");
    // The decoded bytes serve only as a check and are dropped; the body carries the original text.
    if (auto ok = DecodeTexturePng(png); !ok) return Fail(ok.error());
  }
  ordered_json body{{ep::kTextureRevisionKey, revision}, {"fields", fields}, {"png", png}};
  return api::CallWithToken<CacheTextureDetail>(*token, ep::kTextureDraftSave, body, {{"id", id}});
}

Result<CacheTextureDetail> CacheDiscardTexture(CallContext& call, int64_t id, int64_t revision) {
  auto token = CheckTextureRequest(call, id);
  if (!token) return Fail(token.error());
  // This DELETE has a body: the revision lets the backend refuse to discard a draft that has
  // changed since the caller read it.
  ordered_json body{{ep::kTextureRevisionKey, revision}};
  return api::CallWithToken<CacheTextureDetail>(*token, ep::kTextureDraftDiscard, body,
                                                {{"id", id}});
}

// The plan in the answer holds the plan_token that CachePublishTexture needs, so a preview has to
// come before a publication.
Result<CacheTexturePlan> CachePreviewTexture(CallContext& call, int64_t id, int64_t revision) {
  auto token = CheckTextureRequest(call, id);
  if (!token) return Fail(token.error());
  ordered_json body{{ep::kTextureRevisionKey, revision}};
  return api::CallWithToken<CacheTexturePlan>(*token, ep::kTexturePreview, body, {{"id", id}});
}

Result<CacheTexturePublishResult> CachePublishTexture(CallContext& call, int64_t id,
                                                      const std::string& plan_token) {
  auto token = CheckTextureRequest(call, id);
  if (!token) return Fail(token.error());
  // Without a token there was no preview, so this fails here with advice instead of asking the
  // backend.
  if (plan_token.empty()) return Fail("Review the texture's draft before you publish it.");
  ordered_json body{{"confirm", true}, {ep::kTexturePlanTokenKey, plan_token}};
  return api::CallWithToken<CacheTexturePublishResult>(*token, ep::kTexturePublish, body,
                                                       {{"id", id}});
}

Result<std::string> CacheExportTexture(CallContext& call, int64_t id, const std::string& kind,
                                       const std::string& payload) {
  // The token itself is not used, since nothing is sent; an export still requires a session and a
  // valid id.
  if (auto token = CheckTextureRequest(call, id); !token) return Fail(token.error());
  // Decoding comes before the dialog, so the user is not asked for a file that could not be
  // written.
  auto bytes = DecodeTexturePngPayload(kind, payload);
  if (!bytes) return Fail(bytes.error());
  auto shell = call.shared_shell();
  if (!shell) return Fail("The launcher window is not ready yet.");
  SaveDialogOptions options;
  options.title = "Export texture";
  // The kind can serve as the extension because the decoding above accepts only "png" and "json".
  // The filter below relies on this too when it treats anything but "png" as JSON.
  options.default_filename = "texture-" + std::to_string(id) + "." + kind;
  options.filters.push_back(kind == "png" ? FileFilter{"PNG images (*.png)", "*.png"}
                                          : FileFilter{"JSON files (*.json)", "*.json"});
  auto path = shell->SaveFileDialog(options);
  if (!path) return Fail(path.error());
  // A cancelled dialog is a success with an empty path, distinct from the dialog failure returned
  // just above.
  if (path->empty()) return std::string();
  // A new file beside the chosen one, synced and renamed over it: the
  // target is never left half-written, and the new file goes on failure.
  if (auto written = ReplaceFile(*path, *bytes); !written)
    return Fail("Could not export texture #" + std::to_string(id) + " to " + *path,
                written.error());
  return *path;
}

// Unlike CacheBrowseTextures, this passes page and per on as given and sends the search even when
// it is empty.
Result<CacheItemList> CacheListTextures(CallContext& call, const std::string& search, int64_t page,
                                        int64_t per) {
  auto token = call.RequireToken();
  if (!token) return Fail(token.error());
  return api::CallWithToken<CacheItemList>(
      *token, ep::kTextureList, nullptr, {},
      api::Query().Set("search", search).Set("page", page).Set("per", per));
}

// The names in braces label each method's parameters after the call context, in the order of its
// signature, so a changed signature needs the same change here. Needs::kSession refuses a call
// without a session; the methods still ask for the token because they send it.
void RegisterTextureMethods(MethodRegistry& r) {
  r.Add("CacheBrowseTextures", &CacheBrowseTextures, {"search", "filter", "page", "per"},
        Needs::kSession);
  r.Add("CacheGetTexture", &CacheGetTexture, {"id"}, Needs::kSession);
  r.Add("CacheFetchTexturePng", &CacheFetchTexturePng, {"id", "draft"}, Needs::kSession);
  r.Add("CacheSaveTexture", &CacheSaveTexture, {"id", "revision", "fields", "png"},
        Needs::kSession);
  r.Add("CacheDiscardTexture", &CacheDiscardTexture, {"id", "revision"}, Needs::kSession);
  r.Add("CachePreviewTexture", &CachePreviewTexture, {"id", "revision"}, Needs::kSession);
  r.Add("CachePublishTexture", &CachePublishTexture, {"id", "plan_token"}, Needs::kSession);
  r.Add("CacheExportTexture", &CacheExportTexture, {"id", "kind", "payload"}, Needs::kSession);
  r.Add("CacheListTextures", &CacheListTextures, {"search", "page", "per"}, Needs::kSession);
}

}  // namespace morvi
