// Start-up work done ahead of need, so that what the first page waits for is
// ready or under way when it asks.
#include "framework/backend/gtk/gtk_backend.hpp"

namespace tarvo::framework {

namespace gtk {

// WebKit asks the session bus for the accessibility bus on the main thread
// while it starts the first web process, and waits for it there. Where no bus
// address is given, finding (or launching) the bus takes tens of
// milliseconds; connected on a thread of its own while GTK and the first
// window are made, the connection is ready when WebKit asks. The process
// keeps it, as WebKit would.
void connect_session_bus_early() {
    // Without a thread WebKit connects when it asks, as it always could.
    GThread* thread = g_thread_try_new(
        "session-bus",
        [](gpointer) -> gpointer {
            (void)g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            return nullptr;
        },
        nullptr, nullptr);
    if (thread) g_thread_unref(thread);
}

}  // namespace gtk

}  // namespace tarvo::framework
