/*
 * Keeps support tickets in memory and answers the launcher's requests about them. A report opens a
 * ticket, and the other requests list an account's tickets or act on one of them. Ticket actions
 * share a single entry, OnTicket(), which checks the session, takes the lock and confirms the
 * owner before it hands the record to a helper; the helpers therefore neither lock nor check the
 * owner again. Request ids are remembered, so a repeated report, reply or upload is acknowledged
 * without being stored twice.
 */
#include "testing/fake_support_desk.h"

#include "backend/endpoints.h"
#include "support/endpoints.h"
#include "testing/desk_text.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
namespace ep = morvi::endpoints;

constexpr size_t kMaxReplyChars = 8000;
// 10 * 1024 * 1024 bytes; a file of exactly this size is still accepted.
constexpr size_t kMaxAttachmentBytes = 10485760;

Reply Refuse(int status, const std::string& message) {
  return JsonReply({{"error", message}}, status);
}

// A string member of an object, or "".
std::string Text(const json& j, const char* key) {
  // A missing member, one of another type and a body that is no object all read as "", so callers
  // need only one check for empty text.
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

json Message(const std::string& author, const std::string& body) {
  return {{"author_name", author}, {"created_at", UtcNow()}, {"internal", false},
          {"edited_at", nullptr},  {"deleted_at", nullptr},  {"body", body}};
}

}  // namespace

FakeSupportDesk::FakeSupportDesk(Authorize authorize) : authorize_(std::move(authorize)) {}

std::vector<FakeRoute> FakeSupportDesk::Routes() {
  std::vector<FakeRoute> routes;
  routes.push_back(LauncherRoute(ep::kSupportDiagnostics,
                                 [this](const RecordedRequest& r) { return Report(r); }));
  routes.push_back(
      LauncherRoute(ep::kSupportTickets, [this](const RecordedRequest& r) { return List(r); }));
  const std::pair<api::Endpoint, TicketAction> ticket_routes[] = {
      {ep::kSupportTicket, TicketAction::kShow},
      {ep::kSupportTicketStatus, TicketAction::kSetStatus},
      {ep::kSupportTicketReply, TicketAction::kReply},
      {ep::kSupportTicketAttachment, TicketAction::kAttach},
  };
  for (const auto& [endpoint, action] : ticket_routes)
    routes.push_back(LauncherRoute(
        endpoint, [this, action](const RecordedRequest& r) { return OnTicket(r, action); },
        action == TicketAction::kAttach ? FakeRoute::Body::kForm : FakeRoute::Body::kJson));
  return routes;
}

// The caller must hold the lock. The number is used up here, so each call makes a new record.
std::string FakeSupportDesk::NewTicketLocked(const std::string& owner, const std::string& subject,
                                             const std::string& status) {
  std::string reference = "MRV-" + std::to_string(next_number_++);
  Record& t = tickets_[reference];
  t.owner = owner;
  t.subject = subject;
  t.status = status;
  return reference;
}

std::string FakeSupportDesk::AddTicket(const std::string& owner, const std::string& subject,
                                       const std::string& status) {
  std::lock_guard lock(mu_);
  return NewTicketLocked(owner, subject, status);
}

json FakeSupportDesk::Ticket(const std::string& reference) const {
  std::lock_guard lock(mu_);
  auto it = tickets_.find(reference);
  // An unknown reference gives JSON null; otherwise the caller gets a copy that later requests do
  // not change.
  if (it == tickets_.end()) return nullptr;
  const auto& t = it->second;
  return {{"owner", t.owner},
          {"subject", t.subject},
          {"category", t.category},
          {"status", t.status},
          {"diagnostics", t.diagnostics},
          {"messages", t.messages},
          {"attachments", t.attachments}};
}

size_t FakeSupportDesk::TicketCount() const {
  std::lock_guard lock(mu_);
  return tickets_.size();
}

Reply FakeSupportDesk::Report(const RecordedRequest& r) {
  auto owner = authorize_(r);
  if (!owner) return Refuse(401, "unauthorized");
  json body = r.Json();
  if (!body.is_object()) return Refuse(400, "The report is not a JSON object.");
  std::string request_id = Text(body, "request_id");
  std::lock_guard lock(mu_);
  // A known request id returns the first ticket with status 200 and ignores the new body. Without
  // an id, every report opens a ticket with 201. The lookup and the entry made below happen under
  // one lock, so two simultaneous retries cannot both open one.
  if (!request_id.empty()) {
    if (auto it = reports_.find(request_id); it != reports_.end())
      return JsonReply({{"ticket_id", it->second}});
  }
  std::string subject = Text(body, "subject");
  std::string reference =
      NewTicketLocked(*owner, subject.empty() ? "Support report" : subject, "open");
  Record& t = tickets_[reference];
  t.category = Text(body, "category");
  // The whole report is kept, including the members copied out of it.
  t.diagnostics = body;
  std::string note = Text(body, "note");
  if (!note.empty()) t.messages.push_back(Message(*owner, note));
  if (!request_id.empty()) reports_[request_id] = reference;
  return JsonReply({{"ticket_id", reference}}, 201);
}

Reply FakeSupportDesk::List(const RecordedRequest& r) {
  auto owner = authorize_(r);
  if (!owner) return Refuse(401, "unauthorized");
  std::lock_guard lock(mu_);
  json data = json::array();
  // References sort as text, so MRV-10 comes before MRV-9.
  for (const auto& [reference, t] : tickets_) {
    if (t.owner != *owner) continue;
    data.push_back({{"reference", reference},
                    {"subject", t.subject},
                    {"status", t.status},
                    {"unread", t.unread}});
  }
  return JsonReply({{"tickets", {{"data", data}, {"total", data.size()}}}});
}

Reply FakeSupportDesk::OnTicket(const RecordedRequest& r, TicketAction action) {
  auto owner = authorize_(r);
  if (!owner) return Refuse(401, "unauthorized");
  const std::string reference = r.Param("reference");
  std::lock_guard lock(mu_);
  auto it = tickets_.find(reference);
  // Someone else's ticket is as unknown as a missing one.
  if (it == tickets_.end() || it->second.owner != *owner) return Refuse(404, "Ticket not found.");
  // The reference stays valid through the helper call, because the lock is held until the reply is
  // built.
  Record& t = it->second;
  switch (action) {
    case TicketAction::kShow:
      return Show(reference, t);
    case TicketAction::kSetStatus:
      return SetStatus(r, t);
    case TicketAction::kReply:
      return AddReply(r, t);
    case TicketAction::kAttach:
      return Attach(r, t);
  }
  // Reached only for a value outside the four cases, each of which returns.
  return Refuse(404, "not found");
}

Reply FakeSupportDesk::Show(const std::string& reference, Record& t) {
  // Opening a ticket marks it as read, which is why the record is not const; List() leaves the
  // flag alone.
  t.unread = false;
  json out{{"reference", reference},
           {"subject", t.subject},
           {"status", t.status},
           {"discord_url", nullptr},
           {"destination", t.destination.empty() ? json(nullptr) : json(t.destination)},
           {"messages", t.messages},
           {"attachments", t.attachments}};
  return JsonReply(out);
}

Reply FakeSupportDesk::AddReply(const RecordedRequest& r, Record& t) {
  if (t.status == "closed" || t.status == "merged")
    return Refuse(409, "This ticket no longer takes replies.");
  json body = r.Json();
  std::string text = Text(body, "body");
  std::string request_id = Text(body, "request_id");
  if (text.empty() || text.size() > kMaxReplyChars)
    return Refuse(422, "The reply must have 1 to 8000 characters.");
  if (request_id.empty()) return Refuse(422, "The reply has no request id.");
  // The id is recorded only once the reply has passed its checks, so a refused reply can be sent
  // again under the same id. The prefix keeps replies and uploads apart in the shared set: reply
  // "7" and upload "7" both count as new.
  if (!t.request_ids.insert("reply:" + request_id).second) return JsonReply({{"ok", true}});
  t.messages.push_back(Message(t.owner, text));
  return JsonReply({{"ok", true}}, 201);
}

Reply FakeSupportDesk::Attach(const RecordedRequest& r, Record& t) {
  if (t.status == "closed" || t.status == "merged")
    return Refuse(409, "This ticket no longer takes attachments.");
  const RecordedFormPart* id = r.Part("upload_id");
  const RecordedFormPart* file = r.Part("file");
  if (!id || id->content.empty() || !file || file->filename.empty() || file->content.empty())
    return Refuse(422, "The upload needs an upload id and one file.");
  if (file->content.size() > kMaxAttachmentBytes) return Refuse(413, "The file is too large.");
  const std::string& type = file->content_type;
  if (type != "image/png" && type != "image/jpeg" && type != "image/webp")
    return Refuse(415, "Only PNG, JPEG and WebP screenshots are accepted.");
  if (!t.request_ids.insert("upload:" + id->content).second) return JsonReply({{"ok", true}});
  // Only the file's details are kept, not its bytes. Repeats and refusals return earlier and use
  // up no attachment id.
  t.attachments.push_back({{"id", next_attachment_++},
                           {"name", file->filename},
                           {"bytes", file->content.size()},
                           {"content_type", type},
                           {"expired_at", nullptr}});
  return JsonReply({{"ok", true}}, 201);
}

Reply FakeSupportDesk::SetStatus(const RecordedRequest& r, Record& t) {
  std::string status = Text(r.Json(), "status");
  if (status != "closed" && status != "open") return Refuse(422, "Unknown status.");
  // Merged is final, while a closed ticket can be opened again. Clients cannot set "merged"
  // themselves, as the check above takes only the other two.
  if (t.status == "merged") return Refuse(409, "A merged ticket cannot change.");
  t.status = status;
  return JsonReply({{"status", status}});
}

}  // namespace morvi::testing
