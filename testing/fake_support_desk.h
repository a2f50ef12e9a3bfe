// The backend's support desk, for the fake backend: diagnostic reports open
// tickets, and each ticket keeps its conversation, attachments and status
// so that the next read shows what earlier calls changed. It refuses what
// the service refuses: a missing or unknown session, someone else's ticket,
// a reply or upload to a closed or merged ticket, a malformed body. Request
// and upload ids make a repeated call take effect once.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "testing/fake_desk.h"

namespace morvi::testing {

class FakeSupportDesk : public FakeDesk {
 public:
  // Tells whose request it is (the account's name), or nothing when the
  // request carries no valid session.
  using Authorize = std::function<std::optional<std::string>(const RecordedRequest&)>;
  explicit FakeSupportDesk(Authorize authorize);

  // The diagnostics and ticket endpoints (a screenshot is a multipart
  // form).
  std::vector<FakeRoute> Routes() override;

  // Opens a ticket for `owner` as a report would; returns its reference.
  std::string AddTicket(const std::string& owner, const std::string& subject,
                        const std::string& status = "open");
  // A ticket as stored (with its owner and diagnostics), or null.
  nlohmann::json Ticket(const std::string& reference) const;
  size_t TicketCount() const;

 private:
  struct Record {
    std::string owner;
    std::string subject;
    std::string category;
    std::string status;
    std::string destination;
    bool unread = false;
    nlohmann::json diagnostics;
    nlohmann::json messages = nlohmann::json::array();
    nlohmann::json attachments = nlohmann::json::array();
    std::set<std::string> request_ids;
  };

  Reply Report(const RecordedRequest& r);
  Reply List(const RecordedRequest& r);
  // What a request to one ticket asks.
  enum class TicketAction { kShow, kSetStatus, kReply, kAttach };
  Reply OnTicket(const RecordedRequest& r, TicketAction action);
  Reply Show(const std::string& reference, Record& t);
  Reply AddReply(const RecordedRequest& r, Record& t);
  Reply Attach(const RecordedRequest& r, Record& t);
  Reply SetStatus(const RecordedRequest& r, Record& t);
  std::string NewTicketLocked(const std::string& owner, const std::string& subject,
                              const std::string& status);

  Authorize authorize_;
  mutable std::mutex mu_;
  int next_number_ = 1001;
  int next_attachment_ = 1;
  std::map<std::string, Record> tickets_;
  // Report request ids already turned into a ticket.
  std::map<std::string, std::string> reports_;
};

}  // namespace morvi::testing
