// What the launcher asks of the desktop shell. The GTK/WebKit implementation
// lives in shell/; tests use the recording stand-in in testing/.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/error.h"

namespace morvi {

struct FileFilter {
  std::string display_name;
  std::string pattern;  // e.g. "*.txt"
};

struct SaveDialogOptions {
  std::string title;
  std::string default_filename;
  std::string default_directory;
  std::vector<FileFilter> filters;
};

// Every method may be called from any thread. Window operations and dialogs
// run on the main thread; dialogs block the calling worker until answered.
class ShellContext {
 public:
  virtual ~ShellContext() = default;

  // Queues an interface event. A null payload sends the event without data.
  virtual void Emit(const std::string& name, const nlohmann::json& payload = nullptr) = 0;

  virtual void ShowWindow() = 0;
  virtual void HideWindow() = 0;
  virtual void MinimiseWindow() = 0;
  virtual void UnminimiseWindow() = 0;
  virtual void ToggleMaximiseWindow() = 0;
  virtual void SetAlwaysOnTop(bool on) = 0;
  // Ends the main loop; the shutdown hook runs afterwards.
  virtual void Quit() = 0;
  // Sets the window icon from a PNG or ICO file.
  virtual Status SetWindowIcon(const std::string& path) = 0;
  // Title of the main window, for code that looks its window up.
  virtual std::string WindowTitle() = 0;

  // A modal information dialog with one button labelled `button`; returns
  // when dismissed.
  virtual Status InfoDialog(const std::string& title, const std::string& message,
                            const std::string& button) = 0;
  // A save-file dialog; an empty text means the user cancelled.
  virtual Result<std::string> SaveFileDialog(const SaveDialogOptions& options) = 0;
  // A folder chooser; an empty text means the user cancelled. A shell
  // without one fails.
  virtual Result<std::string> OpenDirectoryDialog(const std::string& title) {
    return Fail("The launcher cannot show a folder chooser here: " + title);
  }
};

}  // namespace morvi
