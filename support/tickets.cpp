/*
 * Sends the signed-in user's ticket requests to the backend, turning bad input away first. Calls
 * about a single ticket go through TokenForTicket, which checks the reference and then asks for
 * the session token; each method then checks its remaining arguments, and an error at any step
 * ends the call before a request is built. The two reading methods pass the reply through AsMap,
 * while the writing ones hand back only a status.
 */
#include "support/tickets.h"

#include "app/core/base64.h"
#include "app/core/bound.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"
#include "support/checks.h"
#include "support/endpoints.h"
#include "support/redact.h"

namespace morvi {
namespace {

// The token for a request about `reference`, after both are checked.
Result<std::string> TokenForTicket(const CallContext& call, const std::string& reference) {
  // The reference becomes part of the request's path, so text such as "MRV-1/../../admin" has to
  // stop here. Testing it before the token means a bad reference is reported as such even with no
  // session.
  if (!IsTicketReference(reference)) return Fail(kBadTicketReferenceText);
  return call.RequireToken();
}

// The reply as the map the interface reads; anything but a JSON object
// cannot be one.
Result<nlohmann::json> AsMap(Result<nlohmann::json> reply, const api::Endpoint& endpoint) {
  if (!reply) return reply;
  if (!reply->is_object())
    return Fail(api::UnreadableReply(api::RequestName(endpoint), "not an object"));
  return reply;
}

}  // namespace

std::string_view ImageTypeOf(std::string_view b) {
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  // Bytes 4 to 7 hold the RIFF size and are skipped. The length test must come first, because
  // substr throws when its start lies past the end.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return "";
}

Result<nlohmann::json> GetSupportTickets(CallContext& call) {
  return AsMap(api::CallWithToken<nlohmann::json>(call.token(), endpoints::kSupportTickets),
               endpoints::kSupportTickets);
}

Result<nlohmann::json> GetSupportTicket(CallContext& call, std::string reference) {
  auto token = TokenForTicket(call, reference);
  if (!token) return Fail(token.error());
  return AsMap(api::CallWithToken<nlohmann::json>(*token, endpoints::kSupportTicket, nullptr,
                                                  {{"reference", reference}}),
               endpoints::kSupportTicket);
}

Status ReplySupportTicket(CallContext& call, std::string reference, std::string body,
                          std::string request_id) {
  auto token = TokenForTicket(call, reference);
  if (!token) return Fail(token.error());
  if (!IsUuid(request_id)) return Fail("The reply's request id is not a UUID.");
  // The session token goes along so that a copy of it pasted into the text is replaced before
  // sending.
  nlohmann::json request{{"body", RedactSupportText(body, *token)},
                         {kTicketRequestIdKey, request_id}};
  return api::CallWithToken<void>(*token, endpoints::kSupportTicketReply, request,
                                  {{"reference", reference}});
}

Status UploadSupportScreenshot(CallContext& call, std::string reference, std::string image_base64,
                               std::string upload_id) {
  auto token = TokenForTicket(call, reference);
  if (!token) return Fail(token.error());
  // An image of 10485760 bytes encodes to 13981016 characters, so this limit leaves room for every
  // allowed image.
  if (image_base64.size() > kScreenshotMaxTextChars)
    return Fail("The screenshot is too large (at most 10 MB).");
  if (!IsUuid(upload_id)) return Fail("The screenshot's upload id is not a UUID.");
  // Judge the size before decoding, so that nothing oversized is allocated.
  if (image_base64.size() % 4 == 0 && Base64DecodedSize(image_base64) > kScreenshotMaxBytes)
    return Fail("The screenshot is too large (at most 10 MB).");
  // Text whose length is not a multiple of four skipped the size test above; the decoder refuses
  // it here.
  auto image = DecodeBase64(image_base64);
  if (!image || image->empty()) return Fail("The screenshot could not be decoded.");
  std::string_view type = ImageTypeOf(*image);
  if (type.empty()) return Fail("The screenshot is not a PNG, JPEG or WebP image.");
  std::string filename = std::string("screenshot.") + (type == "image/png"    ? "png"
                                                       : type == "image/jpeg" ? "jpg"
                                                                              : "webp");

  std::vector<http::FormPart> parts;
  parts.push_back({kScreenshotUploadIdField, upload_id, "", ""});
  // `type` views a string literal from ImageTypeOf, not the image's bytes, so it stays valid once
  // the image is moved out.
  parts.push_back(
      {kScreenshotFileField, std::move(*image), std::move(filename), std::string(type)});
  return api::CallFormWithToken(*token, endpoints::kSupportTicketAttachment, std::move(parts),
                                {{"reference", reference}});
}

Status SetSupportTicketClosed(CallContext& call, std::string reference, bool closed) {
  auto token = TokenForTicket(call, reference);
  if (!token) return Fail(token.error());
  return api::CallWithToken<void>(*token, endpoints::kSupportTicketStatus,
                                  {{"status", closed ? "closed" : "open"}},
                                  {{"reference", reference}});
}

}  // namespace morvi
