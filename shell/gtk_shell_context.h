// The window's ShellContext: window operations and dialogs, callable from
// any thread, carried out on the main thread. Only shell/ includes this.
#pragma once

#include "shell/main_thread.h"

namespace morvi::shell_internal {

using nlohmann::json;

// Window and dialog calls go through RunOnMain, which runs them directly on the main thread and
// otherwise posts them and blocks the caller. That wait is why the lambdas may capture arguments
// by reference. Once the core is closed, calls that return a status or result fail, and the others
// do nothing.
class GtkShellContext : public ShellContext {
 public:
  explicit GtkShellContext(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

  // Does not wait: the event is queued and at most a flush is posted, so workers can emit without
  // blocking on the page.
  void Emit(const std::string& name, const json& payload) override { core_->Emit(name, payload); }

  void ShowWindow() override {
    WindowOp([](GtkWindow* w) {
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_present(w);
    });
  }
  void HideWindow() override {
    WindowOp([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  void MinimiseWindow() override { WindowOp(gtk_window_iconify); }
  void UnminimiseWindow() override {
    WindowOp([](GtkWindow* w) {
      gtk_window_deiconify(w);
      gtk_window_present(w);
    });
  }
  void ToggleMaximiseWindow() override {
    WindowOp([](GtkWindow* w) {
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    });
  }
  void SetAlwaysOnTop(bool on) override {
    WindowOp([on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
  }
  void Quit() override {
    core_->RunOnMain<bool>([] {
      // gtk_main_quit needs a running gtk_main, so a call made outside the loop is skipped.
      if (gtk_main_level() > 0) gtk_main_quit();
      return true;
    });
  }
  Status SetWindowIcon(const std::string& path) override {
    auto r = core_->RunOnMain<Status>([this, &path]() -> Status {
      GError* err = nullptr;
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &err);
      if (!pixbuf) {
        std::string why = err ? err->message : "unreadable image";
        g_clear_error(&err);
        return Fail("could not load the window icon " + path + ": " + why);
      }
      if (core_->window) gtk_window_set_icon(core_->window, pixbuf);
      // The window keeps its own reference to the icon, so this one is released whether or not
      // there was a window.
      g_object_unref(pixbuf);
      return {};
    });
    // Two layers: an empty optional means the shell closed before the load ran, while a Status
    // inside it tells how the load went.
    return r ? *r : Fail("the window is closed");
  }
  // Needs no trip to the main thread, since the core's options are const.
  std::string WindowTitle() override { return core_->options().title; }

  Status InfoDialog(const std::string& title, const std::string& message) override {
    auto r = core_->RunOnMain<bool>([this, &title, &message] {
      // Texts go through "%s" so that a percent sign in them is shown, not read as a format.
      GtkWidget* dialog = gtk_message_dialog_new(core_->window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                 GTK_BUTTONS_OK, "%s", title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      // Runs a nested main loop until the user answers. Tasks posted meanwhile still run, because
      // Drain clears drain_source_ before it starts its batch.
      gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      return true;
    });
    if (!r) return Fail("the window is closed");
    return {};
  }

  // Cancelling is not an error: it returns an empty string, and only a closed window fails.
  Result<std::string> SaveFileDialog(const SaveDialogOptions& o) override {
    auto r = core_->RunOnMain<std::string>([this, &o] {
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          o.title.c_str(), core_->window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
      GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!o.default_directory.empty())
        gtk_file_chooser_set_current_folder(fc, o.default_directory.c_str());
      if (!o.default_filename.empty())
        gtk_file_chooser_set_current_name(fc, o.default_filename.c_str());
      for (const auto& f : o.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.display_name.c_str());
        // A pattern may list several, separated by ";".
        gchar** parts = g_strsplit(f.pattern.c_str(), ";", -1);
        for (gchar** p = parts; *p; ++p) {
          g_strstrip(*p);
          // "*.png; *.jpg" gives two trimmed patterns; the empty piece after a trailing ";" is
          // skipped.
          if (**p) gtk_file_filter_add_pattern(filter, *p);
        }
        g_strfreev(parts);
        // The chooser takes over the filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(fc, filter);
      }
      std::string chosen;
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(fc)) {
          chosen = name;
          g_free(name);
        }
      }
      g_object_unref(chooser);
      return chosen;
    });
    if (!r) return Fail("the window is closed");
    return *r;
  }

 private:
  // Waits until op has run but drops the outcome, so callers can't tell that the window was gone.
  // The bool is there only because RunOnMain must return a value.
  template <class F>
  void WindowOp(F op) {
    core_->RunOnMain<bool>([this, op] {
      if (core_->window) op(core_->window);
      return true;
    });
  }

  std::shared_ptr<ShellCore> core_;
};

}  // namespace morvi::shell_internal
