#include "varnikui/bindings.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "css/selectors.hpp"
#include "text/utf8.hpp"

namespace varnikui {
namespace {

// One write, so that lines of failing listeners never interleave.
void write_stderr(const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

[[noreturn]] void fatal(const char* message) {
    write_stderr(std::string("varnikui: ") + message + "\n");
    std::abort();
}

// Invalid sequences (a message cut at 255 bytes may end in one) become U+FFFD.
std::string valid_utf8(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length;) {
        size_t advance;
        uint32_t cp = utf8_decode(text + i, length - i, &advance);
        if (cp == 0xFFFD && !(advance == 3 && std::memcmp(text + i, "\xEF\xBF\xBD", 3) == 0)) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text + i, advance);
        }
        i += advance ? advance : 1;
    }
    return out;
}

std::expected<void, UiError> status_result(UiStatus status) {
    if (status == UI_OK) return {};
    return std::unexpected(UiError::from_status(status));
}

}  // namespace

UiError UiError::from_status(int32_t status) {
    const char* text = last_error();
    return UiError{valid_utf8(text, std::strlen(text)), status};
}

std::string UiError::debug_text() const {
    std::string out = "Error { code: " + std::to_string(code) + ", message: \"";
    for (unsigned char c : message) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[12];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "\" }";
    return out;
}

std::expected<void, UiError> ElementRef::set_attribute(std::string_view name,
                                                       std::string_view value) const {
    return status_result(varnikui::set_attribute(node, name.data(), name.size(), value.data(), value.size()));
}

std::expected<void, UiError> ElementRef::set_text_content(std::string_view text) const {
    return status_result(varnikui::set_text_content(node, text.data(), text.size()));
}

std::expected<void, UiError> ElementRef::set_value(std::string_view value) const {
    return status_result(varnikui::set_value(node, value.data(), value.size()));
}

std::optional<std::string> ElementRef::get_attribute(std::string_view name) const {
    size_t length;
    const char* value = varnikui::get_attribute(node, name.data(), name.size(), &length);
    if (!value) return std::nullopt;
    return std::string(value, length);
}

ElementRef EventRef::target() const {
    UiNode* node = event_target(event);
    // Dispatch only ever aims at elements.
    if (!node) fatal("event without target");
    return ElementRef{handle, node};
}

void listener_trampoline(UiEvent* event, void* user) {
    auto* record = static_cast<ListenerRecord*>(user);
    const char* message = nullptr;
    std::string what;
    try {
        record->callback(EventRef{record->handle, event});
        return;
    } catch (const std::exception& e) {
        what = e.what();
        message = what.c_str();
    } catch (...) {
        message = "panic";
    }
    write_stderr("varnikui: panic in '" + record->event_name + "' listener: " + message + "\n");
}

std::expected<std::unique_ptr<DocumentHandle>, UiError> DocumentHandle::create() {
    UiView* view = view_create();
    if (!view) return std::unexpected(UiError::from_status(UI_OUT_OF_MEMORY));
    return std::unique_ptr<DocumentHandle>(new DocumentHandle(view));
}

DocumentHandle::~DocumentHandle() {
    view_destroy(view_);
    view_ = nullptr;
    borrow();
    std::vector<std::unique_ptr<ListenerRecord>> records = std::move(listeners_);
    // In registration order: callback (with its captured state), name, record.
    for (auto& record : records) {
        record->callback = nullptr;
        record->event_name.clear();
        record.reset();
    }
    release();
}

void DocumentHandle::borrow() {
    if (borrow_ != 0) fatal("listener records already borrowed");
    borrow_ = -1;
}

std::expected<void, UiError> DocumentHandle::attach(void* parent_window) {
    return status_result(varnikui::attach(view_, parent_window));
}

std::expected<ElementRef, UiError> DocumentHandle::root() {
    UiNode* node = document_root(document());
    if (!node) return std::unexpected(UiError{"document has no root", UI_BAD_ARGUMENT});
    return ElementRef{this, node};
}

std::vector<ElementRef> DocumentHandle::query_selector_all(std::string_view selector) {
    std::vector<ElementRef> out;
    UiDocument* doc = document();
    uint32_t n = varnikui::query_selector_all(doc, selector.data(), selector.size(), nullptr, 0);
    if (n == 0) return out;
    std::vector<UiNode*> nodes(n, nullptr);
    uint32_t found = varnikui::query_selector_all(doc, selector.data(), selector.size(), nodes.data(), n);
    uint32_t usable = found < n ? found : n;
    for (uint32_t i = 0; i < usable; ++i)
        if (nodes[i]) out.push_back(ElementRef{this, nodes[i]});
    return out;
}

std::expected<void, UiError> DocumentHandle::add_listener(ElementRef element, std::string_view event_name,
                                                          ListenerCallback callback) {
    auto record = std::make_unique<ListenerRecord>();
    record->event_name = std::string(event_name);
    record->callback = std::move(callback);
    record->handle = this;
    record->element = element.node;
    UiStatus status = on(element.node, record->event_name.data(), record->event_name.size(),
                         listener_trampoline, record.get());
    if (status != UI_OK) return std::unexpected(UiError::from_status(status));
    borrow();
    listeners_.push_back(std::move(record));
    release();
    return {};
}

}  // namespace varnikui
