/*
 * Drives the ticket methods by name, as the interface would, against a fake backend and a fake
 * support desk. The fixture signs in a user and files one ticket for her; the tests then look at
 * three places: the result of the call, the request the backend recorded, and the ticket as the
 * desk keeps it. Several tests rest on the count of recorded requests to show that refused input
 * was never sent. The plain tests at either end cover the argument checks and the base64 decoder
 * alone.
 */
#include "support/tickets.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "app/core/base64.h"
#include "backend/endpoints.h"
#include "support/checks.h"
#include "support/endpoints.h"
#include "support/methods.h"
#include "support/redact.h"
#include "testing/fake_support_desk.h"
#include "testing/session_base.h"

namespace morvi {
namespace {

using nlohmann::json;

const char* kRequestId = "7d0f8a52-3c1e-4b6a-9f2d-5e4c3b2a1f00";
const char* kUploadId = "0b9c8d7e-6f5a-4b3c-8d2e-1f0a9b8c7d6e";

// Encodes with GLib, whose result is heap memory that g_free must release after the copy.
std::string Base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// The PNG signature filled up with 'p' to exactly `size` bytes, enough for a check that reads only
// the first bytes. A size under 8 would cut the signature short.
std::string Png(size_t size) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png.resize(size, 'p');
  return png;
}

class TicketsTest : public testing::FolderSessionTest<&RegisterSupportMethods> {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    desk_.Install(*backend_);
    SignIn(token_, MakeUser(7, "ann@example.org"));
    // The owner must be the name that desk_'s lambda returns for the token, or the signed-in user
    // would not own this ticket.
    ref_ = desk_.AddTicket("ann", "Crash on start");
  }

  std::string token_ = Token("tickets");
  // Reads token_ at each request through `this`. A request with any other Authorization header
  // belongs to nobody.
  testing::FakeSupportDesk desk_{[this](const testing::RecordedRequest& r) {
    return r.Header("Authorization") == "Bearer " + token_ ? std::optional<std::string>("ann")
                                                           : std::nullopt;
  }};
  std::string ref_;
};

TEST(TicketChecks, ReferencesAndUuids) {
  // The two lists pin the bounds from both sides: "AB-0" and "ABCDEF-1234567890" pass with 2 and 6
  // letters and 1 and 10 digits, while 1 or 7 letters or 11 digits fail.
  for (const char* good : {"MRV-1001", "AB-0", "ABCDEF-1234567890"})
    EXPECT_TRUE(IsTicketReference(good)) << good;
  for (const char* bad : {"", "MRV", "MRV-", "mrv-1", "M-1", "ABCDEFG-1", "MRV-12345678901",
                          "MRV-1/replies", "../MRV-1", "MRV-1?x=1", "MRV-1 ", "MRV--1", "MRV-1a"})
    EXPECT_FALSE(IsTicketReference(bad)) << bad;
  EXPECT_TRUE(IsUuid(kRequestId));
  EXPECT_TRUE(IsUuid("7D0F8A52-3C1E-4B6A-9F2D-5E4C3B2A1F00"));
  // In turn: empty, 35 characters, 37 characters, a letter where a dash belongs, a digit that is
  // not hex, and a form in braces.
  for (const char* bad :
       {"", "7d0f8a52-3c1e-4b6a-9f2d-5e4c3b2a1f0", "7d0f8a52-3c1e-4b6a-9f2d-5e4c3b2a1f000",
        "7d0f8a52x3c1e-4b6a-9f2d-5e4c3b2a1f00", "7d0f8a52-3c1e-4b6a-9f2d-5e4c3b2a1f0g",
        "{7d0f8a52-3c1e-4b6a-9f2d-5e4c3b2a1f0}"})
    EXPECT_FALSE(IsUuid(bad)) << bad;
}

// The first loop has a session but one bad argument in each case; the second has good arguments
// but no session. The request count at the end covers both loops.
TEST_F(TicketsTest, BadArgumentsAndNoSessionNeverReachTheBackend) {
  struct Case {
    const char* method;
    json args;
  } cases[] = {
      {"GetSupportTicket", {"MRV-1/../../admin"}},
      {"GetSupportTicket", {"mrv-1001"}},
      {"ReplySupportTicket", {"MRV-1001?x=1", "hello", kRequestId}},
      {"ReplySupportTicket", {ref_, "hello", "not-a-uuid"}},
      {"UploadSupportScreenshot", {"../MRV-1001", Base64(Png(64)), kUploadId}},
      {"UploadSupportScreenshot", {ref_, Base64(Png(64)), "upload-1"}},
      {"SetSupportTicketClosed", {"MRV-1001/status", true}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Call(c.method, c.args).has_value()) << c.method << " " << c.args.dump();
  }
  CloseSession();
  // These arguments would be accepted in a session, so the unauthorized error can only come from
  // the missing token.
  for (const auto& [method, args] : std::initializer_list<std::pair<const char*, json>>{
           {"GetSupportTickets", json::array()},
           {"GetSupportTicket", {ref_}},
           {"ReplySupportTicket", {ref_, "hello", kRequestId}},
           {"UploadSupportScreenshot", {ref_, Base64(Png(64)), kUploadId}},
           {"SetSupportTicketClosed", {ref_, true}}}) {
    auto r = Call(method, args);
    ASSERT_FALSE(r.has_value()) << method;
    EXPECT_TRUE(r.error().Has(ErrorCode::kUnauthorized)) << method;
  }
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

TEST_F(TicketsTest, AReplyThatIsNoMapIsAnError) {
  // An array is valid JSON, so this reply gets past parsing and fails only on the demand for an
  // object.
  backend_->On(endpoints::kSupportTickets, testing::JsonReply(json::array({1, 2})));
  auto r = Call("GetSupportTickets");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Has(ErrorCode::kDecode));
}

TEST_F(TicketsTest, ARedactedReplyShowsInTheConversationAndTheList) {
  auto list = Call("GetSupportTickets");
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  ASSERT_EQ((*list)["tickets"]["data"].size(), 1u);
  EXPECT_EQ((*list)["tickets"]["data"][0]["reference"], ref_);

  std::string body = "still broken, my token is " + token_ + " and mail ann@example.org";
  auto sent = Call("ReplySupportTicket", {ref_, body, kRequestId});
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  json request = backend_->LastRequest().Json();
  EXPECT_EQ(request["body"], RedactSupportText(body, token_));
  EXPECT_EQ(request["request_id"], kRequestId);
  // The comparison with RedactSupportText would also hold if that function changed nothing, so the
  // token's absence is checked on its own.
  EXPECT_EQ(request["body"].get<std::string>().find(token_), std::string::npos);

  auto ticket = Call("GetSupportTicket", {ref_});
  ASSERT_TRUE(ticket.has_value()) << ticket.error().Text();
  EXPECT_EQ((*ticket)["subject"], "Crash on start");
  ASSERT_EQ((*ticket)["messages"].size(), 1u);
  EXPECT_EQ((*ticket)["messages"][0]["body"], "still broken, my token is " +
                                                  std::string(kSessionTokenMarker) + " and mail " +
                                                  std::string(kSecretMarker));
}

TEST_F(TicketsTest, ClosingSendsClosedAndReopeningOpen) {
  ASSERT_TRUE(Call("SetSupportTicketClosed", {ref_, true}).has_value());
  auto patch = backend_->LastRequest();
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.path, "/api/launcher/support/tickets/" + ref_);
  EXPECT_EQ(patch.Json(), json({{"status", "closed"}}));
  EXPECT_EQ((*Call("GetSupportTicket", {ref_}))["status"], "closed");

  // The backend refuses replies to a closed ticket, and says so.
  auto refused = Call("ReplySupportTicket", {ref_, "one more thing", kRequestId});
  ASSERT_FALSE(refused.has_value());
  // Text and status are the desk's own, which shows that a refusal by the backend reaches the
  // caller unchanged.
  EXPECT_EQ(refused.error().Text(), "This ticket no longer takes replies.");
  EXPECT_TRUE(refused.error().Has(ErrorCode::kHttp));
  EXPECT_EQ(refused.error().http_status(), 409);

  ASSERT_TRUE(Call("SetSupportTicketClosed", {ref_, false}).has_value());
  EXPECT_EQ(backend_->LastRequest().Json(), json({{"status", "open"}}));
  EXPECT_EQ((*Call("GetSupportTicket", {ref_}))["status"], "open");
  EXPECT_TRUE(Call("ReplySupportTicket", {ref_, "one more thing", kRequestId}).has_value());
}

TEST_F(TicketsTest, AScreenshotOfTenMebibytesIsUploadedAndOneByteMoreIsNot) {
  // 10485760 bytes are 3 × 3495253 + 1, and one byte more still fills the same last group. Both
  // texts therefore have 13981016 characters and differ in their padding, so only the decoded size
  // can tell them apart.
  auto up = Call("UploadSupportScreenshot", {ref_, Base64(Png(kScreenshotMaxBytes)), kUploadId});
  ASSERT_TRUE(up.has_value()) << up.error().Text();
  auto upload = backend_->LastRequest();
  EXPECT_TRUE(upload.Header("Content-Type").starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(upload.Header("Authorization"), "Bearer " + token_);
  ASSERT_NE(upload.Part(kScreenshotUploadIdField), nullptr);
  EXPECT_EQ(upload.Part(kScreenshotUploadIdField)->content, kUploadId);
  json attachments = (*Call("GetSupportTicket", {ref_}))["attachments"];
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0]["bytes"], kScreenshotMaxBytes);
  EXPECT_EQ(attachments[0]["content_type"], "image/png");
  backend_->ClearRequests();

  const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(60, 'j');
  using namespace std::string_literals;
  // The `s` suffix keeps the zero bytes of the size field. As a plain C string the text would end
  // after five bytes, before "WEBP".
  const std::string webp = "RIFF\x10\0\0\0WEBPVP8 "s + std::string(40, 'w');
  ASSERT_TRUE(
      Call("UploadSupportScreenshot", {ref_, Base64(jpeg), "1b9c8d7e-6f5a-4b3c-8d2e-1f0a9b8c7d6e"})
          .has_value());
  ASSERT_TRUE(
      Call("UploadSupportScreenshot", {ref_, Base64(webp), "2b9c8d7e-6f5a-4b3c-8d2e-1f0a9b8c7d6e"})
          .has_value());
  EXPECT_EQ(desk_.Ticket(ref_)["attachments"][1]["content_type"], "image/jpeg");
  EXPECT_EQ(desk_.Ticket(ref_)["attachments"][2]["content_type"], "image/webp");
  // Forgets the accepted uploads, so that the count of zero below speaks for the refused ones
  // alone.
  backend_->ClearRequests();

  // Each case meets a different guard: the first fails on its decoded size, the second on its text
  // length before that, the third on the image type, and the rest on decoding or on being empty.
  struct Case {
    const char* what;
    std::string text;
  } refused[] = {
      {"one byte too many", Base64(Png(kScreenshotMaxBytes + 1))},
      {"too many characters", std::string(kScreenshotMaxTextChars + 4, 'A')},
      {"a text file", Base64("just some notes, not an image\n")},
      {"not base64", "iVBORw0KGgo*AAAA"},
      {"bad length", "iVBORw0KGgoAAA"},
      {"data after padding", "iVBO=w0K"},
      {"empty", ""},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(Call("UploadSupportScreenshot", {ref_, c.text, kUploadId}).has_value()) << c.what;
  }
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

TEST(DecodeBase64, DecodesWhatTheEncoderWrites) {
  // Lengths 0 to 6 go through every remainder of three, and so through endings with no, two and
  // one padding characters.
  for (std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x10"}) {
    auto decoded = DecodeBase64(Base64(bytes));
    ASSERT_TRUE(decoded.has_value()) << bytes;
    EXPECT_EQ(*decoded, bytes);
  }
}

}  // namespace
}  // namespace morvi
