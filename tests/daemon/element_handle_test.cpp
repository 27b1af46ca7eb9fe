/*
 * Tests how page elements get short handles and how those handles reach the outline text. A place
 * is opened with its document's root, elements are named in it, and a lookup turns a handle back
 * into the element's reference. The first test works on one object throughout, so each step
 * depends on the numbers given out and the documents replaced before it. The last test covers the
 * text side, where marks and placeholders are parsed and replaced.
 */
#include "daemon/element_handle.h"

#include <gtest/gtest.h>

#include "daemon/outline_text.h"
#include "daemon/snapshot_script.h"

namespace solvane::daemon {
namespace {

using Place = ElementHandles::Place;

TEST(ElementHandleTest, HandlesKeepTheirElementsUntilTheDocumentIsReplacedAndAreNeverGivenTwice) {
  ElementHandles handles;
  const Place top{"t1", "", ""};
  const Place frame{"t1", "", "f2"};
  const Place deeper{"t1", "", "f2f1"};
  const Place tenth{"t1", "", "f10"};
  handles.Begin(top, "root-a");
  EXPECT_EQ(handles.Name(top, 'e', "ref-1"), "e1");
  // Both kinds draw on one counter within a place: e1 has taken number 1, so this frame becomes
  // f2.
  EXPECT_EQ(handles.Name(top, 'f', "ref-2"), "f2");
  EXPECT_EQ(handles.Name(top, 'e', "ref-1"), "e1");  // the same element, the same handle
  handles.Begin(frame, "root-b");
  EXPECT_EQ(handles.Name(frame, 'f', "ref-3"), "f1");
  handles.Begin(deeper, "root-c");
  EXPECT_EQ(handles.Name(deeper, 'e', "ref-4"), "e1");
  handles.Begin(tenth, "root-d");
  EXPECT_EQ(handles.Name(tenth, 'e', "ref-5"), "e1");

  struct Case {
    Place place;
    std::string part;
    std::optional<std::string> reference;
  };
  // Kind and number must both match: number 2 went to f2 and number 1 to e1, so e2 and f1 find
  // nothing here.
  const Case known[] = {
      {top, "e1", "ref-1"},
      {top, "f2", "ref-2"},
      {top, "e2", std::nullopt},
      {top, "f1", std::nullopt},
      {top, "e", std::nullopt},
      {frame, "f1", "ref-3"},
      {deeper, "e1", "ref-4"},
      {{"t2", "", ""}, "e1", std::nullopt},
      {{"t1", "x\n", ""}, "e1", std::nullopt},
  };
  for (const auto& c : known) {
    SCOPED_TRACE(c.place.tab + "/" + c.place.framePath + "/" + c.part);
    EXPECT_EQ(handles.Find(c.place, c.part), c.reference);
  }

  // The same document read again keeps everything; a frame's new document drops what was below
  // it, and not its neighbours.
  handles.Begin(top, "root-a");
  EXPECT_EQ(handles.Find(deeper, "e1"), "ref-4");
  handles.Begin(frame, "root-b2");
  EXPECT_EQ(handles.Find(frame, "f1"), std::nullopt);
  // Numbering goes on after f1 even though the document is new, so an old handle cannot come to
  // mean another element.
  EXPECT_EQ(handles.Name(frame, 'e', "ref-3"), "e2");
  EXPECT_EQ(handles.Find(deeper, "e1"), std::nullopt);
  EXPECT_EQ(handles.Find(tenth, "e1"), "ref-5");
  EXPECT_EQ(handles.Find(top, "e1"), "ref-1");
  handles.Begin(top, "root-z");
  EXPECT_EQ(handles.Find(top, "e1"), std::nullopt);
  EXPECT_EQ(handles.Find(tenth, "e1"), std::nullopt);
  // A new document's numbers go on from the old one's, and so do another frame context's.
  EXPECT_EQ(handles.Name(top, 'e', "ref-9"), "e3");
  const Place inFrame{"t1", "#pay\n", ""};
  handles.Begin(inFrame, "root-y");
  // This place shares its counter with the top document, where e3 was the last number given, but
  // not its handles.
  EXPECT_EQ(handles.Name(inFrame, 'e', "ref-8"), "e4");
  EXPECT_EQ(handles.Find(inFrame, "e3"), std::nullopt);
  EXPECT_EQ(handles.Find(top, "e4"), std::nullopt);
  handles.ForgetTab("t1");
  EXPECT_EQ(handles.Find(top, "e3"), std::nullopt);
}

TEST(ElementHandleTest, AFrameEnteredByItsHandleIsRecordedByItsReference) {
  const std::string entry = FrameEntry("f.1.d.2.e.3", "f4");
  auto frame = EnteredFrameOf(entry);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->reference, "f.1.d.2.e.3");
  EXPECT_EQ(frame->handle, "f4");
  EXPECT_EQ(EnteredFrameOf("#payment iframe"), std::nullopt);
  EXPECT_EQ(EnteredFrameOf(""), std::nullopt);
}

TEST(OutlineTextTest, MarksBecomeHandlesAndNotesStayOnTheirLine) {
  const auto name = [](std::size_t index, char kind) {
    return index == 7 ? std::string() : "f3" + std::string(1, kind) + std::to_string(index + 1);
  };
  struct Case {
    std::string line;
    std::string named;
  };
  // The literals are split after \x02 because a hex escape takes in the hex digits that follow it,
  // and e and f are such digits. Index 7 gets no handle from the lambda above, so its mark becomes
  // a question mark.
  const Case cases[] = {
      {"[button \x02"
       "e0 \"Go\"] [\x02"
       "e12 \"x\" -> /a]",
       "[button f3e1 \"Go\"] [f3e13 \"x\" -> /a]"},
      {"[iframe \x02"
       "f1]",
       "[iframe f3f2]"},
      {"plain \\[text\\]", "plain \\[text\\]"},
      {"[button \x02"
       "e7]",
       "[button ?]"},
      {"broken \x02"
       "q1 \x02",
       "broken ?q1 ?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(NameHandles(c.line, name), c.named);
  }
  // A placeholder is the lead byte, then s for the same origin or x for another, then a number and
  // nothing more.
  EXPECT_EQ(ParsePlaceholder("\x01s3")->index, 3u);
  EXPECT_TRUE(ParsePlaceholder("\x01s3")->sameOrigin);
  EXPECT_FALSE(ParsePlaceholder("\x01x12")->sameOrigin);
  EXPECT_EQ(ParsePlaceholder("\x01x"), std::nullopt);
  EXPECT_EQ(ParsePlaceholder("\x01y1"), std::nullopt);
  EXPECT_EQ(ParsePlaceholder("\x01s1 more"), std::nullopt);
  EXPECT_EQ(OutlineNote("a [b]\nc"), "a \\[b\\] c");
  EXPECT_EQ(ShownOrigin("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(ShownOrigin("null"), "an opaque origin");
  EXPECT_EQ(ShownOrigin("http://x]\nState: fine"), "an unknown origin");
  EXPECT_EQ(ElementReference(nullptr), "");
  const Json element = {{"element-6066-11e4-a52e-4f735466cecf", "ref"}};
  EXPECT_EQ(ElementReference(&element), "ref");
}

}  // namespace
}  // namespace solvane::daemon
