/*
 * Tests the display-free half of the shell: page messages parsed into requests or rejections, the
 * scripts that settle calls and deliver events, the app_info text, which addresses count as the
 * interface, how asset paths are taken from them, and which links may go to the browser.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace vexo {
namespace {

// Each kind becomes a BridgeMessage carrying its id; an invoke keeps its args as a JSON object,
// and a dialog takes its title from options.
TEST(ParseBridgeMessage, ReadsTheThreeRequestKinds) {
  auto invoke = parse_bridge_message(R"({"kind":"invoke","id":7,"command":"set_port","args":{"port":9000}})");
  ASSERT_TRUE(std::holds_alternative<BridgeMessage>(invoke));
  const auto& call = std::get<BridgeMessage>(invoke);
  EXPECT_EQ(call.id, 7u);
  const auto& request = std::get<InvokeRequest>(call.request);
  EXPECT_EQ(request.command, "set_port");
  // Comparing the compact text checks the whole argument object at once, without walking the
  // value.
  EXPECT_EQ(json::write_compact(request.arguments), R"({"port":9000})");

  auto dialog = parse_bridge_message(
      R"({"kind":"dialog_open","id":8,"options":{"directory":true,"multiple":false,"title":"Backups"}})");
  ASSERT_TRUE(std::holds_alternative<BridgeMessage>(dialog));
  EXPECT_EQ(std::get<FolderDialogRequest>(std::get<BridgeMessage>(dialog).request).title, "Backups");

  auto info = parse_bridge_message(R"({"kind":"app_info","id":9})");
  ASSERT_TRUE(std::holds_alternative<BridgeMessage>(info));
  EXPECT_EQ(bridge_request_kind(std::get<BridgeMessage>(info)), "app_info");
}

// A missing args member is filled with an empty object, which keeps the rule that
// InvokeRequest::arguments is always an object.
TEST(ParseBridgeMessage, AnInvokeWithoutArgumentsGetsAnEmptyObject) {
  auto parsed = parse_bridge_message(R"({"kind":"invoke","id":1,"command":"app_prefs"})");
  ASSERT_TRUE(std::holds_alternative<BridgeMessage>(parsed));
  EXPECT_EQ(json::write_compact(std::get<InvokeRequest>(std::get<BridgeMessage>(parsed).request).arguments), "{}");
}

// Every text here reads as JSON but is no valid request. The id is unusable when it is missing,
// negative, fractional, a string, or 9007199254740992, which is one past JavaScript's largest safe
// integer 2^53 − 1. With a usable id, the call is answered for a missing kind or command, an empty
// command, array args, missing options, a non-folder or multiple dialog, a non-string title, or an
// unknown kind.
TEST(ParseBridgeMessage, MalformedMessagesAreDroppedOrRejectedByTheirId) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> id;  // nothing: dropped without an answer
  } cases[] = {
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"kind":"invoke","command":"x"})", std::nullopt},
      {R"({"kind":"invoke","id":-1,"command":"x"})", std::nullopt},
      {R"({"kind":"invoke","id":1.5,"command":"x"})", std::nullopt},
      {R"({"kind":"invoke","id":"3","command":"x"})", std::nullopt},
      {R"({"kind":"invoke","id":9007199254740992,"command":"x"})", std::nullopt},
      {R"({"id":4})", 4},
      {R"({"kind":"invoke","id":5})", 5},
      {R"({"kind":"invoke","id":5,"command":""})", 5},
      {R"({"kind":"invoke","id":6,"command":"x","args":[1]})", 6},
      {R"({"kind":"dialog_open","id":7})", 7},
      {R"({"kind":"dialog_open","id":8,"options":{"directory":false}})", 8},
      {R"({"kind":"dialog_open","id":9,"options":{"directory":true,"multiple":true}})", 9},
      {R"({"kind":"dialog_open","id":10,"options":{"directory":true,"title":5}})", 10},
      // No request may change the window or open a link.
      {R"({"kind":"window_close","id":11})", 11},
      {R"({"kind":"open_url","id":12,"url":"https://example.com"})", 12},
  };
  // Each case must come back as a rejection with exactly the expected id and some error text.
  for (const auto& entry : cases) {
    auto parsed = parse_bridge_message(entry.text);
    ASSERT_TRUE(std::holds_alternative<BridgeRejection>(parsed)) << entry.text;
    const auto& rejection = std::get<BridgeRejection>(parsed);
    EXPECT_EQ(rejection.id, entry.id) << entry.text;
    EXPECT_FALSE(rejection.error.empty());
  }
}

// Every call of the page gets its answer, even when its message does not read: the page's promise
// would otherwise wait forever.
TEST(ParseBridgeMessage, MessagesThatDoNotReadAreAnsweredByTheIdInTheirText) {
  // 20000 nested arrays go far past the 127-level limit named in the expected error. The parser
  // must give up and still report the failure.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  const struct {
    std::string text;
    std::optional<std::uint64_t> id;
    std::string error;  // the beginning of the failure the call ends with
  } cases[] = {
      {R"({"kind":"invoke","id":21,"command":"x","args":{"a":)" + deep + "}}", 21,
       "invalid message: nested deeper than 127 levels"},
      {R"({"kind":"invoke","id":22,"command":"x","args":{"n":1e999}})", 22, "invalid message: number out of range"},
      {R"({"kind":"invoke","id":23,"command":"x","args":{"s":"\x"}})", 23, "invalid message: invalid escape"},
      {R"({"kind":"invoke","id":24,"command":"x","args":{)", 24, "invalid message: EOF while parsing"},
      {"{\"kind\":\"invoke\",\"id\":25,\"command\":\"x\",\"args\":{\"s\":\"\xff\"}}", 25,
       "invalid message: invalid unicode code point"},
      // Only the outermost object's id counts, and brackets and quotes inside strings are text.
      {R"({"kind":"invoke","command":"x","args":{"id":1,"a":[1,]},"id":26})", 26, "invalid message:"},
      {R"({"args":{"s":"}]\"{[","id":2},"id":27,"x":})", 27, "invalid message:"},
      {" {\n \"id\" : 28 , \"kind\": }", 28, "invalid message:"},
      // No id to be found: nothing to answer.
      {R"([{"id":3},)", std::nullopt, ""},
      {R"({"a":{"id":3},)", std::nullopt, ""},
      {R"({"id":-3,)", std::nullopt, ""},
      {R"({"id":3.5,)", std::nullopt, ""},
      {R"({"id":"3",)", std::nullopt, ""},
      {R"({"id":9007199254740992,)", std::nullopt, ""},
      {R"({"id":3,"id":"x",)", std::nullopt, ""},
      {R"({"s":"never closed,"id":3)", std::nullopt, ""},
  };
  // Here the text fails as JSON, so the id comes from scanning the raw text. The error begins with
  // "invalid message:" and then the parser's own reason. Only a top-level "id" with a plain
  // non-negative integer counts. A duplicate id with a conflicting value, or a string left open,
  // yields no id.
  for (const auto& entry : cases) {
    auto parsed = parse_bridge_message(entry.text);
    // The failure output is cut to 80 characters because the deep case is over 40000 characters
    // long.
    const std::string shown = entry.text.substr(0, 80);
    ASSERT_TRUE(std::holds_alternative<BridgeRejection>(parsed)) << shown;
    const auto& rejection = std::get<BridgeRejection>(parsed);
    EXPECT_EQ(rejection.id, entry.id) << shown;
    // An empty expected prefix matches any error, since the answer-less cases only check the id.
    EXPECT_TRUE(rejection.error.starts_with(entry.error)) << shown << ": " << rejection.error;
  }
}

TEST(ParseBridgeMessage, LoneSurrogatesOfThePageReadAsTheReplacementCharacter) {
  // JSON.stringify writes a string that holds half of a surrogate pair this way.
  auto parsed = parse_bridge_message(R"({"kind":"invoke","id":30,"command":"x","args":{"name":"a\ud800b\udc00"}})");
  ASSERT_TRUE(std::holds_alternative<BridgeMessage>(parsed));
  const auto& request = std::get<InvokeRequest>(std::get<BridgeMessage>(parsed).request);
  // The literal is split after \xBD so that the following b is not taken as another hex digit of
  // the escape.
  EXPECT_EQ(request.arguments.find("name")->as_string(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// Each script is guarded by "window.__vexoBridge &&", so nothing runs before the page has set up
// its bridge. A success is inserted as raw JSON, while a failure text is always quoted as a string
// literal.
TEST(BridgeScripts, SettleWithDataOnlyAndNameEventsAsStringLiterals) {
  EXPECT_EQ(settle_script(3, std::string(R"({"port":8420})")),
            R"(window.__vexoBridge && window.__vexoBridge.settle(3, true, {"port":8420});)");
  EXPECT_EQ(settle_script(4, failure("Command nope not found")),
            R"(window.__vexoBridge && window.__vexoBridge.settle(4, false, "Command nope not found");)");
  // A failure text is data, whatever it holds.
  EXPECT_EQ(settle_script(5, failure("a\"); alert(1); (\"")),
            R"(window.__vexoBridge && window.__vexoBridge.settle(5, false, "a\"); alert(1); (\"");)");
  // An answer that is not JSON would be run as code; it is turned into a failure instead.
  EXPECT_EQ(settle_script(6, std::string("alert(1)")),
            R"(window.__vexoBridge && window.__vexoBridge.settle(6, false, "the command's answer is not JSON");)");

  // The payload is already checked as JSON and goes in unchanged; the event name is quoted, so
  // quotes inside it stay inside the string.
  EXPECT_EQ(event_script("action", "\"setup\"").value(),
            R"(window.__vexoBridge && window.__vexoBridge.event("action", "setup");)");
  EXPECT_EQ(event_script("x\");alert(1);//", "null").value(),
            R"(window.__vexoBridge && window.__vexoBridge.event("x\");alert(1);//", null);)");
  // A payload that is not JSON yields a failed Expected, which converts to false.
  EXPECT_FALSE(event_script("health", "alert(1)"));
}

TEST(BridgeScripts, AppInfoNamesTheApplication) {
  // The fields come out in the order name, version, identifier, with no spaces.
  EXPECT_EQ(app_info_json("Morvantide Ro Assistant", "0.18.2", "net.morvantide.ro.assistant"),
            R"({"name":"Morvantide Ro Assistant","version":"0.18.2","identifier":"net.morvantide.ro.assistant"})");
}

TEST(PagePolicy, OnlyTheEmbeddedOriginIsTheApp) {
  const std::optional<std::string> none;
  EXPECT_TRUE(is_app_uri("vexo://app/index.html", none));
  EXPECT_TRUE(is_app_uri("vexo://app/", none));
  EXPECT_FALSE(is_app_uri("vexo://application/index.html", none));
  EXPECT_FALSE(is_app_uri("vexo://app.evil/index.html", none));
  EXPECT_FALSE(is_app_uri("https://127.0.0.1:8420/", none));
  EXPECT_FALSE(is_app_uri("http://localhost:5174/", none));
  EXPECT_FALSE(is_app_uri("about:blank", none));

  // With a development URL, addresses under it pass, while a longer port (51740) or a longer host
  // (5174.evil) fails.
  const std::optional<std::string> development = "http://localhost:5174/";
  EXPECT_TRUE(is_app_uri("http://localhost:5174/", development));
  EXPECT_TRUE(is_app_uri("http://localhost:5174/src/main.tsx", development));
  EXPECT_FALSE(is_app_uri("http://localhost:51740/", development));
  EXPECT_FALSE(is_app_uri("http://localhost:5174.evil/", development));
}

// The query and fragment are cut, and an empty path maps to /index.html. Letter case is kept, and
// an address on another host gives nothing.
TEST(PagePolicy, AssetPathsDropQueryAndFragmentAndMapTheRootToTheIndex) {
  EXPECT_EQ(asset_path_of("vexo://app/assets/x.js?v=1"), "/assets/x.js");
  EXPECT_EQ(asset_path_of("vexo://app/index.html#top"), "/index.html");
  EXPECT_EQ(asset_path_of("vexo://app/"), "/index.html");
  EXPECT_EQ(asset_path_of("vexo://app"), "/index.html");
  EXPECT_EQ(asset_path_of("vexo://app/Index.html"), "/Index.html");  // the table decides
  EXPECT_EQ(asset_path_of("vexo://other/index.html"), std::nullopt);
}

// The scheme is matched without regard to case, so HTTPS passes. Query strings and fragments are
// allowed.
TEST(CheckBrowserUrl, OnlyHttpAndHttpsWithAHost) {
  for (const char* url : {"https://127.0.0.1:8420/", "http://example.com", "HTTPS://example.com/a?b#c",
                          "https://127.0.0.1:8420/sign-in?code=ABCD-EFGH"}) {
    EXPECT_TRUE(check_browser_url(url)) << url;
  }
  // These fail for another scheme, a missing or empty host, a relative or empty text, a space, or
  // a trailing newline. Every such failure message names "only http and https".
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "vexo://app/index.html", "ftp://host/",
                          "https:/no-host", "https://", "https:///path", "/relative", "", "https://a b/",
                          "https://host/\n", "mailto:a@b.c", "httpx://host/"}) {
    auto checked = check_browser_url(url);
    ASSERT_FALSE(checked) << url;
    EXPECT_NE(checked.error().find("only http and https"), std::string::npos);
  }
}

}  // namespace
}  // namespace vexo
