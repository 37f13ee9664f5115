// Second launches, deep links and their hold for the page, the compiled-in
// context and the run events, without a window system.

#include <gtest/gtest.h>

#include "app/page_events.h"
#include "app/run.h"
#include "context/app_context.h"
#include "platform/deep_links.h"
#include "platform/window.h"
#include "shell/events.h"
#include "shell/main_loop.h"

namespace velmora {
namespace {

// Follows a second launch or an opened link from the call that reports it to its end: steps on the
// window or events for the page. The fixture puts recording functions into the window layer and
// the event sink and routes opened links to forward_deep_link, so a test hands in arguments, pumps
// the main loop and reads the two records. The layer, the sink, the open handler and the page's
// listeners and held events are shared by the whole process, so tests reset what they use. The
// context tests build their own value from an empty asset table.
int WINDOW_OBJECT = 0;
// The address of a real object gives a handle that is not null. The recorders ignore the window
// they get, so nothing here reads the int through it.
const WindowRef kWindow = reinterpret_cast<WindowRef>(&WINDOW_OBJECT);

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_window_layer();
    auto& layer = platform::window_layer();
    layer.unminimize = [this](WindowRef) -> Status { return record("unminimize"); };
    layer.show = [this](WindowRef) -> Status {
      steps.push_back("show");
      return fail("refused");  // a refusal does not stop the next step
    };
    layer.focus = [this](WindowRef) -> Status { return record("focus"); };
    saved_window = the_app().main_window;
    set_event_sink([this](const std::string& event, const json& payload) { events.push_back({event, payload}); });
    platform::set_open_handler(forward_deep_link);  // as the setup step does
  }
  // The hooks capture this fixture, so they must be gone before it is destroyed, or a later test
  // would call into a dead object.
  void TearDown() override {
    platform::set_open_handler(nullptr);
    platform::reset_window_layer();
    the_app().main_window = saved_window;
    set_event_sink(nullptr);
  }
  Status record(const char* step) {
    steps.push_back(step);
    return ok_status();
  }
  void with_window(WindowRef window) {
    the_app().main_window = [window] { return window; };
  }

  std::vector<std::string> steps;
  std::vector<PageEvent> events;
  std::function<WindowRef()> saved_window;
};

TEST_F(LifecycleTest, ASecondLaunchWithoutLinksBringsTheWindowBack) {
  with_window(kWindow);
  on_second_launch(the_app(), {"--whatever", "file.txt"}, "/tmp");
  // The condition is never true, so the loop runs for its full 50 ms; that gives queued steps time
  // to run and a wrong event time to show.
  pump_main_until([] { return false; }, 50);
  EXPECT_EQ(steps, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(events.empty());
}

TEST_F(LifecycleTest, ASecondLaunchWithoutAWindowDoesNothing) {
  with_window(nullptr);
  on_second_launch(the_app(), {}, "/");
  EXPECT_TRUE(steps.empty());
}

// "other" is not a link and is left out. The scheme is matched without regard to case, and the
// window is not touched when there are links.
TEST_F(LifecycleTest, LinksOfASecondLaunchAreOneOpenEventInOrder) {
  with_window(kWindow);
  on_second_launch(the_app(), {"velmora-studio://auth-callback#a=1", "other", "VELMORA-STUDIO://b"}, "/");
  pump_main_until([this] { return events.size() >= 2; }, 5000);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "deep-link");
  EXPECT_EQ(events[0].payload, "velmora-studio://auth-callback#a=1");
  EXPECT_EQ(events[1].payload, "velmora-studio://b") << "as the URL parser prints it";
  EXPECT_TRUE(steps.empty());
}

// A link needs something after the colon, though not slashes: "velmora-studio:" is left out and
// "velmora-studio:opaque" counts. "velmora-studiox" shows that the scheme must match as a whole.
TEST(DeepLinks, OnlyLinksOfTheSchemeCount) {
  EXPECT_EQ(platform::scheme_links({"velmora-studio://auth-callback#x", "velmora-studio:", "velmora-studiox://a",
                                    "https://velmora.app", "velmora-studio:opaque", "-v"},
                                   "velmora-studio"),
            (std::vector<std::string>{"velmora-studio://auth-callback#x", "velmora-studio:opaque"}));
}

TEST(DeepLinks, AnOpenEventBeforeTheHandlerIsNotForwarded) {
  std::vector<std::string> seen;
  platform::set_open_handler(nullptr);
  platform::deliver_open_event({"velmora-studio://early"});
  // Each call replaces seen, so finding both links in it at the end proves that they came in one
  // call. The lambda refers to a local, hence the handler is removed before the test returns.
  platform::set_open_handler([&](const std::vector<std::string>& urls) { seen = urls; });
  platform::deliver_open_event({"velmora-studio://a", "velmora-studio://b"});
  platform::set_open_handler(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"velmora-studio://a", "velmora-studio://b"}));
}

TEST(PageEvents, DeepLinksWaitForTheSubscriptionOthersAreDropped) {
  forget_page_listeners();
  EXPECT_FALSE(route_page_event("deep-link", "velmora-studio://one"));
  EXPECT_FALSE(route_page_event("update-none", nullptr));
  EXPECT_FALSE(route_page_event("deep-link", "velmora-studio://two"));
  // Listening does not hand out what was held; take_held_events does, in the order of arrival, and
  // empties the hold.
  const int id = listen_page_event("deep-link");
  auto held = take_held_events("deep-link");
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].payload, "velmora-studio://one");
  EXPECT_EQ(held[1].payload, "velmora-studio://two");
  EXPECT_TRUE(take_held_events("update-none").empty());
  EXPECT_TRUE(route_page_event("deep-link", "velmora-studio://three"));
  EXPECT_TRUE(take_held_events("deep-link").empty());
  unlisten_page_event(id);
  // Without a listener the link is held again, and forgetting the listeners does not clear the
  // hold, so "four" is still there to take.
  EXPECT_FALSE(route_page_event("deep-link", "velmora-studio://four"));
  forget_page_listeners();
  EXPECT_EQ(take_held_events("deep-link").size(), 1u);
}

TEST(PageEvents, TheHoldKeepsTheNewestWhenFull) {
  forget_page_listeners();
  take_held_events("deep-link");
  // Three more events than fit are sent, numbered from 0. The oldest three, 0, 1 and 2, are pushed
  // out, so "3" is in front.
  for (std::size_t i = 0; i < kMaxHeldEvents + 3; ++i) route_page_event("deep-link", std::to_string(i));
  auto held = take_held_events("deep-link");
  ASSERT_EQ(held.size(), kMaxHeldEvents);
  EXPECT_EQ(held.front().payload, "3");
}

TEST(PageEvents, EventNamesAreChecked) {
  EXPECT_TRUE(valid_event_name("deep-link"));
  EXPECT_TRUE(valid_event_name("a/b:c_d"));
  EXPECT_FALSE(valid_event_name(""));
  EXPECT_FALSE(valid_event_name("a b"));
  EXPECT_FALSE(valid_event_name("x');alert(1);('"));
}

TEST(Context, HoldsTheCompiledInValues) {
  const AppContext c = build_app_context(AssetTable{});
  EXPECT_EQ(c.product_name, "Velmora Studio");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "app.velmora-studio.studio");
  EXPECT_EQ(c.package_name, "velmora-studio");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Velmora Studio");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(460, 860));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(320, 420));
  EXPECT_TRUE(w.resizable && w.transparent && w.title_hidden && w.title_bar_overlay && w.visible && w.focused);
  EXPECT_FALSE(w.centered || w.always_on_top || w.incognito || w.zoom_hotkeys);
  EXPECT_EQ(c.deep_link_schemes, (std::vector<std::string>{"velmora-studio"}));
  const std::string manifest = "/storage/v1/object/public/app-releases/latest.json";
  // Without this check the subtraction below would wrap around for an endpoint shorter than the
  // manifest path.
  ASSERT_GE(c.update.endpoint.size(), manifest.size());
  EXPECT_EQ(c.update.endpoint.substr(c.update.endpoint.size() - manifest.size()), manifest);
  EXPECT_EQ(c.update.endpoint.substr(0, 8), "https://");
  EXPECT_EQ(c.access, &access_list());
  EXPECT_EQ(start_url(c), "app://localhost/index.html");
}

TEST(Context, OwnOriginIsTheSchemeAndHostExactly) {
  const AppContext c = build_app_context(AssetTable{});
  EXPECT_TRUE(is_own_origin(c, "app://localhost/index.html"));
  EXPECT_TRUE(is_own_origin(c, "app://localhost"));
  // This one begins with the whole of the own origin's text, so comparing a prefix would let it
  // pass.
  EXPECT_FALSE(is_own_origin(c, "app://localhost.evil/index.html"));
  EXPECT_FALSE(is_own_origin(c, "app://localhost:8080/"));
  EXPECT_FALSE(is_own_origin(c, "https://localhost/"));
  EXPECT_FALSE(is_own_origin(c, "about:blank"));
}

TEST(Context, OnlyThePageItselfIsAPageAddress) {
  const AppContext c = build_app_context(AssetTable{});
  const struct {
    const char* url;
    bool page;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/index.html?x#y", true},
      {"app://localhost/index.html#history", true},
      {"app://localhost/index.html?", true},
      {"app://localhost/data/devices.json", false},
      {"app://localhost/index.html.evil", false},
      {"app://localhost/index.htmlx", false},
      {"app://localhost/index.html/", false},
      {"app://localhost/js/app.js", false},
      {"app://localhost/", false},
      {"app://localhost", false},
      {"app://localhost//other-host/index.html", false},
      {"app://other-host/index.html", false},
      {"app://localhost.evil/index.html", false},
      {"app://localhost:8080/index.html", false},
      {"http://localhost/index.html", false},
      {"https://example.com/index.html", false},
      {"file:///usr/share/index.html", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"javascript:alert(1)", false},
      {"data:text/html,app://localhost/index.html", false},
      {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(is_page_address(c, k.url), k.page) << k.url;
}

TEST(Context, IsBuiltOnAThreadOfItsOwn) {
  const AppContext c = build_context_on_thread(AssetTable{});
  EXPECT_EQ(c.windows.at(0).label, "main");
}

}  // namespace
}  // namespace velmora
