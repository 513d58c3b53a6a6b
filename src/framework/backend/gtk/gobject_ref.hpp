// Owning references to GLib's reference-counted handles (GObjects and the
// boxed types WebKit hands out), so every handle is released exactly once.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace tarvo::framework::gtk {

template <class T, class Traits>
class Ref {
  public:
    Ref() = default;
    // Takes over a reference the caller already owns ("transfer full").
    static Ref adopt(T* raw) { return Ref(raw); }
    // Adds a reference of our own to a borrowed handle ("transfer none").
    static Ref retain(T* raw) { return Ref(raw ? static_cast<T*>(Traits::ref(raw)) : nullptr); }

    Ref(const Ref& other) : raw_(other.raw_ ? static_cast<T*>(Traits::ref(other.raw_)) : nullptr) {}
    Ref(Ref&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(raw_, other.raw_);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() {
        if (auto* raw = std::exchange(raw_, nullptr)) Traits::unref(raw);
    }
    T* get() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    // Hands the reference to a C call that takes ownership.
    T* release() { return std::exchange(raw_, nullptr); }

  private:
    explicit Ref(T* raw) : raw_(raw) {}
    T* raw_ = nullptr;
};

struct GObjectTraits {
    static void* ref(void* p) { return g_object_ref(p); }
    static void unref(void* p) { g_object_unref(p); }
};

struct ScriptReplyTraits {
    static void* ref(void* p) {
        return webkit_script_message_reply_ref(static_cast<WebKitScriptMessageReply*>(p));
    }
    static void unref(void* p) {
        webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(p));
    }
};

struct UserScriptTraits {
    static void* ref(void* p) { return webkit_user_script_ref(static_cast<WebKitUserScript*>(p)); }
    static void unref(void* p) { webkit_user_script_unref(static_cast<WebKitUserScript*>(p)); }
};

struct BytesTraits {
    static void* ref(void* p) { return g_bytes_ref(static_cast<GBytes*>(p)); }
    static void unref(void* p) { g_bytes_unref(static_cast<GBytes*>(p)); }
};

struct MainLoopTraits {
    static void* ref(void* p) { return g_main_loop_ref(static_cast<GMainLoop*>(p)); }
    static void unref(void* p) { g_main_loop_unref(static_cast<GMainLoop*>(p)); }
};

template <class T>
using GObjectRef = Ref<T, GObjectTraits>;
using ScriptReplyRef = Ref<WebKitScriptMessageReply, ScriptReplyTraits>;
using UserScriptRef = Ref<WebKitUserScript, UserScriptTraits>;
using BytesRef = Ref<GBytes, BytesTraits>;
using MainLoopRef = Ref<GMainLoop, MainLoopTraits>;

// A widget starts with a floating reference; sinking it makes it ours.
template <class T>
GObjectRef<T> sink(T* floating) {
    return GObjectRef<T>::adopt(static_cast<T*>(g_object_ref_sink(floating)));
}

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace tarvo::framework::gtk
