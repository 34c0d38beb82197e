/*
 * Checks the built context against the built interface. It finds the scripts the way the page
 * does, through index.html and then the index script. It recomputes each script's SHA-256 source
 * expression from the embedded assets and compares the results, in load order, with
 * `script_sources`. It also tries `grants` with allowed and refused pairs of window and request.
 */
#include "shell/app_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>

namespace vexo {
namespace {

std::string sha256_source(const std::string& plain) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
  // A 32-byte digest gives 44 base64 characters ending in one "=", plus the terminating NUL that
  // EVP_EncodeBlock writes, for 45 bytes in all.
  unsigned char base64[45];
  EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64)) + "'";
}

// The paths of the built interface's scripts, found the way the page finds them: the module script
// of index.html, and the catalog that its table loads for each language.
struct Scripts {
  std::string index, english, spanish;
};

Scripts scripts_of(const AppContext& context) {
  Scripts scripts;
  std::smatch match;
  // A missing page or script reads as empty text, so the searches find nothing and the paths stay
  // empty, which the test's assertions then report.
  auto page = lookup_asset(context.assets, "/index.html").value_or("");
  if (std::regex_search(page, match, std::regex(R"(<script type="module"[^>]*src="([^"]+)\")"))) {
    scripts.index = match[1];
  }
  auto script = lookup_asset(context.assets, scripts.index).value_or("");
  auto catalog = [&](const char* language) {
    // Matches the language's loader arrow in the bundled script and captures the catalog file
    // named after "./". The table stores those files under "/assets/", so that prefix is added.
    std::regex pattern(std::string(language) + R"(:\(\)=>[^`"]*[`"]\./(messages-[^`"]+\.js))");
    return std::regex_search(script, match, pattern) ? "/assets/" + match[1].str() : std::string();
  };
  scripts.english = catalog("en");
  scripts.spanish = catalog("es");
  return scripts;
}

TEST(AppContext, CarriesTheSourceExpressionOfEachScriptInLoadOrder) {
  auto context = build_app_context();
  ASSERT_TRUE(context) << context.error();
  if (context->development_url) GTEST_SKIP() << "a development build serves no embedded scripts";
  Scripts scripts = scripts_of(*context);
  ASSERT_FALSE(scripts.index.empty());
  ASSERT_FALSE(scripts.english.empty());
  ASSERT_FALSE(scripts.spanish.empty());
  std::vector<std::string> expected;
  for (const auto& path : {scripts.index, scripts.english, scripts.spanish}) {
    auto plain = lookup_asset(context->assets, path);
    ASSERT_TRUE(plain) << path;
    expected.push_back(sha256_source(*plain));
  }
  // The whole vectors are compared, so the order must be the index script, then English, then
  // Spanish.
  EXPECT_EQ(context->script_sources, expected);
  for (const auto& source : context->script_sources) {
    EXPECT_TRUE(std::regex_match(source, std::regex(R"('sha256-[A-Za-z0-9+/]{43}=')"))) << source;
  }
}

TEST(AppContext, GrantsThePageOnlyItsPermissionSets) {
  auto context = build_app_context();
  ASSERT_TRUE(context) << context.error();
  struct Case {
    std::string window;
    std::string request;
    bool granted;
  };
  const Case cases[] = {
      {"main", "app_info", true},
      {"main", "event", true},
      {"main", "dialog_open", true},
      // Links are opened by the program's commands, never by the page; no request changes a window.
      {"main", "open_url", false},
      {"main", "window_close", false},
      {"main", "", false},
      {"other", "event", false},
      {"other", "dialog_open", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(context->grants(test.window, test.request), test.granted) << test.window << " " << test.request;
  }
}

}  // namespace
}  // namespace vexo
