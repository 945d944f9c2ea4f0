// The application's layer over a view: owned handles, error records instead
// of status codes, and listener callbacks that may capture state. UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnikui/events.hpp"
#include "varnikui/varnikui.hpp"
#include "varnikui/view.hpp"

namespace varnikui {

struct UiError {
    std::string message;  // the last-error text of the failure, valid UTF-8
    int32_t code = 0;  // UiStatus

    static UiError from_status(int32_t status);
    // Error { code: 3, message: "attach: already attached" }
    std::string debug_text() const;
};

class DocumentHandle;

// Does not own the node; valid while the node lives.
struct ElementRef {
    DocumentHandle* handle = nullptr;
    UiNode* node = nullptr;

    std::expected<void, UiError> set_attribute(std::string_view name, std::string_view value) const;
    std::expected<void, UiError> set_text_content(std::string_view text) const;
    std::expected<void, UiError> set_value(std::string_view value) const;
    // Empty when the attribute is absent.
    std::optional<std::string> get_attribute(std::string_view name) const;
};

// Valid only during the callback; the event's accessors and prevent_default
// take `event`.
struct EventRef {
    DocumentHandle* handle = nullptr;
    UiEvent* event = nullptr;

    ElementRef target() const;
};

using ListenerCallback = std::function<void(EventRef)>;

// One registration; its address is the user data given to the engine.
struct ListenerRecord {
    std::string event_name;
    ListenerCallback callback;
    DocumentHandle* handle = nullptr;
    UiNode* element = nullptr;
};

// The engine-side callback of every registration: runs the record's callback
// and keeps a failure inside it from unwinding through the dispatch.
void listener_trampoline(UiEvent* event, void* record);

class DocumentHandle {
public:
    static std::expected<std::unique_ptr<DocumentHandle>, UiError> create();
    // The view goes first, so no listener can run while captured state dies.
    ~DocumentHandle();
    DocumentHandle(const DocumentHandle&) = delete;
    DocumentHandle& operator=(const DocumentHandle&) = delete;

    UiView* view() const { return view_; }
    UiDocument* document() const { return view_document(view_); }

    std::expected<void, UiError> attach(void* parent_window);
    // Code 1, "document has no root" when there is none (after a failed load).
    std::expected<ElementRef, UiError> root();
    // Document order; empty for no match or an invalid selector (whose
    // message stays in the last-error text).
    std::vector<ElementRef> query_selector_all(std::string_view selector);
    // A failed registration leaves nothing behind.
    std::expected<void, UiError> add_listener(ElementRef element, std::string_view event_name,
                                              ListenerCallback callback);

private:
    explicit DocumentHandle(UiView* view) : view_(view) {}
    void borrow();
    void release() { borrow_ = 0; }

    int borrow_ = 0;  // -1 while the listener records change
    std::vector<std::unique_ptr<ListenerRecord>> listeners_;
    UiView* view_;
};

}  // namespace varnikui
