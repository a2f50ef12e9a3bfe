// Bound methods that exist only in the automation build, for the
// end-to-end tests of the shell.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "app/core/bound.h"

namespace morvi {

namespace {

// Answers with its argument.
nlohmann::json TestEcho(CallContext&, nlohmann::json value) { return value; }

// Fails with exactly the given text.
Status TestFail(CallContext&, std::string text) { return Fail(std::move(text)); }

// Emits `count` events named `name` from the call's worker thread, each
// with the payload {"seq": i, "data": data}; with data null and count 1,
// the event carries no payload.
Status TestEmit(CallContext& call, std::string name, nlohmann::json data, int count) {
  auto shell = call.shared_shell();
  if (!shell) return Fail("no shell yet");
  for (int i = 0; i < count; ++i) {
    if (data.is_null() && count == 1)
      shell->Emit(name);
    else
      shell->Emit(name, {{"seq", i}, {"data", data}});
  }
  return {};
}

// Sleeps, then answers with its argument: a slow call. The window's close
// ends the sleep early (its stop token).
int TestSleep(CallContext& call, int ms) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, call.stop(), std::chrono::milliseconds(ms), [] { return false; });
  return ms;
}

// Shows the information dialog; answers once it was dismissed.
Status TestInfoDialog(CallContext& call, std::string title, std::string message) {
  auto shell = call.shared_shell();
  if (!shell) return Fail("no shell yet");
  return shell->InfoDialog(title, message, "OK");
}

// Shows the save dialog with one filter; answers with the chosen path.
Result<std::string> TestSaveDialog(CallContext& call, std::string title, std::string name,
                                   std::string folder) {
  auto shell = call.shared_shell();
  if (!shell) return Fail("no shell yet");
  SaveDialogOptions options{
      std::move(title), std::move(name), std::move(folder), {{"Text files", "*.txt;*.log"}}};
  return shell->SaveFileDialog(options);
}

}  // namespace

void RegisterAutomationMethods(MethodRegistry& r) {
  r.Add("TestEcho", &TestEcho, {"value"});
  r.Add("TestEmit", &TestEmit, {"name", "data", "count"});
  r.Add("TestFail", &TestFail, {"text"});
  r.Add("TestInfoDialog", &TestInfoDialog, {"title", "message"});
  r.Add("TestSaveDialog", &TestSaveDialog, {"title", "name", "folder"});
  r.Add("TestSleep", &TestSleep, {"ms"});
}

}  // namespace morvi
