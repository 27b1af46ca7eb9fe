// A daemon in headless Chromium with the ability test pages on two origins: `pages` serves the
// pages of test_pages.h and ability_pages.h, `otherPages` (another port) the frame of /outer.html.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/browser/ability_pages.h"
#include "tests/browser/browser_fixture.h"
#include "tests/browser/result_checks.h"

namespace solvane::testing {

class AbilityPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* server : {&pages, &otherPages}) {
      auto started = StartTestPages();
      ASSERT_TRUE(started.has_value()) << started.error().Text();
      *server = std::move(*started);
    }
    pages->AddPage("/login.html", kLoginPage);
    pages->AddPage("/mixed.html", kMixedPage);
    pages->AddPage("/late.html", kLatePage);
    pages->AddPage("/dialogs.html", kDialogPage);
    pages->AddPage("/menu.html", kMenuPage);
    pages->AddPage("/leave.html", kLeavePage);
    pages->AddPage("/outer.html", OuterPage(otherPages->Url("/inner.html")));
    pages->AddPage("/late-outer.html", OuterPage(otherPages->Url("/late-inner.html")));
    otherPages->AddPage("/late-inner.html", LateFramePage(pages->Url("/deep.html")));
    pages->AddPage("/deep.html", kDeepFramePage);
    auto started = DaemonUnderTest::Start(daemonArgs());
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon = std::move(*started);
  }

  // The daemon's options: its defaults, with the DevTools channel.
  [[nodiscard]] virtual std::vector<std::string> daemonArgs() const { return {}; }

  void TearDown() override {
    if (!daemon) return;
    EXPECT_EQ(daemon->Stop(), 0);
    if (HasFailure()) std::cerr << "solvane-webdriver log:\n" << daemon->Log();
  }

  // The whole reply of a command that asks for the extensions.
  Json extended(const std::string& action, std::map<std::string, std::string> params = {}) {
    params["extended"] = "true";
    return ValueOf(daemon->Command(action, params));
  }

  // The data of a successful extended command.
  Json data(const std::string& action, std::map<std::string, std::string> params = {}) {
    Json reply = extended(action, std::move(params));
    EXPECT_EQ(reply["success"], true) << reply.dump();
    return reply.contains("data") ? reply["data"] : Json();
  }

  // The error of a failed extended command.
  std::string error(const std::string& action, std::map<std::string, std::string> params = {}) {
    Json reply = extended(action, std::move(params));
    EXPECT_EQ(reply["success"], false) << reply.dump();
    return reply.value("error", "");
  }

  void load(const std::string& url) { data("load-url", {{"url", url}, {"timeout", "10"}}); }

  std::unique_ptr<TestPageServer> pages;
  std::unique_ptr<TestPageServer> otherPages;
  std::unique_ptr<DaemonUnderTest> daemon;
};

}  // namespace solvane::testing
