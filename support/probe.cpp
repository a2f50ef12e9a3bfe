#include "support/probe.h"

#include <gio/gio.h>

#include <memory>

namespace morvi {
namespace {

template <class T>
struct GObjectUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct ProbeState {
  bool done = false;
  GSocketConnection* connection = nullptr;
  GError* error = nullptr;
};

void OnConnected(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<ProbeState*>(data);
  state->connection =
      g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &state->error);
  state->done = true;
}

gboolean OnDeadline(gpointer data) {
  g_cancellable_cancel(static_cast<GCancellable*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string ProbeTcpEndpoint(const std::string& host, int port, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  if (host.empty() || port <= 0 || port > 65535)
    return std::string(kProbeFailurePrefix) + "no such address";

  // A main context of this call's own, so that the connect runs on this
  // worker whatever else the process does.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GPtr<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_enable_proxy(client.get(), FALSE);
  GPtr<GCancellable> cancel(g_cancellable_new());
  GSource* deadline =
      g_timeout_source_new(static_cast<guint>(std::max<int64_t>(timeout.count(), 1)));
  g_source_set_callback(deadline, &OnDeadline, cancel.get(), nullptr);
  g_source_attach(deadline, context);

  ProbeState state;
  g_socket_client_connect_to_host_async(client.get(), host.c_str(), static_cast<guint16>(port),
                                        cancel.get(), &OnConnected, &state);
  while (!state.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(deadline);
  g_source_unref(deadline);

  std::string out;
  if (state.connection) {
    g_io_stream_close(G_IO_STREAM(state.connection), nullptr, nullptr);
    g_object_unref(state.connection);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    out = std::to_string(ms.count()) + "ms";
  } else {
    bool timed_out = g_error_matches(state.error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                     g_error_matches(state.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    out = std::string(kProbeFailurePrefix) +
          (timed_out ? "timed out after " + std::to_string(timeout.count()) + "ms"
                     : std::string(state.error ? state.error->message : "unknown error"));
  }
  if (state.error) g_error_free(state.error);
  client.reset();
  cancel.reset();
  // Let the client finish what it still has queued on this context.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return out;
}

}  // namespace morvi
