// A stand-in for the desktop shell that records what the launcher asked of
// it, for tests that run without a display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/shell_context.h"

namespace morvi::testing {

class RecordingShell : public ShellContext {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  void Emit(const std::string& name, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({name, payload});
    cv_.notify_all();
  }
  void ShowWindow() override { Record("show"); }
  void HideWindow() override { Record("hide"); }
  void MinimiseWindow() override { Record("minimise"); }
  void UnminimiseWindow() override { Record("unminimise"); }
  void ToggleMaximiseWindow() override { Record("toggle-maximise"); }
  void SetAlwaysOnTop(bool on) override { Record(on ? "always-on-top:on" : "always-on-top:off"); }
  void Quit() override { Record("quit"); }
  Status SetWindowIcon(const std::string& path) override {
    Record("icon:" + path);
    return {};
  }
  std::string WindowTitle() override { return "Morvi Launcher"; }
  Status InfoDialog(const std::string& title, const std::string& message,
                    const std::string& button) override {
    Record("dialog:" + title + ":" + message + ":[" + button + "]");
    return {};
  }
  Result<std::string> SaveFileDialog(const SaveDialogOptions& options) override {
    std::lock_guard lock(mu_);
    calls_.push_back("save-dialog:" + options.title);
    last_save_options_ = options;
    return save_dialog_answer_;
  }

  Result<std::string> OpenDirectoryDialog(const std::string& title) override {
    std::lock_guard lock(mu_);
    calls_.push_back("folder-dialog:" + title);
    return folder_dialog_answer_;
  }

  // What the next folder dialog answers: a path, "" for cancel, or an error.
  void SetFolderDialogAnswer(Result<std::string> answer) {
    std::lock_guard lock(mu_);
    folder_dialog_answer_ = std::move(answer);
  }

  // What the next save dialog answers: a path, "" for cancel, or an error.
  void SetSaveDialogAnswer(Result<std::string> answer) {
    std::lock_guard lock(mu_);
    save_dialog_answer_ = std::move(answer);
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Event> EventsNamed(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  SaveDialogOptions last_save_options() const {
    std::lock_guard lock(mu_);
    return last_save_options_;
  }
  // Forgets every event and call recorded so far.
  void ClearForTest() {
    std::lock_guard lock(mu_);
    events_.clear();
    calls_.clear();
  }
  // Waits until `count` events named `name` have arrived, or the timeout.
  bool WaitForEvents(const std::string& name, size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const auto& e : events_) n += e.name == name;
      return n >= count;
    });
  }
  // Waits until a call equal to `call` was recorded, or the timeout.
  bool WaitForCall(const std::string& call,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& c : calls_)
        if (c == call) return true;
      return false;
    });
  }

 private:
  void Record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
  SaveDialogOptions last_save_options_;
  Result<std::string> save_dialog_answer_ = std::string();
  Result<std::string> folder_dialog_answer_ = std::string();
};

}  // namespace morvi::testing
