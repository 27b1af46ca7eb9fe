// What standard MCP hosts receive from a tool call, against the fake daemon: the text a model
// reads (raw values, one state line), the small record beside it, pictures as images, typed
// script values, tabs in opening order and tabs the page opened.
#include "mcp/standard_result.h"

#include <random>

#include "mcp/default_file_names.h"
#include "mcp/image_fit.h"
#include "mcp/png_image.h"
#include "tests/mcp/tool_fixture.h"

namespace solvane::mcp {
namespace {

using fakes::Reply;

// Runs one program under the stdio rules and speaks the standard dialect to it through `call`.
// Tests that need the system's own dialect use `program.call` without a dialect, on the same
// browsing state.
class StandardResultTest : public ::testing::Test {
 protected:
  // The result member of the standard response to a tools/call.
  Json call(std::string_view tool, std::string_view args) {
    // Kept before decoding, because decoding would hide how the text was escaped and how long it
    // was.
    lastWire = program.call(tool, args, Dialect::Standard);
    auto decoded = DecodeJson(lastWire, JsonInput::WholeText);
    EXPECT_TRUE(decoded) << lastWire;
    // A JSON-RPC error has no "result" and is a test failure here, so even a failed tool must
    // answer with a result.
    if (!decoded || !decoded->contains("result")) {
      ADD_FAILURE() << lastWire;
      return Json::object();
    }
    return (*decoded)["result"];
  }

  // The text block comes first in the content; a picture, where there is one, follows at index 1.
  static std::string text(const Json& result) {
    return result["content"][0]["text"].get<std::string>();
  }

  ProgramUnderTest program{kStdioRules};
  // The raw response to the latest `call`, overwritten each time.
  std::string lastWire;
};

// A listing of tabs as a daemon that knows titles gives it.
Reply status(std::string_view tabs, std::string_view current) {
  // `tabs` is a JSON object from tab id to either a bare URL or an object with "url" and perhaps
  // "title". Both arguments are inserted as they are, without escaping.
  return Reply::Data(R"({"tabs":)" + std::string(tabs) + R"(,"current_tab":")" +
                     std::string(current) + R"("})");
}

TEST_F(StandardResultTest, PageSourceIsRawTextAndASmallOneIsInTheRecordToo) {
  // Stays in force until another listing is scripted, so it serves both the call that opens the
  // tab and the extraction after it.
  program.daemon.ScriptStatus(status(R"({"T1":{"url":"http://a/","title":"Shop"}})", "T1"));
  (void)call("web_manage_tabs", R"({"action":"open"})");
  // The reply is itself JSON, so its \n and \" reach the model as a real line break and plain
  // quotes.
  program.daemon.ScriptOnce("get-source",
                            Reply::Data(R"("<td>South &amp; West</td>\n<p class=\"x\">")"));
  const Json result = call("web_extract", R"({"type":"source"})");
  EXPECT_EQ(text(result),
            "<td>South &amp; West</td>\n<p class=\"x\">\n"
            "State: 1 open tab \"Shop\" http://a/");
  // Where the system's own record has "tab_history", this one gives the title, the URL and the
  // number of open tabs.
  EXPECT_EQ(result["structuredContent"],
            Json::parse(R"({"success":true,"data":"<td>South &amp; West</td>\n<p class=\"x\">",)"
                        R"("current_tab":"T1","title":"Shop","url":"http://a/","open_tabs":1,)"
                        R"("iframe_mode":false})"));
  EXPECT_EQ(result["isError"], false);
  // On the wire the HTML is not escaped beyond what JSON requires.
  EXPECT_NE(lastWire.find(R"(<td>South &amp; West</td>\n<p class=\"x\">)"), std::string::npos);
}

TEST_F(StandardResultTest, LargePageTravelsOnceInTheText) {
  (void)call("web_manage_tabs", R"({"action":"open"})");
  // Ends just above five million characters, far beyond what the record repeats.
  std::string page = "<html>";
  while (page.size() < 5'000'000) page += "<tr><td class=\"c\">South &amp; West</td></tr>\n";
  std::string reply;
  AppendJsonString(reply, page);
  program.daemon.ScriptOnce("get-source", Reply::Data(reply));
  const Json result = call("web_extract", R"({"type":"source"})");
  // No listing was scripted here, so the daemon reports no tabs while the server still holds T1 as
  // current. The line shows both as they are.
  EXPECT_EQ(text(result), page + "\nState: current tab T1; 0 open tabs");
  EXPECT_FALSE(result["structuredContent"].contains("data"));
  // Tells a host that reads just the record where to find the value that was left out.
  EXPECT_EQ(result["structuredContent"]["data_in_text"], true);
  EXPECT_LE(static_cast<double>(lastWire.size()), 1.1 * static_cast<double>(page.size()));
}

TEST_F(StandardResultTest, ScriptValuesKeepTheirTypes) {
  // The three replies are used up in this order, one for each round of the loop below, so they
  // must stay in step with `cases`.
  program.daemon.ScriptOnce("eval-js", Reply::Data(R"({"c":"x<y","a":1,"b":[1,2.5,true,null]})"));
  program.daemon.ScriptOnce("eval-js", Reply::Data("42"));
  program.daemon.ScriptOnce("eval-js", Reply::Data(R"("plain text")"));
  const struct {
    const char* text;
    const char* data;
  } cases[] = {
      {R"({"a":1,"b":[1,2.5,true,null],"c":"x<y"})", R"({"a":1,"b":[1,2.5,true,null],"c":"x<y"})"},
      {"42", "42"},
      {"plain text", R"("plain text")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Naming T1 lets the script run although no tab was opened, and the state line still reports
    // no current tab.
    const Json result = call("web_extract", R"({"type":"javascript","code":"o","tab":"T1"})");
    // An object is shown as compact JSON with sorted keys, whereas a string is shown without
    // quotes.
    EXPECT_EQ(text(result), std::string(c.text) + "\nState: no current tab; 0 open tabs");
    // The record keeps the kind of the value: 42 stays a number and the object is not turned into
    // text.
    EXPECT_EQ(result["structuredContent"]["data"], Json::parse(c.data));
  }
  // The system's own dialect still gets the value as text.
  program.daemon.ScriptOnce("eval-js", Reply::Data(R"({"a":1})"));
  // In this dialect the same object arrives as the string "map[a:1]".
  EXPECT_EQ(program.call("web_extract", R"({"type":"javascript","code":"o","tab":"T1"})"),
            program.wire(Record(R"({"success":true,"data":"map[a:1]","iframe_mode":false})")));
}

TEST_F(StandardResultTest, ListingGivesTitlesInOpeningOrderAndMarksTheCurrentTab) {
  // The server learns the opening order from these calls: T1, T2, T3. The switch afterwards makes
  // T2 current without moving it in the listing.
  for (int i = 0; i < 3; ++i) (void)call("web_manage_tabs", R"({"action":"open"})");
  (void)call("web_manage_tabs", R"({"action":"switch","tab":"T2"})");
  // The daemon's order differs on purpose from the expected one, and T0 is a tab this server did
  // not open. Sorting by id would put T0 first, but it is expected last, after the tabs whose
  // opening order is known. T3 comes in the short form, as a bare URL.
  program.daemon.ScriptStatus(
      status(R"({"T1":{"url":"http://a/","title":"A"},"T3":"http://c/","T2":{"url":"http://b/"},)"
             R"("T0":{"url":"http://z/","title":"Z"}})",
             "T2"));
  const Json result = call("web_manage_tabs", R"({"action":"list"})");
  EXPECT_EQ(text(result),
            "Open tabs in opening order (* marks the current tab):\n"
            "  T1 \"A\" http://a/\n"
            "* T2 http://b/\n"
            "  T3 http://c/\n"
            "  T0 \"Z\" http://z/\n"
            "State: current tab T2 http://b/; 4 open tabs");
  // A tab without a title has no "title" member, rather than an empty one.
  EXPECT_EQ(result["structuredContent"]["data"],
            Json::parse(R"([{"id":"T1","title":"A","url":"http://a/","current":false},)"
                        R"({"id":"T2","url":"http://b/","current":true},)"
                        R"({"id":"T3","url":"http://c/","current":false},)"
                        R"({"id":"T0","title":"Z","url":"http://z/","current":false}])"));
}

TEST_F(StandardResultTest, FilesThePageDownloadedAreNamedAfterTheCall) {
  program.daemon.ScriptStatus(status(R"({"T1":{"url":"http://a/","title":"Shop"}})", "T1"));
  (void)call("web_manage_tabs", R"({"action":"open"})");
  // The listing after the click tells of one finished download and one still coming.
  program.daemon.ScriptStatus(Reply::Data(
      R"({"tabs":{"T1":{"url":"http://a/","title":"Shop"}},"current_tab":"T1",)"
      R"("downloads":["/tmp/solvane-downloads-x/report.pdf"],"downloads_in_progress":1})"));
  const Json result = call("web_interact", R"({"action":"click","selector":"#get"})");
  // The finished file is named by its full path. The unfinished one is given as a count, since the
  // listing holds no name for it yet.
  EXPECT_EQ(text(result),
            "{\"action\":\"clicked\",\"selector\":\"#get\"}\n"
            "Downloaded file: /tmp/solvane-downloads-x/report.pdf\n"
            "1 download is still in progress; the next call names the file when it is complete\n"
            "State: 1 open tab \"Shop\" http://a/");
  EXPECT_EQ(result["structuredContent"]["downloads"],
            Json::array({"/tmp/solvane-downloads-x/report.pdf"}));
  // The own dialect never lists tabs after a call, and so never learns of downloads.
  EXPECT_EQ(
      program.call("web_interact", R"({"action":"click","selector":"#get"})"),
      program.wire(Record(R"({"success":true,"data":{"action":"clicked","selector":"#get"},)"
                          R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})")));
}

TEST_F(StandardResultTest, TabsThePageOpenedAreNamed) {
  // The first listing sets what is known: T1 alone. A tab counts as opened by the page when it
  // turns up in a later listing, as T7 does after the click.
  program.daemon.ScriptStatus(status(R"({"T1":"http://a/"})", "T1"));
  (void)call("web_manage_tabs", R"({"action":"open"})");
  program.daemon.ScriptStatus(
      status(R"({"T1":"http://a/","T7":{"url":"http://a/next","title":"Next"}})", "T1"));
  const Json result = call("web_interact", R"({"action":"click","selector":"a"})");
  // T7 is announced by id and URL; its title "Next" is left out here and in the record below.
  EXPECT_EQ(text(result),
            "{\"action\":\"clicked\",\"selector\":\"a\"}\n"
            "The page opened a new tab: T7 http://a/next\n"
            "State: current tab T1 http://a/; 2 open tabs");
  EXPECT_EQ(result["structuredContent"]["new_tabs"],
            Json::parse(R"([{"id":"T7","url":"http://a/next"}])"));
  // Named once: the next call knows it.
  EXPECT_FALSE(
      call("web_interact", R"({"action":"click","selector":"a"})")["structuredContent"].contains(
          "new_tabs"));
}

// The current tab's id is given only while other tabs are open: every tool's "tab" defaults to
// it, so a model needs ids only to choose among tabs.
TEST(StateLineTest, NamesTheCurrentTabOnlyBesideOthers) {
  using Listing = std::vector<client::TabInfo>;
  const client::TabInfo shop{"T1", "http://a/shop", false, -1, "Shop"};
  const client::TabInfo news{"T2", "http://b/", false, -1, ""};
  // "<unknown>" stands where the daemon gives no URL, and the line must not show it as if it were
  // an address.
  const client::TabInfo blank{"T1", "<unknown>", false, -1, ""};
  const struct {
    const char* name;
    // Holds the current tab, the tab history and whether iframe mode is on.
    BrowsingSnapshot state;
    // The listing decides the number of tabs when there is one. Without it the history is counted,
    // so T1 and T2 give "2 open tabs", and neither title nor URL can be shown.
    std::optional<Listing> tabs;  // the daemon's, or none when listing failed
    const char* line;
  } cases[] = {
      {"no tab", {}, Listing{}, "State: no current tab; 0 open tabs"},
      {"the only tab",
       {"T1", {"T1"}, false},
       Listing{shop},
       "State: 1 open tab \"Shop\" http://a/shop"},
      {"the only tab, in an iframe",
       {"T1", {"T1"}, true},
       Listing{shop},
       "State: 1 open tab \"Shop\" http://a/shop; iframe mode on"},
      {"the only tab, without title or known URL",
       {"T1", {"T1"}, false},
       Listing{blank},
       "State: 1 open tab"},
      {"the only tab this server knows, the listing failed",
       {"T1", {"T1"}, true},
       std::nullopt,
       "State: 1 open tab; iframe mode on"},
      {"several tabs",
       {"T2", {"T1", "T2"}, false},
       Listing{shop, news},
       "State: current tab T2 http://b/; 2 open tabs"},
      {"several tabs, in an iframe",
       {"T1", {"T2", "T1"}, true},
       Listing{shop, news},
       "State: current tab T1 \"Shop\" http://a/shop; 2 open tabs; iframe mode on"},
      {"several tabs this server knows, the listing failed",
       {"T2", {"T1", "T2"}, false},
       std::nullopt,
       "State: current tab T2; 2 open tabs"},
      {"the one tab listed is not the current one",
       {"T1", {"T1"}, false},
       Listing{news},
       "State: current tab T1; 1 open tab"},
      {"no current tab beside an open one", {}, Listing{news}, "State: no current tab; 1 open tab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The short form "1 open tab" with title and URL needs the one listed tab to be the current
    // one. If T2 alone is listed while T1 is current, the line names T1 by id and adds no URL,
    // since T2's would mislead.
    EXPECT_EQ(StateLine(c.state, c.tabs), c.line);
  }
}

TEST_F(StandardResultTest, FailureIsItsMessageAndTheStateLine) {
  const Json result = call("web_navigate", R"({})");
  EXPECT_EQ(text(result), "url parameter is required\nState: no current tab; 0 open tabs");
  // A tool that fails still gives an ordinary result marked as an error, which lets the model read
  // the message.
  EXPECT_EQ(result["isError"], true);
  // No tab was opened, so the record has no "current_tab" at all, and "error" repeats the message
  // without the state line.
  EXPECT_EQ(result["structuredContent"],
            Json::parse(R"({"success":false,"open_tabs":0,"iframe_mode":false,)"
                        R"("error":"url parameter is required"})"));
}

// An opaque picture of one colour.
RgbaImage filled(std::uint32_t width, std::uint32_t height) {
  // The third member says whether the picture has an alpha channel. The pixels still take four
  // bytes each without one.
  RgbaImage image{width, height, false, {}};
  // Widened before multiplying, so that the product is not computed in 32 bits.
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    image.pixels.insert(image.pixels.end(), {200, 30, 30, 255});
  }
  return image;
}

std::string base64Of(const RgbaImage& image) {
  auto png = WritePng(image);
  EXPECT_TRUE(png) << png.error().Text();
  // A failed encoding is reported above and gives an empty string, which lets the calling test go
  // on and fail on its own checks.
  return png ? EncodeBase64(*png) : "";
}

std::string pngOf(std::uint32_t width, std::uint32_t height) {
  return base64Of(filled(width, height));
}

// Decodes the whole picture, so a test that uses it also proves that the PNG can be read. On
// failure the result is an empty picture and the test is already marked as failed.
RgbaImage pictureOf(const std::string& pngBase64) {
  auto png = DecodeBase64(pngBase64);
  EXPECT_TRUE(png);
  if (!png) return {};
  auto image = ReadPng(*png);
  EXPECT_TRUE(image) << image.error().Text();
  return image ? std::move(*image) : RgbaImage{};
}

std::pair<int, int> sizeOf(const std::string& pngBase64) {
  const RgbaImage image = pictureOf(pngBase64);
  // Cast to int so that the pair compares directly with std::make_pair of plain numbers.
  return {static_cast<int>(image.width), static_cast<int>(image.height)};
}

// Rows follow one another from the top with four bytes to a pixel, so in a picture 2 wide the
// pixel at (1, 0) starts at byte 4. The position must lie inside the picture, as nothing checks it
// here.
std::vector<int> pixelAt(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t offset = (std::size_t{y} * image.width + x) * 4;
  const auto at = image.pixels.begin() + static_cast<std::ptrdiff_t>(offset);
  // The iterators select the range constructor, which widens each byte to int, so a failure prints
  // numbers and not characters.
  return {at, at + 4};
}

TEST_F(StandardResultTest, ScreenshotComesBackAsAnImage) {
  (void)call("web_manage_tabs", R"({"action":"open"})");
  const std::string small = pngOf(40, 30);
  // The daemon answers with the absolute path it wrote, although the call asked for the relative
  // "a.png". That path is what the text and the record must show.
  program.daemon.ScriptOnce("screenshot",
                            Reply::Data(R"({"path":"/srv/shots/a.png","png":")" + small + R"("})"));
  const Json result = call("web_screenshot", R"({"output":"a.png"})");
  EXPECT_EQ(text(result),
            "Screenshot file on the daemon's host: /srv/shots/a.png\n"
            "State: current tab T1; 0 open tabs");
  // A picture within the limits is passed on as the same base64 text, not decoded and written
  // again.
  EXPECT_EQ(result["content"][1],
            Json({{"type", "image"}, {"data", small}, {"mimeType", "image/png"}}));
  EXPECT_EQ(result["structuredContent"]["screenshot"], "/srv/shots/a.png");
  // Among the commands (a dialog check follows each standard call) is the screenshot, asking
  // for the picture.
  const std::vector<std::string> sent = program.newCommands();
  // Searched for rather than taken from the end, because the dialog check comes after it.
  // "extended" and "return-image" are what the standard dialect adds to the command.
  EXPECT_NE(std::find(sent.begin(), sent.end(),
                      R"({"action":"screenshot","params":{"extended":"true","full-page":"false",)"
                      R"("output":"a.png","return-image":"true","tab":"T1","timeout":"5"}})"),
            sent.end());

  // Too wide for hosts: scaled down, and the text says so.
  program.daemon.ScriptOnce(
      "screenshot", Reply::Data(R"({"path":"/tmp/w.png","png":")" + pngOf(9000, 90) + R"("})"));
  const Json wide = call("web_navigate", R"({"url":"http://a/","screenshot":true})");
  // Both sides shrink by the same factor: 9000 to 8000 is 8/9, which takes 90 to 80.
  EXPECT_EQ(sizeOf(wide["content"][1]["data"].get<std::string>()), std::make_pair(8000, 80));
  EXPECT_NE(text(wide).find("scaled down from 9000x90 to 8000x80 pixels"), std::string::npos)
      << text(wide);

  // An older daemon sends neither path nor picture: the path asked for, and a text that says so.
  const Json old = call("web_screenshot", R"({"output":"/tmp/old.png"})");
  // `result` is still the answer to the first call: its two blocks are the text and the picture,
  // against the single text block when no picture came.
  EXPECT_EQ(result["content"].size(), 2u);
  EXPECT_EQ(old["content"].size(), 1u);
  EXPECT_EQ(text(old),
            "Screenshot file on the daemon's host: /tmp/old.png (the daemon sent no picture)\n"
            "State: current tab T1; 0 open tabs");
}

TEST_F(StandardResultTest, ALongPageComesAsItsTopAtFullWidthAndTheTextSaysWhatIsLeftOut) {
  (void)call("web_manage_tabs", R"({"action":"open"})");
  // The daemon captured the top 8100 of 30000 CSS pixels; the picture is beyond what hosts
  // take, so it keeps its top rows, twice as many as it is wide.
  program.daemon.ScriptOnce(
      "screenshot", Reply::Data(R"({"path":"/tmp/long.png","png":")" + pngOf(100, 8100) +
                                R"(","clipped":{"width":100,"height":8100,"page_width":100,)"
                                R"("page_height":30000}})"));
  // The 8100 rows are above the limit of 8000. Shrinking the picture would narrow its 100 columns
  // too, so for a full page the rows are cut instead.
  const Json result = call("web_screenshot", R"({"output":"/tmp/long.png","full_page":true})");
  // Three sizes have to be told apart: the page (100x30000), the file on the daemon's host
  // (100x8100) and the picture attached (100x200). The first two come from "clipped" in the
  // daemon's reply.
  EXPECT_EQ(text(result),
            "Screenshot file on the daemon's host: /tmp/long.png (the page is 100x30000 CSS "
            "pixels; the file holds its top left 100x8100; the picture attached shows only the "
            "top 200 of 8100 pixel rows of the file, at full width (100x200 pixels), so that it "
            "stays readable; the file has the rest, and scrolling then taking a screenshot of the "
            "viewport shows more)\n"
            "State: current tab T1; 0 open tabs");
  EXPECT_EQ(sizeOf(result["content"][1]["data"].get<std::string>()), std::make_pair(100, 200));
}

TEST_F(StandardResultTest, OwnDialectNeverAsksForThePictureAndReportsWhereTheFileWent) {
  program.call("web_manage_tabs", R"({"action":"open"})");
  program.daemon.ScriptOnce("screenshot", Reply::Data(R"({"path":"/srv/shots/a.png"})"));
  // "output" repeats the name the caller gave, while "screenshot" holds the path the daemon
  // reported.
  EXPECT_EQ(program.call("web_screenshot", R"({"output":"a.png"})"),
            program.wire(
                Record(R"({"success":true,"data":{"full_page":false,"output":"a.png","tab":"T1"},)"
                       R"("screenshot":"/srv/shots/a.png","current_tab":"T1","tab_history":["T1"],)"
                       R"("iframe_mode":false})")));
  // No dialog check follows in this dialect, so the screenshot is the last command. It carries
  // neither "extended" nor "return-image".
  EXPECT_EQ(program.newCommands().back(),
            R"({"action":"screenshot","params":{"full-page":"false","output":"a.png",)"
            R"("tab":"T1","timeout":"5"}})");
}

TEST(DefaultFileNames, ANameGivenOutInThisRunGetsASuffix) {
  DefaultFileNames names;
  // The names handed out are remembered in the object, so one object has to serve the whole run.
  // Two pictures taken in the same second would otherwise get the same path, and the second would
  // replace the first.
  EXPECT_EQ(names.Next("/tmp/screenshot-", 100), "/tmp/screenshot-100.png");
  EXPECT_EQ(names.Next("/tmp/screenshot-", 100), "/tmp/screenshot-100-2.png");
  EXPECT_EQ(names.Next("/tmp/screenshot-", 100), "/tmp/screenshot-100-3.png");
  // Prefix and second count together: another prefix, or the next second, starts again without a
  // suffix.
  EXPECT_EQ(names.Next("/tmp/navigate-", 100), "/tmp/navigate-100.png");
  EXPECT_EQ(names.Next("/tmp/screenshot-", 101), "/tmp/screenshot-101.png");
}

TEST(Base64, RoundTripsEveryLengthAndRefusesBadText) {
  // Starts empty, so the first round covers empty input. Lengths 0 to 299 then take in each of the
  // three possible remainders, and with them each form of padding.
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes);
    // 37 is odd, so the first 256 rounds append each byte value exactly once, zero included.
    bytes += static_cast<char>(i * 37);
  }
  // Fixed answers are needed besides the round trip, which would also pass if encoder and decoder
  // shared the same wrong alphabet.
  EXPECT_EQ(EncodeBase64("Man"), "TWFu");
  EXPECT_EQ(EncodeBase64("Ma"), "TWE=");
  // In turn: a lone character that cannot make up a byte, padding in the middle, a character
  // outside the alphabet, and too much padding.
  for (const char* bad : {"T", "TW=u", "T*Fu", "TWFu====="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeBase64(bad));
  }
}

TEST(FitImage, WithinTheLimitsThePictureIsSentAsItCame) {
  // 8000 is the widest picture that is not scaled, so this checks that the limit itself is still
  // allowed.
  const std::string png = pngOf(8000, 20);
  auto fitted = FitImage(png);
  ASSERT_TRUE(fitted) << fitted.error().Text();
  EXPECT_FALSE(fitted->Scaled());
  // The very same text comes back, so nothing was encoded again.
  EXPECT_EQ(fitted->pngBase64, png);
  EXPECT_EQ(fitted->width, 8000);
  EXPECT_EQ(fitted->height, 20);
  EXPECT_FALSE(FitImage(EncodeBase64("not a png")));
  // A header that states a size beyond the limits is read in full, and a false one refused.
  std::string lying = *DecodeBase64(pngOf(40, 30));
  // In a PNG the width is a big-endian number of four bytes at offset 16, after the signature and
  // the length and type of the first chunk. Changing its third byte turns 40 (0x0028) into 32552
  // (0x7f28), which neither the pixel data nor the chunk's checksum matches.
  lying[16 + 2] = 0x7f;  // width 0x7f28
  EXPECT_FALSE(FitImage(EncodeBase64(lying)));
}

TEST(FitImage, APictureAboveTheByteLimitIsScaledUnderItAndKeepsItsProportions) {
  // Noise does not compress: 1600 x 1200 pixels make a PNG of about 5.8 MB.
  RgbaImage noise = filled(1600, 1200);
  // With a fixed seed the standard defines the whole sequence, so the picture is the same on each
  // run and platform.
  std::mt19937 random(7);
  for (std::size_t i = 0; i < noise.pixels.size(); ++i) {
    // Every fourth byte is alpha and stays 255, so the picture remains opaque.
    if (i % 4 != 3) noise.pixels[i] = static_cast<std::uint8_t>(random());
  }
  const std::string png = base64Of(noise);
  // If the noise did compress below the limit, the checks that follow would test nothing.
  ASSERT_GT(DecodeBase64(png)->size(), kMaxImageBytes);
  auto fitted = FitImage(png);
  ASSERT_TRUE(fitted) << fitted.error().Text();
  EXPECT_TRUE(fitted->Scaled());
  EXPECT_LE(DecodeBase64(fitted->pngBase64)->size(), kMaxImageBytes);
  // The size reported has to be that of the picture sent, read back from the PNG.
  EXPECT_EQ(sizeOf(fitted->pngBase64), std::make_pair(fitted->width, fitted->height));
  // Width and height are rounded to whole pixels, so the ratio of 4 to 3 is met only
  // approximately.
  EXPECT_NEAR(static_cast<double>(fitted->width) / fitted->height, 4.0 / 3.0, 0.01);
  EXPECT_EQ(std::make_pair(fitted->originalWidth, fitted->originalHeight),
            std::make_pair(1600, 1200));
}

TEST(ScaledDown, AveragesTheAreaEachPixelCoversAndTransparencyLendsNoColour) {
  // Left half opaque blue, right half transparent red; a third column of grey between them.
  RgbaImage image{6, 2, true, {}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 6; ++x) {
      if (x < 3) image.pixels.insert(image.pixels.end(), {0, 0, 255, 255});
      if (x == 3) image.pixels.insert(image.pixels.end(), {100, 100, 100, 255});
      if (x > 3) image.pixels.insert(image.pixels.end(), {255, 0, 0, 0});
    }
  }
  // Each new pixel covers a block 3 wide and 2 high. In the right block two of six pixels are
  // opaque, giving an alpha of 2 * 255 / 6 = 85. Colour is weighted by alpha, so the red of the
  // transparent pixels adds nothing.
  const RgbaImage scaled = ScaledDown(image, 2, 1);
  ASSERT_EQ(scaled.pixels.size(), 8u);
  EXPECT_EQ(pixelAt(scaled, 0, 0), (std::vector<int>{0, 0, 255, 255}));
  // One grey pixel and two transparent ones: grey, a third opaque.
  EXPECT_EQ(pixelAt(scaled, 1, 0), (std::vector<int>{100, 100, 100, 85}));
  // A share of a pixel: 3 columns into 2 covers one and a half each.
  const RgbaImage thirds =
      ScaledDown(RgbaImage{3, 1, false, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255}}, 2, 1);
  // The first pixel takes column 0 whole and half of column 1: (0 + 45) / 1.5 = 30. The second
  // takes the other half and column 2: (45 + 180) / 1.5 = 150.
  EXPECT_EQ(pixelAt(thirds, 0, 0), (std::vector<int>{30, 30, 30, 255}));
  EXPECT_EQ(pixelAt(thirds, 1, 0), (std::vector<int>{150, 150, 150, 255}));
  // Written and read back: the pixels, and no alpha channel where there was none.
  const RgbaImage read = pictureOf(base64Of(thirds));
  EXPECT_EQ(read.pixels, thirds.pixels);
  EXPECT_FALSE(read.hasAlpha);
}

TEST(ReadableJson, UndoesOnlyTheSystemsExtraEscapes) {
  // <, > and & must come out plain. The string in "q" holds an escaped backslash followed by the
  // letters u003c, which is not an escape and must stay as it is. Replacing by plain search would
  // wrongly turn it into <.
  EXPECT_EQ(ReadableJson(Json::parse(R"({"a":"<b>&amp;</b>","q":"\"\\u003c\\"})")),
            R"({"a":"<b>&amp;</b>","q":"\"\\u003c\\"})");
}

}  // namespace
}  // namespace solvane::mcp
