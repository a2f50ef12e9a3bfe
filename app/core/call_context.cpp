#include "app/core/call_context.h"

namespace morvi {
namespace {

// The shell of a call made outside the window.
class NoShell : public ShellContext {
 public:
  void Emit(const std::string&, const nlohmann::json&) override {}
  void ShowWindow() override {}
  void HideWindow() override {}
  void MinimiseWindow() override {}
  void UnminimiseWindow() override {}
  void ToggleMaximiseWindow() override {}
  void SetAlwaysOnTop(bool) override {}
  void Quit() override {}
  Status SetWindowIcon(const std::string&) override { return Fail(kNoWindow); }
  std::string WindowTitle() override { return {}; }
  Status InfoDialog(const std::string&, const std::string&, const std::string&) override {
    return Fail(kNoWindow);
  }
  Result<std::string> SaveFileDialog(const SaveDialogOptions&) override { return Fail(kNoWindow); }
  Result<std::string> OpenDirectoryDialog(const std::string&) override { return Fail(kNoWindow); }

 private:
  static constexpr const char* kNoWindow = "The launcher window is not open.";
};

// Shared by every call without a shell; never destroyed, as calls may run
// until the process ends.
std::shared_ptr<ShellContext> NoShellAtAll() {
  static const auto* none = new std::shared_ptr<ShellContext>(std::make_shared<NoShell>());
  return *none;
}

}  // namespace

CallContext::CallContext(std::shared_ptr<ShellContext> shell, std::stop_token stop,
                         SessionSource source)
    : given_(shell),
      shell_(shell ? std::move(shell) : NoShellAtAll()),
      stop_(std::move(stop)),
      session_(std::make_unique<SessionCopy>()) {
  session_->source = std::move(source);
}

CallContext::CallContext(std::shared_ptr<ShellContext> shell, std::stop_token stop,
                         CallSession session)
    : CallContext(std::move(shell), std::move(stop), SessionSource()) {
  session_->session = std::move(session);
}

const CallSession& CallContext::Session() const {
  std::call_once(session_->once, [this] {
    if (session_->source) session_->session = session_->source();
  });
  return session_->session;
}

Result<std::string> CallContext::RequireToken(const char* signed_out) const {
  if (token().empty()) return Fail(ErrorCode::kUnauthorized, signed_out);
  return token();
}

}  // namespace morvi
