// The page-outline and wait scripts in headless Chromium, run through the daemon's eval-js (and
// its iframe switch for a frame of another origin) exactly as the daemon's own actions run them.
#include "daemon/snapshot_script.h"

#include <gtest/gtest.h>

#include "daemon/wait_script.h"
#include "tests/browser/ability_fixture.h"
#include "tests/browser/result_checks.h"

namespace solvane::testing {
namespace {

using Params = std::map<std::string, std::string>;

class SnapshotScriptTest : public AbilityPagesTest {
 protected:
  void load(const std::string& path) {
    ValueOf(daemon->Data("load-url", {{"url", pages->Url(path)}, {"timeout", "10"}}));
  }

  Json run(const char* script, const Json& args) {
    return ValueOf(daemon->Data("eval-js", {{"code", daemon::ScriptCall(script, args)}}));
  }

  // The script's text with each handle mark written as the daemon names it in a document read
  // for the first time (e1, f2, ... in order), and `more`; or its error.
  Json snapshot(const Json& root = nullptr, int limit = 40000) {
    const std::string code = "const read = (" + std::string(daemon::kSnapshotScript) +
                             ").apply(null, " + Json({root, limit}).dump() +
                             ");\n"
                             "if (read.error) return read;\n"
                             "return {text: read.text.replace(/\\u0002([ef])(\\d+)/g, "
                             "(m, kind, i) => kind + (Number(i) + 1)), more: read.more};";
    return ValueOf(daemon->Data("eval-js", {{"code", code}}));
  }

  // The whole reply of a command that asks for the extensions (handles for selectors).
  Json extended(const std::string& action, Params params = {}) {
    params["extended"] = "true";
    return ValueOf(daemon->Command(action, params));
  }
};

TEST_F(SnapshotScriptTest, OutlinesShowTextFieldsTablesAndLinksButNothingHidden) {
  struct Case {
    const char* path;
    const char* text;
  };
  const Case cases[] = {
      {"/login.html",
       "# Welcome back\n"
       "[textbox e1 \"User name\"] [password e2 \"Password\"] [button e3 \"Log in\"]\n"
       "No account? [e4 \"Sign up\" -> /signup.html]"},
      {"/mixed.html",
       "## Prices\n"
       "table \"Regions\"\n"
       "| Region | Total\n"
       "| North | 12\n"
       "| South & West | [e1 \"34\" -> /detail.html?r=sw]\n"
       "- first item\n"
       "- second item\n"
       "[img \"Company logo\"] [select e2 = \"Large\" options: Small | Large] "
       "[checkbox e3 \"Agree\" checked]"},
      {"/form.html",
       "# Sign up\n"
       "waiting\n"
       "[textbox e1 \"name\" = \"old\"] [email e2 \"email\"] [textbox e3 \"bio\"] "
       "[select e4 \"color\" = \"Red\" options: Red | Green | Blue] [checkbox e5 \"agree\"] "
       "[file e6 \"upload\"] [button e7 \"Send\"]\n"
       "[button e8 \"Change\"] [e9 \"Open another\" -> /form.html]"},
      // Every frame's contents are the daemon's to read inside it: a placeholder says which
      // element the frame is and that it is of the same origin.
      {"/frame.html",
       "outside\n"
       "[iframe f1 -> /inner.html]\n"
       "  \x01s0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    load(c.path);
    EXPECT_EQ(snapshot(), Json({{"text", c.text}, {"more", false}}));
  }
}

TEST_F(SnapshotScriptTest, ListsAreNumberedLinksSayOnlyWhatTheirWordsDoNotAndBoxesStayApart) {
  const std::string longPath = "/long/" + std::string(200, 'x');
  const std::string share = "https://share.example/?u=" + std::string(80, 'y');
  pages->AddPage(
      "/compact.html",
      "<!doctype html><title>Compact</title>"
      "<style>.sr-only{position:absolute;width:1px;height:1px;overflow:hidden;"
      "clip:rect(0,0,0,0)}</style>"
      "<ol><li>first</li><li>second</li></ol>"
      "<ol reversed start=\"5\"><li>five</li><li value=\"9\">nine</li></ol>"
      "<p><a href=\"#part\">Part</a> <a href=\"#\">Menu</a> "
      "<a href=\"javascript:void(0)\">Run</a> <a href=\"?x=1\">Query</a> "
      "<a href=\"https://example.test/\">https://example.test/</a> "
      "<a href=\"" +
          longPath + "\">Long</a> <a href=\"" + share +
          "\">Share</a></p>"
          "<p><a href=\"/guide?utm_source=news&amp;id=2&amp;fbclid=z\">Guide</a> "
          "<a href=\"/guide?id=2\">Guide</a> <a href=\"/guide?id=3\">Guide</a></p>"
          "<h2 id=\"part\"><a href=\"#part\" aria-hidden=\"true\">#</a>Part two</h2>"
          "<button>Add to cart<span class=\"sr-only\">, Oak table</span></button>"
          "<div aria-hidden=\"true\"><a href=\"/twin\">Twin</a></div>"
          "<div style=\"display:flex\"><time>2 March 2026</time><span>6 min</span></div>");
  load("/compact.html");
  // Tracking parameters are left out, a long target keeps its path, and a link that repeats an
  // earlier one's words and target says only that it is a link.
  EXPECT_EQ(snapshot()["text"],
            "1. first\n"
            "2. second\n"
            "5. five\n"
            "9. nine\n"
            "[e1 \"Part\" -> #part] [link e2 \"Menu\"] [link e3 \"Run\"] "
            "[e4 \"Query\" -> ?x=1] [link e5 \"https://example.test/\"] "
            "[e6 \"Long\" -> " +
                longPath.substr(0, 80) +
                "\u2026] [e7 \"Share\" -> https://share.example/?\u2026]\n"
                "[e8 \"Guide\" -> /guide?id=2] [link e9 \"Guide\"] [e10 \"Guide\" -> /guide?id=3]\n"
                "## Part two\n"
                "[button e11 \"Add to cart, Oak table\"]\n"
                "2 March 2026 6 min");
}

TEST_F(SnapshotScriptTest, HandlesStayTheSameAndLeadBackToTheirElements) {
  load("/login.html");
  Json first = extended("snapshot");
  EXPECT_EQ(extended("snapshot"), first);
  EXPECT_EQ(extended("fill-form", {{"selector", "e1"}, {"value", "ada"}})["success"], true);
  EXPECT_EQ(extended("fill-form", {{"selector", "e2"}, {"value", "pw"}})["success"], true);
  EXPECT_EQ(extended("snapshot")["data"],
            "# Welcome back\n"
            "[textbox e1 \"User name\" = \"ada\"] [password e2 \"Password\" = \"***\"] "
            "[button e3 \"Log in\"]\n"
            "No account? [e4 \"Sign up\" -> /signup.html]");
  // New elements get new handles; the old ones keep theirs.
  ValueOf(daemon->Data("eval-js",
                       {{"code", "document.body.prepend(document.createElement('button'))"}}));
  EXPECT_EQ(extended("snapshot")["data"].get<std::string>().substr(0, 12), "[button e5]\n");
  EXPECT_EQ(extended("click-element", {{"selector", "e3"}})["success"], true);
  EXPECT_NE(ValueOf(daemon->Data("get-source")).get<std::string>().find("user=ada"),
            std::string::npos);
}

TEST_F(SnapshotScriptTest, AFrameOfAnotherOriginIsLeftForTheDaemonToFillIn) {
  load("/outer.html");
  EXPECT_EQ(snapshot()["text"], "outside text\n[iframe f1 \"Payment\" -> " +
                                    otherPages->Url("/inner.html") + "]\n  \x01x0");
  ValueOf(daemon->Data("switch-iframe", {{"selector", "iframe"}}));
  EXPECT_EQ(snapshot()["text"], "inside\n[textbox e1 \"inner\"] [button e2 \"Send\"]");
}

TEST_F(SnapshotScriptTest, ARootNarrowsTheOutlineAndALimitCutsItShort) {
  load("/mixed.html");
  EXPECT_EQ(snapshot("#prices")["text"],
            "table \"Regions\"\n| Region | Total\n| North | 12\n"
            "| South & West | [e1 \"34\" -> /detail.html?r=sw]");
  EXPECT_EQ(snapshot("#nothing"), Json({{"error", "no element matches \"#nothing\""}}));
  EXPECT_EQ(snapshot("p[["), Json({{"error", "invalid selector \"p[[\""}}));

  // About 5 MB of HTML: the walk stops soon after the limit.
  std::string big = "<!doctype html><html><body>";
  for (int i = 0; big.size() < 5'000'000; ++i) {
    big += "<div class=\"row\"><span>Item number " + std::to_string(i) +
           " of the catalogue</span> <a href=\"/item?id=" + std::to_string(i) +
           "\">details</a></div>\n";
  }
  pages->AddPage("/big.html", big + "</body></html>");
  ValueOf(daemon->Data("load-url", {{"url", pages->Url("/big.html")}, {"timeout", "60"}}));
  Json cut = snapshot(nullptr, 40000);
  EXPECT_EQ(cut["more"], true);
  std::string text = cut["text"];
  EXPECT_GE(text.size(), 39999u);  // lines and the newlines between them
  // Each handle counts as one character: it is the daemon's to write, of a length the script
  // cannot know.
  EXPECT_LT(text.size(), 44000u);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Item number 0 of the catalogue [e1 \"details\" -> /item?id=0]");
}

TEST_F(SnapshotScriptTest, WaitsSeeTextAndElementsComeAndGo) {
  struct Case {
    const char* kind;
    const char* target;
    int timeoutMs;
    Json reply;
  };
  const Case cases[] = {
      {"text", "READY  to", 5000, {{"found", true}, {"shows", "Ready to go"}}},
      {"selector", "#late", 5000, {{"found", true}, {"shows", "Late button"}}},
      {"text-gone", "loading", 5000, {{"found", true}, {"shows", ""}}},
      {"selector-gone", "#late", 200, {{"found", false}, {"shows", "Ready to go Late button"}}},
      {"text", "never there", 200, {{"found", false}, {"shows", "Ready to go Late button"}}},
      {"selector", "p[[", 200, {{"error", "invalid selector \"p[[\""}}},
      {"shape", "x", 200, {{"error", "unknown kind of wait \"shape\""}}},
  };
  load("/late.html");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.target);
    EXPECT_EQ(run(daemon::kWaitScript, {c.kind, c.target, c.timeoutMs}), c.reply);
  }
}

}  // namespace
}  // namespace solvane::testing
