// The real window under a virtual display: the page's script dialogs in the
// launcher's own dialog, the dark theme variant, and the window icon's
// frames. Run by CTest under xvfb-run.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/core/bound.h"
#include "app/season_icon.h"
#include "backend/fake_keyring.h"
#include "shell/shell.h"
#include "shell/window_test_support.h"

namespace morvi {
namespace {

using nlohmann::json;

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8">
<script type="module" src="/t/dialogs.js"></script>)";
// The page asks three questions and reports the answers through the one
// bound method (id 0).
constexpr const char* kScript = R"(
const answers = [confirm('Reset every setting?'), confirm('Really?'), prompt('Your name?', 'Ann')];
window.__morviCall(0, [answers]);
)";

// What the main thread saw while the page waited for its dialogs.
struct Seen {
  std::mutex mu;
  std::vector<std::string> titles, texts;
  std::vector<int> icon_sizes;
  bool wm_icon_set = false;
  bool dark = false;
  json answers;
  std::string icon_path;
};
Seen g_seen;

GtkWindow* MainWindow() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (!GTK_IS_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      found = GTK_WINDOW(l->data);
  g_list_free(all);
  return found;
}

void LookAtTheWindow(GtkWindow* window) {
  GList* icons = gtk_window_get_icon_list(window);
  for (GList* l = icons; l; l = l->next)
    g_seen.icon_sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(l->data)));
  g_list_free(icons);
  GdkAtom type{};
  gint format = 0, length = 0;
  guchar* data = nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_seen.wm_icon_set = gdk_property_get(gtk_widget_get_window(GTK_WIDGET(window)),
                                        gdk_atom_intern("_NET_WM_ICON", FALSE), GDK_NONE, 0,
                                        G_MAXLONG, FALSE, &type, &format, &length, &data) &&
                       length > 0;
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_free(data);
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  g_seen.dark = dark;
}

// Answers each dialog as it appears: OK, Cancel, then "Bo" and OK.
gboolean Poll(gpointer) {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    GtkDialog* dialog = GTK_DIALOG(l->data);
    std::lock_guard lock(g_seen.mu);
    if (g_seen.titles.empty())
      if (GtkWindow* w = MainWindow()) LookAtTheWindow(w);
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    g_seen.titles.push_back(gtk_window_get_title(GTK_WINDOW(dialog)));
    g_seen.texts.push_back(text ? text : "");
    g_free(text);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* c = children; c; c = c->next)
      if (GTK_IS_ENTRY(c->data)) gtk_entry_set_text(GTK_ENTRY(c->data), "Bo");
    g_list_free(children);
    gtk_dialog_response(dialog, g_seen.titles.size() == 2 ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    break;
  }
  g_list_free(all);
  return G_SOURCE_CONTINUE;
}

// The page's answers; setting the same icon again on the way out.
void Answer(CallContext& call, json answers) {
  auto shell = call.shared_shell();
  {
    std::lock_guard lock(g_seen.mu);
    g_seen.answers = std::move(answers);
  }
  EXPECT_TRUE(shell->SetWindowIcon(g_seen.icon_path));
  shell->Quit();
}

TEST(ShellWindowTest, DialogsThemeAndIcon) {
  testing::FakeKeyring keyring(std::filesystem::path(getenv("HOME")) / "keyring");
  MethodRegistry methods;
  methods.Add("Answer", &Answer, {"answers"});
  ShellOptions options;
  options.icon_png = CurrentSeasonIconPng();
  // The same image as a file, as the season watcher hands it over.
  g_seen.icon_path = (std::filesystem::path(getenv("HOME")) / "icon.png").string();
  {
    FILE* f = fopen(g_seen.icon_path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(options.icon_png.data(), 1, options.icon_png.size(), f);
    fclose(f);
  }
  options.methods = &methods;
  options.start_path = "/t/dialogs.html";
  std::atomic<int> icon_decodes{0};
  options.on_icon_decoded = [&icon_decodes] { icon_decodes.fetch_add(1); };
  options.asset_handler = testing::PageAndScript("dialogs", kPage, kScript);
  g_timeout_add(20, Poll, nullptr);
  testing::GiveUpAfter(60, "the page never answered");
  App app;
  ASSERT_TRUE(RunShell(app, options));

  std::lock_guard lock(g_seen.mu);
  EXPECT_EQ(g_seen.answers, json::array({true, false, "Bo"}));
  EXPECT_EQ(g_seen.titles, std::vector<std::string>(3, "Morvi Launcher"));
  EXPECT_EQ(g_seen.texts,
            (std::vector<std::string>{"Reset every setting?", "Really?", "Your name?"}));
  EXPECT_TRUE(g_seen.dark);
  ASSERT_FALSE(g_seen.icon_sizes.empty());
  EXPECT_EQ(*std::max_element(g_seen.icon_sizes.begin(), g_seen.icon_sizes.end()), 256);
  EXPECT_EQ(*std::min_element(g_seen.icon_sizes.begin(), g_seen.icon_sizes.end()), 16);
  EXPECT_TRUE(g_seen.wm_icon_set) << "_NET_WM_ICON is not set";
  // The start icon is decoded once; the same image again is not decoded.
  EXPECT_EQ(icon_decodes.load(), 1);
}

}  // namespace
}  // namespace morvi
