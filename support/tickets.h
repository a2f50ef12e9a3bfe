// Support tickets of the signed-in user: list, conversation, reply,
// screenshot upload, close and reopen. The backend keeps them; these
// methods check their arguments before anything is sent and hand the
// backend's JSON back as it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/error.h"
#include "app/core/text_util.h"

namespace morvi {

class CallContext;
class MethodRegistry;

// Screenshot bounds: the base64 text, and the image it decodes to.
inline constexpr size_t kScreenshotMaxTextChars = 14680064;
inline constexpr size_t kScreenshotMaxBytes = 10485760;

// Keys and multipart names of the requests.
inline constexpr const char* kTicketRequestIdKey = "request_id";
inline constexpr const char* kScreenshotUploadIdField = "upload_id";
inline constexpr const char* kScreenshotFileField = "file";

// The MIME type of a PNG, JPEG or WebP image, judged by its first bytes;
// "" for anything else.
std::string_view ImageTypeOf(std::string_view bytes);

// Bound.
Result<nlohmann::json> GetSupportTickets(CallContext&);
Result<nlohmann::json> GetSupportTicket(CallContext&, std::string reference);
Status ReplySupportTicket(CallContext&, std::string reference, std::string body,
                          std::string request_id);
Status UploadSupportScreenshot(CallContext&, std::string reference, std::string image_base64,
                               std::string upload_id);
Status SetSupportTicketClosed(CallContext&, std::string reference, bool closed);

}  // namespace morvi
