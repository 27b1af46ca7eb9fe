// The daemon's extension actions (snapshot, wait-for, dialog, hover, press, history) and what a
// command that asks for the extensions gets, end to end in headless Chromium.
#include <gtest/gtest.h>

#include "tests/browser/ability_fixture.h"
#include "tests/browser/result_checks.h"

namespace solvane::testing {
namespace {

using Params = std::map<std::string, std::string>;

// Holds the scenarios that run under two fixtures, this one and the subclass that passes
// --no-devtools to the daemon. The tests read extended() as a whole reply with "success", "error"
// and "dialog", data() as the result of an action and error() as its message. Calls made on
// `daemon` directly are the commands that do not ask for the extensions.
class AbilityActionsTest : public AbilityPagesTest {
 protected:
  // Text waits look into frames of other origins, nested too; handles lead into them.
  void waitsInsideFramesOfOtherOrigins() {
    load(pages->Url("/late-outer.html"));
    // The text is matched without regard to letter case, and the answer has the page's own
    // spelling.
    EXPECT_EQ(data("wait-for", {{"text", "card accepted"}, {"timeout", "5"}}), "Card accepted");
    EXPECT_EQ(data("wait-for", {{"text-gone", "deep inside"}, {"timeout", "5"}}), Json());
    // The message gathers the text of the outer page and of its frames. "deep inside" is missing
    // from it because the wait before saw that text go.
    EXPECT_EQ(error("wait-for", {{"text", "Welcome"}, {"timeout", "1"}}),
              "\"Welcome\" did not appear within 1 s; the page shows: outside text Card accepted "
              "Send all done");
    EXPECT_EQ(error("wait-for", {{"text-gone", "Card accepted"}, {"timeout", "1"}}),
              "\"Card accepted\" is still on the page after 1 s");
    std::string outline = data("snapshot");
    // An assertion rather than an expectation, because the waits below use the handle f1e1, which
    // this outline hands out: element e1 of frame f1.
    ASSERT_NE(outline.find("[button f1e1 \"Send\"]"), std::string::npos) << outline;
    EXPECT_EQ(data("wait-for", {{"selector", "f1e1"}, {"timeout", "5"}}), "Send");
    EXPECT_EQ(error("wait-for", {{"selector-gone", "f1e1"}, {"timeout", "1"}}),
              "\"f1e1\" is still visible after 1 s");
    // The wait leaves the tab's commands in the page itself.
    EXPECT_EQ(data("eval-js", {{"code", "location.pathname"}}), "/late-outer.html");
  }

  // A page asks "leave site?" only once a user's input reached it: the click gives it that.
  // `held`: the channel keeps the question open until the dialog action answers it; otherwise
  // each navigation leaves the page at once, as an accepted question lets it.
  void leaveSiteQuestions(bool held) {
    // The question carries no text of its own, so its message is empty. The same value is expected
    // from the navigation, from a blocked command and from the dialog action.
    const Json leaving = {{"kind", "beforeunload"}, {"message", ""}};
    struct Case {
      const char* action;
      Params navigation;
      const char* answer;
      const char* leftTo;
    };
    // `leftTo` is where the tab ends when the page is left. "back" leads to /menu.html because
    // each round loads that page just before /leave.html. A reload ends on the same path it began
    // on, so there only the mark tells a new document from the old one.
    const Case cases[] = {
        {"load-url", {{"url", pages->Url("/login.html")}}, "dismiss", "/login.html"},
        {"load-url", {{"url", pages->Url("/login.html")}}, "accept", "/login.html"},
        {"history", {{"direction", "back"}}, "dismiss", "/menu.html"},
        {"history", {{"direction", "back"}}, "accept", "/menu.html"},
        {"history", {{"direction", "reload"}}, "accept", "/leave.html"},
    };
    // window.mark lives as long as its document. The page that was marked gives "old", and a
    // document loaded since gives "new".
    const std::string where = "location.pathname + ' ' + (window.mark || 'new')";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.action) + " " + Json(c.navigation).dump() + " " + c.answer);
      // A command that does not ask leaves a page that the case before kept.
      ValueOf(daemon->Data("load-url", {{"url", pages->Url("/menu.html")}, {"timeout", "10"}}));
      load(pages->Url("/leave.html"));
      data("click-element", {{"selector", "#draft"}});
      data("eval-js", {{"code", "window.mark = 'old'"}});
      Params navigation = c.navigation;
      navigation["timeout"] = "10";
      // With the question held open the navigation still reports success, although the tab has not
      // moved yet; the "dialog" in the reply is what shows it.
      Json moved = extended(c.action, navigation);
      EXPECT_EQ(moved["success"], true) << moved.dump();
      if (held) {
        EXPECT_EQ(moved["dialog"], leaving);
        // A status read (as a server makes after every call) leaves the question open.
        ASSERT_TRUE(daemon->Status().has_value());
        Json blocked = extended("get-source");
        EXPECT_EQ(blocked["error"],
                  "a beforeunload dialog is open; answer it with the dialog action first");
        EXPECT_EQ(blocked["dialog"], leaving);
        EXPECT_EQ(data("dialog"), leaving);
        // A refused answer must not use up the question: the proper answer a few lines down still
        // finds it open.
        EXPECT_EQ(error("dialog", {{"answer", "accept"}, {"text", "x"}}),
                  "the open beforeunload takes no text; only a prompt does");
        Json answered = leaving;
        answered["answer"] = c.answer;
        EXPECT_EQ(data("dialog", {{"answer", c.answer}}), answered);
      } else {
        EXPECT_FALSE(moved.contains("dialog")) << moved.dump();
      }
      const bool stayed = held && std::string_view(c.answer) == "dismiss";
      // Held and dismissed, the load-url case gives "/leave.html old"; held and accepted, it gives
      // "/login.html new". When the question is not held, `answer` is never sent, so the "dismiss"
      // cases end on the new page too.
      EXPECT_EQ(data("eval-js", {{"code", where}}),
                stayed ? "/leave.html old" : std::string(c.leftTo) + " new");
    }
  }

  std::string bodyText() {
    return data("eval-js", {{"code", "document.body.innerText"}}).get<std::string>();
  }
};

TEST_F(AbilityActionsTest, ALoginTakesOnlyTheSnapshotsHandles) {
  load(pages->Url("/login.html"));
  // The outline is compared whole because the steps below depend on its numbering: e1 and e2 are
  // the fields and e3 the button.
  EXPECT_EQ(data("snapshot"),
            "# Welcome back\n"
            "[textbox e1 \"User name\"] [password e2 \"Password\"] "
            "[button e3 \"Log in\"]\n"
            "No account? [e4 \"Sign up\" -> /signup.html]");
  data("fill-form", {{"selector", "e1"}, {"value", "ada"}});
  data("fill-form", {{"selector", "e2"}, {"value", "secret"}});
  data("click-element", {{"selector", "e3"}});
  // The body is read straight after the click with no wait in between, so this also requires that
  // the click returns only once the next page can be read.
  EXPECT_NE(bodyText().find("user=ada"), std::string::npos);
  // A command that does not ask for the extensions takes "e1" as the CSS selector it is.
  load(pages->Url("/login.html"));
  // As CSS, "e1" selects elements whose tag is e1, and the page has none. The timeout of one
  // second keeps the expected failure short.
  auto plain = daemon->Data("click-element", {{"selector", "e1"}, {"selection-timeout", "1"}});
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().Text(), "no element matches \"e1\" within 1 s");
}

TEST_F(AbilityActionsTest, AFormInAFrameOfAnotherOriginIsFilledFromTheSnapshot) {
  load(pages->Url("/outer.html"));
  // The frame's lines say whose they are.
  const std::string origin = otherPages->Url("");
  EXPECT_EQ(data("snapshot"), "outside text\n[iframe f1 \"Payment\" -> " +
                                  otherPages->Url("/inner.html") +
                                  "]\n"
                                  "  [frame f1 of another origin: " +
                                  origin +
                                  "]\n"
                                  "  f1> inside\n"
                                  "  f1> [textbox f1e1 \"inner\"] [button f1e2 \"Send\"]");
  data("fill-form", {{"selector", "f1e1"}, {"value", "card 42"}});
  // The field keeps its handle f1e1 in a second snapshot, which now shows the value filled in.
  EXPECT_NE(data("snapshot").get<std::string>().find("[textbox f1e1 \"inner\" = \"card 42\"]"),
            std::string::npos);
  // The root may be the frame itself.
  EXPECT_EQ(data("snapshot", {{"root", "f1"}}),
            "[iframe f1 \"Payment\" -> " + otherPages->Url("/inner.html") +
                "]\n"
                "  [frame f1 of another origin: " +
                origin +
                "]\n"
                "  f1> inside\n"
                "  f1> [textbox f1e1 \"inner\" = \"card 42\"] [button f1e2 \"Send\"]");
  // Sending loads another document in the frame only; a script may run in the document that
  // holds a handle's element.
  data("click-element", {{"selector", "f1e2"}});
  // f1e2 was handed out for the document that the click replaced, yet it still leads to the frame,
  // which now shows /echo.
  EXPECT_EQ(data("eval-js", {{"code", "location.pathname"}, {"document-of", "f1e2"}}), "/echo");
  // The outlines above list no e1. A handle without a frame prefix leads to the top page, which
  // stayed where it was while the frame moved on.
  EXPECT_EQ(data("eval-js", {{"code", "location.pathname"}, {"document-of", "e1"}}), "/outer.html");
}

TEST_F(AbilityActionsTest, ALongOutlineComesInPagesThatSayHowToReadOn) {
  std::string big = "<!doctype html><html><body>";
  // The loop runs on the size of the text, not on a count of items, so the page far exceeds what
  // one snapshot returns. The numbers rise by one per line, which lets the test check below that
  // no line is lost or repeated between pages.
  for (int i = 0; big.size() < 5'000'000; ++i) {
    big += "<div><span>Item number " + std::to_string(i) +
           " of the catalogue</span> <a href=\"/item?id=" + std::to_string(i) +
           "\">details</a></div>\n";
  }
  pages->AddPage("/big.html", big + "</body></html>");
  data("load-url", {{"url", pages->Url("/big.html")}, {"timeout", "60"}});
  std::string first = data("snapshot");
  ASSERT_LE(first.size(), 40000u);
  auto lastLine = first.substr(first.rfind('\n') + 1);
  // Must hold before the offset is cut out: on a line shorter than 42 characters the substr below
  // would throw.
  ASSERT_EQ(lastLine.rfind("[the outline goes on: read on with offset ", 0), 0u) << lastLine;
  // The fixed text before the offset is 42 characters long, and one closing bracket follows it. A
  // line of 48 characters thus gives substr(42, 5), the five digits between them.
  std::string offset = lastLine.substr(42, lastLine.size() - 43);
  std::string second = data("snapshot", {{"offset", offset}, {"max-bytes", "500"}});
  // The second page goes on with the line after the first page's last.
  std::string firstEnd = first.substr(0, first.rfind('\n'));
  // The line about reading on was cut off just above, so what follows the last newline now is the
  // last item shown.
  firstEnd = firstEnd.substr(firstEnd.rfind('\n') + 1);
  // "Item number " takes 12 characters, and stoi stops at the space after the digits.
  int shown = std::stoi(firstEnd.substr(12));
  // rfind with position 0 tests only the start of the text. The space after the number matters:
  // when 41 is expected, "Item number 410" must not pass.
  EXPECT_EQ(second.rfind("Item number " + std::to_string(shown + 1) + " ", 0), 0u) << second;
  // The page may run up to 60 bytes past the 500 asked for; a closing line that names the next
  // offset takes 43 characters plus its digits.
  EXPECT_LE(second.size(), 500u + 60u);
  EXPECT_EQ(error("snapshot", {{"max-bytes", "lots"}}),
            "invalid \"max-bytes\" \"lots\": expected a whole number from 0 to 1048576");
}

TEST_F(AbilityActionsTest, WaitsForLateTextAndSaysWhatThePageShowsInstead) {
  load(pages->Url("/late.html"));
  EXPECT_EQ(data("wait-for", {{"text", "ready to go"}, {"timeout", "5"}}), "Ready to go");
  EXPECT_EQ(data("wait-for", {{"text-gone", "Loading"}, {"timeout", "5"}}), Json());
  // A wait for a selector answers with the text of the element it found. No timeout is given here,
  // so the action's default applies.
  EXPECT_EQ(data("wait-for", {{"selector", "#late"}}), "Late button");
  EXPECT_EQ(error("wait-for", {{"text", "Welcome"}, {"timeout", "1"}}),
            "\"Welcome\" did not appear within 1 s; the page shows: Ready to go Late button");
  EXPECT_EQ(error("wait-for", {{"selector-gone", "#late"}, {"timeout", "1"}}),
            "\"#late\" is still visible after 1 s");
  // Two conditions in one call are refused outright; neither is silently preferred.
  EXPECT_EQ(error("wait-for", {{"text", "a"}, {"selector", "b"}}),
            "wait-for takes one of \"text\", \"text-gone\", \"selector\" and \"selector-gone\", "
            "not two");
}

TEST_F(AbilityActionsTest, TextWaitsLookIntoFramesOfOtherOrigins) {
  waitsInsideFramesOfOtherOrigins();
}

TEST_F(AbilityActionsTest, DialogsStayOpenAreReportedAndAnswered) {
  load(pages->Url("/dialogs.html"));
  // The click counts as done even though the alert it opened is still up, and the reply carries
  // the dialog along.
  Json clicked = extended("click-element", {{"selector", "#alert"}});
  EXPECT_EQ(clicked["success"], true);
  EXPECT_EQ(clicked["dialog"], Json({{"kind", "alert"}, {"message", "Saved!"}}));
  Json blocked = extended("get-source");
  EXPECT_EQ(blocked["success"], false);
  EXPECT_EQ(blocked["error"],
            "an alert dialog is open (\"Saved!\"); answer it with the dialog action first");
  EXPECT_EQ(data("dialog", {{"answer", "accept"}}),
            Json({{"kind", "alert"}, {"message", "Saved!"}, {"answer", "accept"}}));
  // Takes the last line of the body. Without a newline rfind gives npos, and npos + 1 wraps to 0,
  // so the whole text is compared.
  EXPECT_EQ(bodyText().substr(bodyText().rfind('\n') + 1), "after alert");

  struct Case {
    const char* button;
    Params answer;
    Json dialog;
    const char* out;
  };
  // For the prompt, accepting without a text hands the page the default "Bob", while dismissing
  // gives it null; the two must not be confused. Each case answers its dialog, so that the click
  // of the next one meets a free page.
  const Case cases[] = {
      {"#confirm",
       {{"answer", "accept"}},
       {{"kind", "confirm"}, {"message", "Delete it?"}},
       "confirm true"},
      {"#confirm",
       {{"answer", "dismiss"}},
       {{"kind", "confirm"}, {"message", "Delete it?"}},
       "confirm false"},
      {"#prompt",
       {{"answer", "accept"}, {"text", "Ada"}},
       {{"kind", "prompt"}, {"message", "Your name?"}, {"default", "Bob"}},
       "prompt Ada"},
      {"#prompt",
       {{"answer", "accept"}},
       {{"kind", "prompt"}, {"message", "Your name?"}, {"default", "Bob"}},
       "prompt Bob"},
      {"#prompt",
       {{"answer", "dismiss"}},
       {{"kind", "prompt"}, {"message", "Your name?"}, {"default", "Bob"}},
       "prompt null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + Json(c.answer).dump());
    EXPECT_EQ(extended("click-element", {{"selector", c.button}})["dialog"], c.dialog);
    EXPECT_EQ(extended("snapshot")["dialog"], c.dialog);
    // Without an "answer" the action only reads the dialog. It stays open, since the next line can
    // still answer it.
    EXPECT_EQ(data("dialog"), c.dialog);
    data("dialog", c.answer);
    EXPECT_EQ(data("eval-js", {{"code", "out.textContent"}}), c.out);
  }
  // With no dialog open, answering is an error, but reading is not: it gives an empty value.
  EXPECT_EQ(error("dialog", {{"answer", "accept"}}), "no dialog is open");
  EXPECT_EQ(data("dialog"), Json());
  extended("click-element", {{"selector", "#alert"}});
  EXPECT_EQ(error("dialog", {{"answer", "accept"}, {"text", "x"}}),
            "the open alert takes no text; only a prompt does");
  // The answer refused above left the alert open. Dismissing it shows that, and the test ends
  // without an open dialog.
  data("dialog", {{"answer", "dismiss"}});
}

TEST_F(AbilityActionsTest, CommandsThatDoNotAskMeetDialogsAsBefore) {
  ValueOf(daemon->Data("load-url", {{"url", pages->Url("/dialogs.html")}}));
  ValueOf(daemon->Data("click-element", {{"selector", "#confirm"}}));
  // WebDriver's message, and the dialog is dismissed.
  Json reply = ValueOf(daemon->Command("get-source", {}));
  // The failure is part of a reply that did arrive, so ValueOf has a value to unwrap and the whole
  // object can be compared.
  EXPECT_EQ(reply, Json({{"success", false},
                         {"error", "unexpected alert open: {Alert text : Delete it?}"}}));
  // The page itself saw "false", so the dialog was dismissed and not accepted. The script runs, so
  // no dialog is in the way any more.
  EXPECT_EQ(ValueOf(daemon->Data("eval-js", {{"code", "out.textContent"}})), "confirm false");
}

TEST_F(AbilityActionsTest, ALeaveSiteQuestionHoldsUpANavigationUntilAnswered) {
  leaveSiteQuestions(/*held=*/true);
  // A command that does not ask leaves the page as WebDriver does: the question is accepted.
  load(pages->Url("/leave.html"));
  // Without this click the page would leave without asking, and the load below would prove nothing
  // about the question.
  data("click-element", {{"selector", "#draft"}});
  ValueOf(daemon->Data("load-url", {{"url", pages->Url("/menu.html")}, {"timeout", "10"}}));
  EXPECT_EQ(ValueOf(daemon->Data("eval-js", {{"code", "location.pathname"}})), "/menu.html");
}

// Only W3C WebDriver: chromedriver answers every "leave site?" question of a classic session
// itself, with "leave", at the first request after it opens.
class AbilityActionsWebDriverOnlyTest : public AbilityActionsTest {
 protected:
  // Only the daemon's command line differs from the base fixture; the inherited scenarios run
  // unchanged.
  [[nodiscard]] std::vector<std::string> daemonArgs() const override { return {"--no-devtools"}; }
};

TEST_F(AbilityActionsWebDriverOnlyTest, TextWaitsLookIntoFramesOfOtherOrigins) {
  // The same expected texts as with the default daemon: both ways of driving the browser must give
  // identical answers and messages.
  waitsInsideFramesOfOtherOrigins();
}

TEST_F(AbilityActionsWebDriverOnlyTest, ALeaveSiteQuestionIsAcceptedByWebDriver) {
  // Here the "dismiss" cases must leave the page as well: going back ends at "/menu.html new" for
  // either answer.
  leaveSiteQuestions(/*held=*/false);
}

TEST_F(AbilityActionsTest, HoverRevealsAMenuAndKeysReachTheirElement) {
  load(pages->Url("/menu.html"));
  std::string before = data("snapshot");
  EXPECT_EQ(before.find("Settings"), std::string::npos) << before;
  // Uses the handle e1 from the outline taken before. The entry that hovering reveals then shows
  // up in the next outline with a handle of its own, e3.
  data("hover", {{"selector", "e1"}});
  std::string after = data("snapshot");
  EXPECT_NE(after.find("- [e3 \"Settings\" -> /settings.html]"), std::string::npos) << after;

  data("press", {{"selector", "#field"}, {"key", "Control+A"}});
  // Without a selector the key goes to the element that has the focus, here the field whose text
  // was just selected. The field starts out as "some text", so a missed selection or Backspace
  // would leave more than "X".
  data("press", {{"key", "Backspace"}});
  data("press", {{"selector", "#field"}, {"key", "X"}});
  EXPECT_EQ(data("eval-js", {{"code", "field.value"}}), "X");
  EXPECT_EQ(error("press", {{"key", "Hyper+A"}}), "invalid key \"Hyper+A\": unknown key \"Hyper\"");

  load(pages->Url("/login.html"));
  data("fill-form", {{"selector", "#user"}, {"value", "ada"}});
  data("press", {{"selector", "#user"}, {"key", "Enter"}});
  // Enter submits the form as the button would. The wait allows for the time the next page takes
  // to appear.
  data("wait-for", {{"text", "user=ada"}, {"timeout", "5"}});
}

TEST_F(AbilityActionsTest, HistoryGoesBackForwardAndReloads) {
  // Two loads make the history that the steps below walk: /login.html, then /menu.html. Each step
  // answers with the address it arrived at.
  load(pages->Url("/login.html"));
  load(pages->Url("/menu.html"));
  EXPECT_EQ(data("history", {{"direction", "back"}}), pages->Url("/login.html"));
  EXPECT_EQ(data("history", {{"direction", "forward"}}), pages->Url("/menu.html"));
  // Changes the field only in the live document, so that finding "some text" again afterwards
  // proves the reload built the page anew.
  data("eval-js", {{"code", "field.value = 'changed'"}});
  EXPECT_EQ(data("history", {{"direction", "reload"}}), pages->Url("/menu.html"));
  EXPECT_EQ(data("eval-js", {{"code", "field.value"}}), "some text");
  EXPECT_EQ(error("history", {{"direction", "sideways"}}),
            "invalid \"direction\" \"sideways\": expected back, forward or reload");
}

}  // namespace
}  // namespace solvane::testing
