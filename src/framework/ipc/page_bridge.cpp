// The page command bridge as the application holds it.
#include "framework/ipc/page_bridge.hpp"

#include "framework/ipc/authority.hpp"
#include "framework/ipc/dispatch.hpp"

namespace tarvo::framework {

namespace {

// Holds one DispatchEnv that is filled once at construction and only read afterwards, since both
// overrides are const. Page messages and start-script requests go straight to the dispatch
// functions with that environment.
class DispatchingBridge final : public PageBridge {
  public:
    explicit DispatchingBridge(PageBridgeSetup setup) {
        env_.invoke_key = std::move(setup.invoke_key);
        env_.app_origin = std::move(setup.app_origin);
        env_.frontend_url = std::move(setup.frontend_url);
        // The catalogue and the table are used up here to build the permission authority, and only
        // the authority is kept. `wrong_key_lines` keeps its default, so each bridge gets its own
        // budget of WRONG_KEY_LINES per WRONG_KEY_INTERVAL.
        env_.authority =
            new_permission_authority(std::move(setup.catalogue), std::move(setup.permissions));
        env_.plugins = std::move(setup.plugins);
        env_.handler = std::move(setup.handler);
    }

    void on_page_message(const std::string& window_label, const std::string& webview_label,
                         const std::string& page_url, std::string_view body,
                         std::shared_ptr<Responder> responder) const override {
        // The responder is moved on, so dispatch_page_call alone decides when and how the page
        // gets its answer.
        dispatch_page_call(env_, window_label, webview_label, page_url, body, std::move(responder));
    }

    std::vector<std::string> start_scripts(const std::string& window_label,
                                           const std::string& webview_label) const override {
        // The key filled into the scripts is the same one the dispatch step checks incoming calls
        // against.
        return framework_start_scripts(env_.invoke_key, window_label, webview_label);
    }

  private:
    DispatchEnv env_;
};

}  // namespace

std::unique_ptr<PageBridge> new_page_bridge(PageBridgeSetup setup) {
    return std::make_unique<DispatchingBridge>(std::move(setup));
}

}  // namespace tarvo::framework
