#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "dom/node.hpp"
#include "varnikui/bindings.hpp"

namespace varnikui {
namespace {

std::unique_ptr<DocumentHandle> make_handle(const std::string& html) {
    auto handle = DocumentHandle::create();
    EXPECT_TRUE(handle.has_value());
    if (!handle) return nullptr;
    EXPECT_EQ(load_html((*handle)->view(), html.data(), html.size()), UI_OK);
    return std::move(*handle);
}

ElementRef by_id(DocumentHandle& handle, const char* id) {
    return ElementRef{&handle, get_element_by_id(handle.document(), id, std::strlen(id))};
}

TEST(Bindings, AFailingListenerWritesOneLineAndTheOthersStillRun) {
    auto handle = make_handle("<div id=outer><button id=b>go</button></div>");
    ElementRef button = by_id(*handle, "b");
    std::vector<std::string> ran;
    ASSERT_TRUE(handle->add_listener(button, "click", [&](EventRef) {
        ran.push_back("first");
        throw std::runtime_error("boom");
    }));
    ASSERT_TRUE(handle->add_listener(button, "click", [&](EventRef e) {
        ran.push_back("second");
        EXPECT_EQ(e.target().node, button.node);
        EXPECT_EQ(e.handle, handle.get());
        throw 42;  // no text of its own
    }));
    ASSERT_TRUE(handle->add_listener(by_id(*handle, "outer"), "click", [&](EventRef e) {
        ran.push_back("outer");
        prevent_default(e.event);
    }));
    ::testing::internal::CaptureStderr();
    UiEvent event;
    init_event(&event, UI_EVENT_CLICK, button.node);
    int prevented = dispatch_event(&event);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "varnikui: panic in 'click' listener: boom\n"
              "varnikui: panic in 'click' listener: panic\n");
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "outer"}));
    EXPECT_EQ(prevented, 1);
}

TEST(Bindings, CapturedStateDiesAfterTheViewInRegistrationOrder) {
    int64_t live_before = alloc_live_count();
    std::vector<std::string> order;
    struct State {
        State(std::vector<std::string>* o, std::string n, int64_t live)
            : order(o), name(std::move(n)), engine_live_at_start(live) {}
        std::vector<std::string>* order;
        std::string name;
        int64_t engine_live_at_start;
        ~State() {
            // Every engine allocation (view, document, nodes) is gone by now.
            EXPECT_EQ(alloc_live_count(), engine_live_at_start) << name;
            order->push_back(name);
        }
    };
    {
        auto handle = make_handle("<p id=a></p><p id=b></p>");
        ASSERT_GT(alloc_live_count(), live_before);
        for (const char* name : {"one", "two", "three"}) {
            auto state = std::make_shared<State>(&order, name, live_before);
            const char* id = std::string(name) == "two" ? "b" : "a";
            ASSERT_TRUE(handle->add_listener(by_id(*handle, id), "click", [state](EventRef) {}));
        }
        EXPECT_TRUE(order.empty());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three"}));
}

// Registering from inside a callback grows the record array while a record
// runs; records stay where they are.
TEST(Bindings, ListenersAddedByACallbackRunInTheSameClick) {
    auto handle = make_handle("<button id=b></button>");
    ElementRef button = by_id(*handle, "b");
    std::vector<int> ran;
    ASSERT_TRUE(handle->add_listener(button, "click", [&](EventRef e) {
        ran.push_back(0);
        if (ran.size() > 1) return;
        for (int i = 1; i <= 20; ++i)
            ASSERT_TRUE(e.handle->add_listener(e.target(), "click", [&ran, i](EventRef) { ran.push_back(i); }));
        ran.push_back(-1);  // this callback's captured state is still intact
    }));
    UiEvent event;
    init_event(&event, UI_EVENT_CLICK, button.node);
    dispatch_event(&event);
    std::vector<int> expected = {0, -1};
    for (int i = 1; i <= 20; ++i) expected.push_back(i);
    EXPECT_EQ(ran, expected);
}

TEST(Bindings, AFailedRegistrationKeepsNothing) {
    auto handle = make_handle("<p id=a></p>");
    auto state = std::make_shared<int>(0);
    ElementRef p = by_id(*handle, "a");
    auto failed = handle->add_listener(p, "Click", [state](EventRef) { ++*state; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, 1);
    EXPECT_EQ(failed.error().message, "on: unknown event type 'Click'");
    EXPECT_EQ(state.use_count(), 1);  // the callback was destroyed at once
    EXPECT_EQ(p.node->listeners, nullptr);

    auto text_target = handle->add_listener(ElementRef{handle.get(), first_child(p.node)}, "click",
                                            [](EventRef) {});
    ASSERT_FALSE(text_target);
    EXPECT_EQ(text_target.error().message, "on: bad argument");
}

TEST(Bindings, QuerySelectorAllInDocumentOrder) {
    auto handle = make_handle("<ul><li class=x id=one></li><li id=two></li><li class=x id=three></li></ul>");
    auto found = handle->query_selector_all("li.x, #two");
    ASSERT_EQ(found.size(), 3u);
    const char* ids[] = {"one", "two", "three"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i].node, by_id(*handle, ids[i]).node);
        EXPECT_EQ(found[i].handle, handle.get());
    }
    EXPECT_TRUE(handle->query_selector_all("table").empty());
    set_last_error("none");
    EXPECT_TRUE(handle->query_selector_all("li[").empty());
    EXPECT_STREQ(last_error(), "query_selector: invalid selector 'li['");
}

TEST(Bindings, RootIsAnErrorWhenTheDocumentHasNone) {
    auto created = DocumentHandle::create();
    ASSERT_TRUE(created);
    auto& handle = *created;
    auto missing = handle->root();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, 1);
    EXPECT_EQ(missing.error().message, "document has no root");
    ASSERT_EQ(load_html(handle->view(), "<p></p>", 7), UI_OK);
    auto root = handle->root();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->node, document_root(handle->document()));
}

TEST(Bindings, ElementOperationsReportEngineFailures) {
    auto handle = make_handle("<input id=i><p id=p title=\"\">x</p><select id=s><option>a</option></select>");
    ElementRef p = by_id(*handle, "p");
    EXPECT_EQ(p.get_attribute("title"), std::optional<std::string>(""));
    EXPECT_EQ(p.get_attribute("lang"), std::nullopt);
    ASSERT_TRUE(p.set_attribute("lang", "ko"));
    EXPECT_EQ(p.get_attribute("LANG"), std::optional<std::string>("ko"));
    ASSERT_TRUE(p.set_text_content("changed"));
    size_t length;
    const char* text = get_text_content(p.node, &length);
    EXPECT_EQ(std::string(text, length), "changed");

    auto bad = p.set_attribute("", "v");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, 1);
    EXPECT_EQ(bad.error().message, "set_attribute: bad argument");

    ElementRef input = by_id(*handle, "i");
    ASSERT_TRUE(input.set_value("a\r\nb"));
    const char* value = get_value(input.node, &length);
    EXPECT_EQ(std::string(value, length), "a\nb");
    auto no_option = by_id(*handle, "s").set_value("zzz");
    ASSERT_FALSE(no_option);
    EXPECT_EQ(no_option.error().code, 1);

    auto attached = handle->attach(nullptr);
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error().debug_text(), "Error { code: 1, message: \"attach: bad argument\" }");
}

TEST(Bindings, ErrorsCopyTheLastErrorAsValidText) {
    struct Case {
        const char* last;
        int32_t code;
        const char* debug;
    };
    for (Case c : {Case{"attach: already attached", 3, "Error { code: 3, message: \"attach: already attached\" }"},
                   Case{"", 5, "Error { code: 5, message: \"\" }"},
                   Case{"cut \xED\x95", 1, "Error { code: 1, message: \"cut \xEF\xBF\xBD\xEF\xBF\xBD\" }"},
                   Case{"say \"hi\"\\\n", 1, "Error { code: 1, message: \"say \\\"hi\\\"\\\\\\n\" }"},
                   Case{"\xED\x95\x9C\xEA\xB8\x80 \xEF\xBF\xBD", 4,
                        "Error { code: 4, message: \"\xED\x95\x9C\xEA\xB8\x80 \xEF\xBF\xBD\" }"}}) {
        set_last_error("%s", c.last);
        UiError e = UiError::from_status(c.code);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.debug_text(), c.debug) << c.last;
    }
}

}  // namespace
}  // namespace varnikui
