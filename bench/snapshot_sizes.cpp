/*
 * Builds seven sample HTML pages in memory and compares the size of each with that of the outline
 * the browser's snapshot command makes of it. The shop, docs and news pages share a frame:
 * siteHead opens elements that siteFoot closes, and hydrationScript follows with JSON state. Both
 * entry points take their pages from outlinePages: WriteSnapshotPages saves them with an index,
 * while MeasureSnapshotSizes serves them on loopback, loads them one by one and prints a row for
 * each. Nothing in the builders depends on time or chance, so runs see the same bytes.
 */
#include "bench/snapshot_sizes.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daemon/browser.h"
#include "daemon/options.h"
#include "net/http_server.h"

namespace solvane::bench {
namespace {

// The form names its fields in two ways: the text inputs through a label's `for` and the input's
// id, the checkbox through a label wrapped around it. An outline has to resolve both to show what
// each field is.
std::string loginPage() {
  return "<!doctype html><html><head><title>Log in</title><style>body{font:14px sans-serif}"
         "form{display:grid;gap:8px;max-width:320px}</style></head><body>"
         "<header><nav><a href=\"/\">Home</a> <a href=\"/help\">Help</a></nav></header>"
         "<main><h1>Welcome back</h1><form action=\"/session\" method=\"post\">"
         "<label for=\"user\">User name</label><input id=\"user\" name=\"user\" "
         "autocomplete=\"username\" class=\"input input-lg\">"
         "<label for=\"pass\">Password</label><input id=\"pass\" name=\"pass\" "
         "type=\"password\" autocomplete=\"current-password\" class=\"input input-lg\">"
         "<label><input type=\"checkbox\" name=\"remember\"> Remember me</label>"
         "<button type=\"submit\" class=\"btn btn-primary\">Log in</button></form>"
         "<p>No account? <a href=\"/signup\">Sign up</a></p></main></body></html>";
}

// Each body row is computed from its number, so the columns add up: row 39 has 273 and 351, and
// the total 624, since 7 + 9 = 16. The total is also the text of a link, which puts one link in
// each of the 40 body rows.
std::string tablePage() {
  std::string page =
      "<!doctype html><html><head><title>Regions</title></head><body><h1>Sales by region</h1>"
      "<table class=\"table table-striped\"><thead><tr><th scope=\"col\">Region</th>"
      "<th scope=\"col\">Q1</th><th scope=\"col\">Q2</th><th scope=\"col\">Total</th></tr>"
      "</thead><tbody>";
  for (int row = 0; row < 40; ++row) {
    page += "<tr class=\"row-" + std::to_string(row) + "\"><td class=\"name\">Region " +
            std::to_string(row) + "</td><td class=\"num\">" + std::to_string(row * 7) +
            "</td><td class=\"num\">" + std::to_string(row * 9) +
            "</td><td class=\"num\"><a href=\"/region/" + std::to_string(row) + "\">" +
            std::to_string(row * 16) + "</a></td></tr>";
  }
  return page + "</tbody></table></body></html>";
}

// Wraps 30 short paragraphs, each with its own link, in the things an outline can leave out: a
// script, a style sheet and a banner that is not displayed. Twelve navigation links come before
// the article.
std::string articlePage() {
  std::string page =
      "<!doctype html><html><head><title>Article</title><meta name=\"viewport\" "
      "content=\"width=device-width\"><script>window.analytics = {queue: []};</script>"
      "<style>.wrap{max-width:720px;margin:auto}.muted{color:#777}</style></head><body>"
      "<div class=\"wrap\"><header class=\"site-header\"><nav class=\"nav\">";
  for (int link = 0; link < 12; ++link) {
    page += "<a class=\"nav-link\" href=\"/section/" + std::to_string(link) + "\">Section " +
            std::to_string(link) + "</a>";
  }
  page += "</nav></header><article><h1>A long article</h1><p class=\"muted\">By someone</p>";
  for (int paragraph = 0; paragraph < 30; ++paragraph) {
    page += "<div class=\"block\"><p class=\"para\">Paragraph " + std::to_string(paragraph) +
            " says something about the subject with a <a href=\"/ref/" + std::to_string(paragraph) +
            "\">reference</a> and some more words to make it read like prose.</p></div>";
  }
  // The inline display:none keeps this banner and its button off the page, unlike the banner in
  // siteHead, which is displayed. The last two closing divs end the banner and the "wrap" div
  // opened at the top.
  page +=
      "</article><footer class=\"muted\"><p>Footer</p></footer>"
      "<div style=\"display:none\" class=\"cookie-banner\"><p>Cookies?</p>"
      "<button>Accept</button></div></div></body></html>";
  return page;
}

// Adds numbered rows until the markup reaches 5,000,000 bytes. The size is tested before a row is
// added, so the page ends up past the limit by less than one row plus the closing tags.
std::string bigPage() {
  std::string page = "<!doctype html><html><body>";
  // The loop is bounded by size and not by count, so changing the text of a row changes how many
  // rows there are but hardly the size of the page.
  for (int i = 0; page.size() < 5'000'000; ++i) {
    page += "<div class=\"row\"><span>Item number " + std::to_string(i) +
            " of the catalogue</span> <a href=\"/item?id=" + std::to_string(i) +
            "\">details</a></div>\n";
  }
  return page + "</body></html>";
}

// Pieces of the markup that framework-built sites carry around their content.
const char* const kIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" fill=\"none\" viewBox=\"0 0 24 24\" "
    "stroke-width=\"1.5\" stroke=\"currentColor\" aria-hidden=\"true\" class=\"h-5 w-5 shrink-0\">"
    "<path stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"M2.25 3h1.386c.51 0 .955.343 "
    "1.087.835l.383 1.437M7.5 14.25a3 3 0 0 0-3 3h15.75m-12.75-3h11.218c1.121-2.3 2.1-4.684 "
    "2.924-7.138a60.114 60.114 0 0 0-16.536-1.84M7.5 14.25 5.106 5.272M6 20.25a.75.75 0 1 1-1.5 "
    "0 .75.75 0 0 1 1.5 0Zm12.75 0a.75.75 0 1 1-1.5 0 .75.75 0 0 1 1.5 0Z\"/></svg>";

// Returns the start of a page and leaves it open: the caller adds its main content, then siteFoot,
// which closes the "__next" div begun here, then the end of body and html. The title goes into the
// markup as it is, so it must already be valid HTML text.
std::string siteHead(const std::string& title) {
  std::string head =
      "<!doctype html><html lang=\"en\" class=\"h-full scroll-smooth antialiased\"><head>"
      "<meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\"><title>" +
      title +
      "</title><meta name=\"description\" content=\"Everything for the home, delivered.\">"
      "<link rel=\"preload\" href=\"/_next/static/media/inter.woff2\" as=\"font\" "
      "crossorigin=\"\"><link rel=\"stylesheet\" href=\"/_next/static/css/app.css\">"
      "<style>.hidden{display:none}.sr-only{position:absolute;width:1px;height:1px;"
      "overflow:hidden;clip:rect(0,0,0,0)}.flex{display:flex}.grid{display:grid}"
      ".items-center{align-items:center}.justify-between{justify-content:space-between}"
      ".gap-4{gap:1rem}.px-4{padding-left:1rem;padding-right:1rem}.py-2{padding-top:.5rem;"
      "padding-bottom:.5rem}.text-sm{font-size:.875rem}.font-medium{font-weight:500}"
      ".rounded-lg{border-radius:.5rem}.shadow-sm{box-shadow:0 1px 2px 0 rgb(0 0 0/.05)}"
      ".h-5{height:1.25rem}.w-5{width:1.25rem}</style>"
      "<script>(function(w,d,s,l,i){w[l]=w[l]||[];w[l].push({'gtm.start':new Date().getTime(),"
      "event:'gtm.js'});var f=d.getElementsByTagName(s)[0],j=d.createElement(s);j.async=true;"
      "j.src='https://www.googletagmanager.com/gtm.js?id='+i;})(window,document,'script',"
      "'dataLayer','GTM-XXXX');</script>"
      "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":"
      "\"Organization\",\"name\":\"Homeware\",\"url\":\"https://shop.example\",\"logo\":"
      "\"https://shop.example/logo.png\",\"sameAs\":[\"https://twitter.com/homeware\","
      "\"https://www.instagram.com/homeware\"]}</script></head>"
      "<body class=\"flex min-h-full flex-col bg-white text-gray-900\"><div id=\"__next\">";
  // The skip link and a cookie banner that shows until answered.
  head +=
      "<a href=\"#main\" class=\"sr-only focus:not-sr-only\">Skip to content</a>"
      "<div role=\"dialog\" aria-label=\"Cookie consent\" class=\"fixed inset-x-0 bottom-0 z-50 "
      "px-4 py-2 shadow-sm\"><div class=\"mx-auto max-w-7xl flex items-center justify-between "
      "gap-4\"><p class=\"text-sm text-gray-600\">We use cookies to improve your experience. "
      "<a href=\"/legal/cookies\" class=\"underline\">Learn more</a></p><div class=\"flex "
      "gap-4\"><button type=\"button\" class=\"rounded-lg px-4 py-2 text-sm font-medium "
      "ring-1 ring-gray-300 hover:bg-gray-50\">Reject all</button><button type=\"button\" "
      "class=\"rounded-lg bg-indigo-600 px-4 py-2 text-sm font-medium text-white "
      "hover:bg-indigo-500\">Accept all</button></div></div></div>";
  // A header with a menu, its hidden mobile copy, a search form and a cart button.
  static const char* const kSections[] = {"New in", "Kitchen", "Living",   "Bedroom",
                                          "Bath",   "Garden",  "Lighting", "Sale"};
  // When MeasureSnapshotSizes serves the page, the linked style sheet gets a 404, so the inline
  // rules above decide what is displayed. They have no rule for "hidden-mobile", so this menu is
  // laid out, while anything with the plain class "hidden" is not.
  head +=
      "<header class=\"sticky top-0 z-40 border-b border-gray-200 bg-white/90 backdrop-blur\">"
      "<div class=\"mx-auto max-w-7xl px-4 sm:px-6 lg:px-8\"><div class=\"flex h-16 "
      "items-center justify-between\"><a href=\"/\" class=\"flex items-center gap-2\">"
      "<span class=\"sr-only\">Homeware</span><img class=\"h-8 w-auto\" src=\"/logo.svg\" "
      "alt=\"Homeware\"></a><nav aria-label=\"Main\" class=\"hidden-mobile flex gap-4\">";
  // Each of the eight sections gives one displayed link and a "hidden" div with two more, so the
  // menu has 8 links on show and 16 in the markup only. The section name serves as both text and
  // path: "Living" links to /c/Living, which the breadcrumb in shopPage uses too.
  for (const char* section : kSections) {
    head += "<div class=\"relative\"><a href=\"/c/" + std::string(section) +
            "\" class=\"inline-flex items-center gap-1 px-4 py-2 text-sm font-medium "
            "text-gray-700 hover:text-gray-900\">" +
            section +
            "</a><div class=\"hidden absolute left-0 mt-2 w-56 rounded-lg bg-white "
            "shadow-sm\"><a href=\"/c/" +
            section + "/all\" class=\"block px-4 py-2 text-sm\">All " + section +
            "</a><a href=\"/c/" + section +
            "/bestsellers\" class=\"block px-4 py-2 text-sm\">Bestsellers</a></div></div>";
  }
  // The search field is named by a label that is only visually hidden, and the cart button by its
  // aria-label, as its icon is aria-hidden. The std::string around kIcon is needed because two C
  // strings cannot be joined with +.
  head +=
      "</nav><form action=\"/search\" class=\"flex items-center gap-2\"><label for=\"q\" "
      "class=\"sr-only\">Search</label><input id=\"q\" name=\"q\" type=\"search\" "
      "placeholder=\"Search products\" class=\"block w-full rounded-lg border-0 py-1.5 pl-10 "
      "text-gray-900 ring-1 ring-inset ring-gray-300 placeholder:text-gray-400 focus:ring-2 "
      "focus:ring-inset focus:ring-indigo-600 sm:text-sm sm:leading-6\"></form>"
      "<button type=\"button\" class=\"relative rounded-full p-1 text-gray-400 "
      "hover:text-gray-500\" aria-label=\"Cart, 2 items\">" +
      std::string(kIcon) +
      "<span class=\"absolute -right-1 -top-1 text-xs\">2</span></button></div></div>"
      "<div class=\"hidden\" id=\"mobile-menu\"><div class=\"space-y-1 px-2 pb-3 pt-2\">";
  // The same eight links again, inside the "hidden" mobile menu: they add to the HTML bytes but
  // are not displayed.
  for (const char* section : kSections) {
    head += "<a href=\"/c/" + std::string(section) +
            "\" class=\"block rounded-md px-3 py-2 text-base font-medium text-gray-700\">" +
            section + "</a>";
  }
  return head + "</div></div></header>";
}

// Closes what siteHead left open: the last closing div, after the footer's own, ends the "__next"
// div. It must therefore come after the page's main content, and the hydration script comes after
// it.
std::string siteFoot() {
  // The first entry of a column is its heading and the other five are its links. A row must have
  // all six: a shorter one would be filled up with null pointers, from which the loops below would
  // build strings.
  static const char* const kColumns[][6] = {
      {"Shop", "New arrivals", "Bestsellers", "Gift cards", "Sale", "Trade"},
      {"Help", "Delivery", "Returns", "Order status", "Contact us", "FAQ"},
      {"Company", "About", "Careers", "Press", "Sustainability", "Stores"},
      {"Legal", "Terms", "Privacy", "Cookies", "Accessibility", "Imprint"},
  };
  std::string foot =
      "<footer class=\"border-t border-gray-200 bg-gray-50\" aria-labelledby=\"footer-heading\">"
      "<h2 id=\"footer-heading\" class=\"sr-only\">Footer</h2><div class=\"mx-auto max-w-7xl "
      "px-6 pb-8 pt-16 sm:pt-24 lg:px-8 lg:pt-32\"><div class=\"grid grid-cols-2 gap-8 "
      "xl:col-span-2\">";
  for (const auto& column : kColumns) {
    foot += "<div><h3 class=\"text-sm font-semibold leading-6 text-gray-900\">" +
            std::string(column[0]) + "</h3><ul role=\"list\" class=\"mt-6 space-y-4\">";
    for (int link = 1; link < 6; ++link) {
      std::string slug = column[link];
      // Turns the link text into a path: "Gift cards" becomes "gift-cards" and "FAQ" becomes
      // "faq". The text should stay plain ASCII, because tolower is defined only for values that
      // fit an unsigned char, and a char may be negative.
      for (char& c : slug) c = c == ' ' ? '-' : static_cast<char>(std::tolower(c));
      foot += "<li><a href=\"/" + slug +
              "\" class=\"text-sm leading-6 text-gray-600 hover:text-gray-900\">" + column[link] +
              "</a></li>";
    }
    foot += "</ul></div>";
  }
  foot +=
      "</div><div class=\"mt-16 border-t border-gray-900/10 pt-8 flex gap-4\">"
      "<a href=\"https://twitter.com/homeware\" class=\"text-gray-400 hover:text-gray-500\">"
      "<span class=\"sr-only\">X</span>" +
      std::string(kIcon) +
      "</a><a href=\"https://www.instagram.com/homeware\" class=\"text-gray-400\"><span "
      "class=\"sr-only\">Instagram</span>" +
      std::string(kIcon) +
      "</a><p class=\"text-xs leading-5 text-gray-500\">&copy; 2026 Homeware Ltd. All rights "
      "reserved.</p></div></div></footer></div>";
  return foot;
}

// The page's state as a framework embeds it for hydration: the products shown (and, on a story,
// its text) once more as JSON.
std::string hydrationScript(int products, const std::string& story = "") {
  // `story` is pasted in as it is, so it must be a complete JSON value; newsPage passes an array.
  // When it is empty the whole "story" key is left out, together with its comma, and the object
  // begins with "products".
  std::string state =
      "<script id=\"__NEXT_DATA__\" type=\"application/json\">{\"props\":{"
      "\"pageProps\":{" +
      (story.empty() ? "" : "\"story\":{\"body\":" + story + "},") + "\"products\":[";
  for (int i = 0; i < products; ++i) {
    if (i > 0) state += ",";
    // The figures follow those on the cards of shopPage, with the price in cents: product 3 is
    // prod_1003 at 5200 with 15 reviews here, and "Oak side table 3" at 52.00 euros with 15
    // reviews there. A change to one formula needs the same change in the other.
    state += "{\"id\":\"prod_" + std::to_string(1000 + i) + "\",\"slug\":\"oak-side-table-" +
             std::to_string(i) + "\",\"name\":\"Oak side table " + std::to_string(i) +
             "\",\"price\":{\"amount\":" + std::to_string(4900 + i * 100) +
             ",\"currency\":\"EUR\"},\"images\":[{\"url\":\"https://cdn.shop.example/p/" +
             std::to_string(1000 + i) +
             "/main.jpg\",\"width\":800,\"height\":800}],"
             "\"rating\":4.5,\"reviews\":" +
             std::to_string(12 + i) + ",\"inStock\":true,\"badges\":[\"new\"]}";
  }
  // The brackets close the products array, then "pageProps" and "props"; "page" and the keys after
  // it belong to the outermost object. The two script files are not among the pages, so the
  // measuring server answers 404 for them and the markup stays as built.
  return state +
         "]}},\"page\":\"/c/[category]\",\"buildId\":\"b7Kx9\",\"isFallback\":false}</script>"
         "<script src=\"/_next/static/chunks/main-4f2a.js\" defer></script>"
         "<script src=\"/_next/static/chunks/pages/_app-91c3.js\" defer></script>";
}

// A listing of 24 product cards in the site frame, where the markup far outweighs the text. Every
// card carries six copies of kIcon, five stars and one on its button, which makes 144, and the
// frame adds three more.
std::string shopPage() {
  std::string page = siteHead("Living room furniture | Homeware");
  page +=
      "<main id=\"main\" class=\"mx-auto max-w-7xl px-4 py-2\"><nav aria-label=\"Breadcrumb\">"
      "<ol role=\"list\" class=\"flex items-center gap-2 text-sm\"><li><a href=\"/\" "
      "class=\"text-gray-500\">Home</a></li><li><a href=\"/c/Living\" class=\"text-gray-500\">"
      "Living</a></li><li aria-current=\"page\" class=\"font-medium\">Furniture</li></ol></nav>"
      "<div class=\"flex items-center justify-between\"><h1 class=\"text-4xl font-bold "
      "tracking-tight\">Living room furniture</h1><div class=\"flex items-center\"><label "
      "for=\"sort\" class=\"sr-only\">Sort by</label><select id=\"sort\" name=\"sort\" "
      "class=\"rounded-lg border-gray-300 text-sm\"><option>Most popular</option><option>"
      "Newest</option><option>Price: low to high</option><option>Price: high to low</option>"
      "</select></div></div><section aria-labelledby=\"products-heading\" class=\"pb-24 "
      "pt-6\"><h2 id=\"products-heading\" class=\"sr-only\">Products</h2><div class=\"grid "
      "grid-cols-1 gap-x-6 gap-y-10 sm:grid-cols-2 lg:grid-cols-4 xl:gap-x-8\">";
  for (int i = 0; i < 24; ++i) {
    const std::string id = std::to_string(i);
    // The image address appears three times per card, once in src and twice in srcset, and uses
    // the same 1000 + i number as the hydration data. The link's empty span is aria-hidden, so the
    // link is named by the product text alone.
    page +=
        "<div class=\"group relative\"><div class=\"aspect-h-1 aspect-w-1 w-full "
        "overflow-hidden rounded-md bg-gray-200 lg:aspect-none group-hover:opacity-75 "
        "lg:h-80\"><img src=\"https://cdn.shop.example/p/" +
        std::to_string(1000 + i) +
        "/main.jpg?w=400&amp;q=75&amp;fm=webp\" srcset=\"https://"
        "cdn.shop.example/p/" +
        std::to_string(1000 + i) +
        "/main.jpg?w=400 1x, https://cdn.shop"
        ".example/p/" +
        std::to_string(1000 + i) + "/main.jpg?w=800 2x\" alt=\"Oak side table " + id +
        " in natural finish\" loading=\"lazy\" class=\"h-full w-full object-cover "
        "object-center lg:h-full lg:w-full\"></div><div class=\"mt-4 flex justify-between\">"
        "<div><h3 class=\"text-sm text-gray-700\"><a href=\"/p/oak-side-table-" +
        id + "\"><span aria-hidden=\"true\" class=\"absolute inset-0\"></span>Oak side table " +
        id +
        "</a></h3><p class=\"mt-1 text-sm text-gray-500\">Natural oak</p><div class=\"flex "
        "items-center\" aria-label=\"4.5 out of 5 stars\">";
    // The stars are aria-hidden drawings; the rating itself is in the aria-label of the div around
    // them.
    for (int star = 0; star < 5; ++star) page += kIcon;
    // Card 3 shows 15 reviews and a price of 52.00 euros. The visually hidden text after "Add to
    // cart" gives each button a name of its own, such as "Add to cart, Oak side table 3".
    page += "<span class=\"ml-2 text-xs text-gray-500\">" + std::to_string(12 + i) +
            " reviews</span></div></div><p class=\"text-sm font-medium text-gray-900\">&euro;" +
            std::to_string(49 + i) +
            ".00</p></div><button type=\"button\" class=\"mt-4 flex w-full items-center "
            "justify-center gap-2 rounded-lg bg-indigo-600 px-4 py-2 text-sm font-medium "
            "text-white hover:bg-indigo-500 focus-visible:outline focus-visible:outline-2\">" +
            kIcon + "Add to cart<span class=\"sr-only\">, Oak side table " + id +
            "</span></button></div>";
  }
  page +=
      "</div><nav aria-label=\"Pagination\" class=\"mt-10 flex justify-between\"><a "
      "href=\"/c/Living/furniture?page=1\" class=\"text-sm\">Previous</a><a "
      "href=\"/c/Living/furniture?page=3\" class=\"text-sm\">Next</a></nav></section></main>";
  // The 24 matches the card loop above, so the JSON repeats each product shown.
  return page + siteFoot() + hydrationScript(24) + "</body></html>";
}

// A documentation page with a long side menu, eight sections that each hold a code sample, and a
// table of contents. Much of it is navigation: 40 topic links come before the article starts.
std::string docsPage() {
  std::string page = siteHead("Configuring the client | Homeware developer docs");
  page +=
      "<div class=\"mx-auto flex max-w-8xl\"><aside class=\"sticky top-16 w-64 shrink-0 "
      "overflow-y-auto border-r border-gray-200 px-4 py-2\"><nav aria-label=\"Docs\">";
  static const char* const kGroups[] = {"Getting started", "Guides", "API reference",
                                        "Integrations"};
  for (const char* group : kGroups) {
    page += "<h5 class=\"mb-2 text-xs font-semibold uppercase tracking-wide text-gray-500\">" +
            std::string(group) + "</h5><ul class=\"space-y-1 border-l border-gray-200\">";
    // The path depends on the item and not on the group, so the four groups share ten addresses
    // and differ in their link text. Item 3 gives /docs/3-21/topic-3, which the "Logging" link
    // below the article also uses.
    for (int item = 0; item < 10; ++item) {
      page += "<li><a href=\"/docs/" + std::to_string(item) + "-" + std::to_string(item * 7) +
              "/topic-" + std::to_string(item) +
              "\" class=\"-ml-px block border-l border-transparent pl-4 text-sm text-gray-700 "
              "hover:border-gray-400 hover:text-gray-900\">Topic " +
              std::to_string(item) + " of " + group + "</a></li>";
    }
    page += "</ul>";
  }
  page +=
      "</nav></aside><main id=\"main\" class=\"min-w-0 flex-auto px-4 py-2\"><article "
      "class=\"prose prose-slate max-w-none\"><h1>Configuring the client</h1><p class=\"lead\">"
      "The client reads its settings from the environment, a file, or code.</p>";
  for (int section = 0; section < 8; ++section) {
    const std::string n = std::to_string(section);
    // The heading's id is the target both of its own "#" link and of the contents list further
    // down. The code sample is split into spans as a highlighter would do it, and its text reads
    // "export CLIENT_TIMEOUT=30" only when they are joined without added blanks.
    page += "<h2 id=\"section-" + n + "\" class=\"group scroll-mt-24\"><a href=\"#section-" + n +
            "\" class=\"anchor opacity-0 group-hover:opacity-100\" aria-hidden=\"true\">#</a>"
            "Section " +
            n +
            ": options</h2><p>Each option has a default that suits most "
            "programs; set <code class=\"rounded bg-gray-100 px-1\">timeout</code> to change how "
            "long a request may take, as the <a href=\"/docs/api#timeouts\">API reference</a> "
            "explains.</p><div class=\"relative rounded-lg bg-slate-900\"><div class=\"flex "
            "items-center justify-between px-4 py-2 text-xs text-slate-400\"><span>shell"
            "</span><button type=\"button\" class=\"copy-button\" aria-label=\"Copy code\">" +
            kIcon +
            "</button></div><pre class=\"overflow-x-auto p-4 text-sm\"><code "
            "class=\"language-shell\"><span class=\"token function\">export</span> "
            "<span class=\"token assign-left variable\">CLIENT_TIMEOUT</span><span class=\"token "
            "operator\">=</span><span class=\"token number\">30</span></code></pre></div>";
  }
  page +=
      "<div class=\"mt-12 flex justify-between border-t pt-6\"><a href=\"/docs/1-7/topic-1\">"
      "&larr; Installing</a><a href=\"/docs/3-21/topic-3\">Logging &rarr;</a></div></article>"
      "</main><aside class=\"hidden xl:block w-56\"><h5>On this page</h5><ul>";
  // Must run over the same eight numbers as the section loop, or links here would lead to missing
  // ids. The aside has the class "hidden", and the inline rules define nothing for "xl:block", so
  // with those rules alone the list is not displayed.
  for (int section = 0; section < 8; ++section) {
    page += "<li><a href=\"#section-" + std::to_string(section) + "\">Section " +
            std::to_string(section) + "</a></li>";
  }
  page += "</ul></aside></div>";
  // The state holds four products that this page does not show anywhere, so that part of the HTML
  // has no counterpart in the visible content.
  return page + siteFoot() + hydrationScript(4) + "</body></html>";
}

// A news story: mostly prose, inside the same site frame, with share buttons, related stories
// and a comment form.
std::string newsPage() {
  // The page and the JSON copy of its text are built side by side: one loop adds each paragraph to
  // `page` as HTML and to `story` as JSON, and the finished array goes to hydrationScript at the
  // end.
  std::string page = siteHead("Why oak is back in the living room | Homeware Journal");
  page +=
      "<main id=\"main\" class=\"mx-auto max-w-3xl px-4 py-2\"><article class=\"prose "
      "prose-lg\"><header class=\"mb-8\"><p class=\"text-sm font-semibold uppercase "
      "text-indigo-600\">Interiors</p><h1 class=\"text-4xl font-bold tracking-tight\">Why oak is "
      "back in the living room</h1><div class=\"mt-4 flex items-center gap-4 text-sm "
      "text-gray-500\"><img src=\"/authors/ada.jpg\" alt=\"\" class=\"h-10 w-10 rounded-full\">"
      "<span>By <a href=\"/authors/ada\" rel=\"author\">Ada Lind</a></span><time "
      "datetime=\"2026-03-02\">2 March 2026</time><span>6 min read</span></div><div "
      "class=\"mt-4 flex gap-2\">";
  // Each share link is a long address with tracking parameters around an icon without text, so the
  // aria-label is what names it, for example "Share on Email".
  for (const char* network : {"Facebook", "X", "LinkedIn", "Email"}) {
    page += "<a href=\"https://share.example/?network=" + std::string(network) +
            "&amp;url=https%3A%2F%2Fshop.example%2Fjournal%2Foak-is-back&amp;utm_source=share"
            "&amp;utm_medium=button&amp;utm_campaign=journal\" class=\"rounded-full p-2 "
            "text-gray-400 hover:text-gray-600\" aria-label=\"Share on " +
            network + "\">" + kIcon + "</a>";
  }
  page +=
      "</div></header><figure><img src=\"https://cdn.shop.example/journal/oak-hero.jpg\" "
      "alt=\"A living room with an oak sideboard and linen sofa\" class=\"w-full "
      "rounded-lg\"><figcaption class=\"text-sm text-gray-500\">Oak sideboard, natural "
      "finish.</figcaption></figure>";
  std::string story = "[";  // the text again, as the hydration state carries it
  for (int paragraph = 0; paragraph < 14; ++paragraph) {
    // Puts a heading before paragraphs 4 and 9, numbered 4 / 5 + 1 = 1 and 9 / 5 + 1 = 2. The next
    // would come before paragraph 14, but the loop ends at 13.
    if (paragraph % 5 == 4) {
      page += "<h2 class=\"mt-10 text-2xl font-semibold\">What to look for, part " +
              std::to_string(paragraph / 5 + 1) + "</h2>";
    }
    // The same text goes into HTML and into a JSON string without escaping, so it must not contain
    // quotes, backslashes, line breaks, "<" or "&".
    const std::string text =
        "After a decade of painted surfaces and high-gloss finishes, solid oak is returning to "
        "living rooms across Europe. Makers say buyers want pieces that last and age well, and "
        "that show the grain of the wood rather than hide it. Paragraph " +
        std::to_string(paragraph) + " of the story goes on with the details a reader wants";
    page += "<p class=\"mt-6 leading-8 text-gray-700\">" + text +
            ", and links to <a href=\"/journal/caring-for-oak\" class=\"font-medium "
            "text-indigo-600 underline\">our guide to caring for oak</a> where it helps.</p>";
    // Mirrors the HTML paragraph as three children: the text up to the link, the link with its own
    // text, and the words after it. Every object but the first starts with a comma, which keeps
    // the array valid JSON.
    story += (paragraph > 0 ? ",{\"type\":\"paragraph\",\"children\":[{\"text\":\""
                            : "{\"type\":\"paragraph\",\"children\":[{\"text\":\"") +
             text +
             ", and links to \"},{\"type\":\"link\",\"href\":\"/journal/caring-for-oak\","
             "\"children\":[{\"text\":\"our guide to caring for oak\"}]},{\"text\":\" where it "
             "helps.\"}]}";
  }
  story += "]";
  page +=
      "</article><section aria-labelledby=\"related\" class=\"mt-16\"><h2 id=\"related\">Read "
      "next</h2><ul class=\"grid grid-cols-3 gap-4\">";
  // The images have an empty alt, so the title in the paragraph is the only name each link has.
  for (int next = 0; next < 6; ++next) {
    page += "<li class=\"group\"><a href=\"/journal/story-" + std::to_string(next) +
            "\" class=\"block\"><img src=\"https://cdn.shop.example/journal/" +
            std::to_string(next) +
            ".jpg?w=300\" alt=\"\" class=\"aspect-video rounded-lg "
            "object-cover\"><p class=\"mt-2 text-sm font-medium group-hover:underline\">Story " +
            std::to_string(next) + " from the journal</p></a></li>";
  }
  // These labels wrap their fields, so neither field needs an id, as with the checkbox in
  // loginPage.
  page +=
      "</ul></section><section class=\"mt-16\"><h2>Comments</h2><form action=\"/comments\" "
      "method=\"post\" class=\"mt-4 grid gap-4\"><label class=\"block text-sm "
      "font-medium\">Name<input name=\"name\" class=\"mt-1 block w-full rounded-md\"></label>"
      "<label class=\"block text-sm font-medium\">Comment<textarea name=\"body\" rows=\"4\" "
      "class=\"mt-1 block w-full rounded-md\"></textarea></label><button class=\"rounded-lg "
      "bg-indigo-600 px-4 py-2 text-white\">Post comment</button></form></section></main>";
  // `story` already has its closing bracket here, as hydrationScript adds none of its own. The
  // article text is thus in the page twice, once displayed and once inside a script.
  return page + siteFoot() + hydrationScript(2, story) + "</body></html>";
}

// Creates the file or replaces its contents, and reports one message whether opening, writing or
// closing fails. The directory must exist already, since fopen does not create it. After a failed
// write a partial file may remain.
Status writeFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return Fail("cannot write " + path);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first in the condition so that it runs even after a short write. Its result
  // counts as well: fwrite may only have filled the buffer, and a full disk can show up when the
  // buffer is flushed.
  if (std::fclose(file) != 0 || !written) return Fail("cannot write " + path);
  return {};
}

// Hand-written pages that are nearly all content, then pages shaped like framework-built sites,
// then the 5 MB page, each with the path it is served at.
std::vector<std::pair<std::string, std::string>> outlinePages() {
  // The paths start with a slash because they are used both as request targets and as suffixes to
  // a directory name. This order is the order of the index and of the printed table.
  return {{"/login.html", loginPage()},     {"/table.html", tablePage()},
          {"/article.html", articlePage()}, {"/shop.html", shopPage()},
          {"/docs.html", docsPage()},       {"/news.html", newsPage()},
          {"/big.html", bigPage()}};
}

}  // namespace

// Stops at the first file that cannot be written and returns its error, leaving the earlier ones
// in place. The index is written last, so a newly written pages.txt means that all pages were
// saved before it.
Status WriteSnapshotPages(const std::string& dir) {
  std::string index;
  for (const auto& [path, page] : outlinePages()) {
    if (auto written = writeFile(dir + path, page); !written) return written;
    // Drops the leading slash: "/login.html" is listed as "login.html", one name to a line.
    index += path.substr(1) + "\n";
  }
  return writeFile(dir + "/pages.txt", index);
}

// Serves the pages from memory, drives a browser through them and prints one table row per page. A
// missing browser counts as a skip and returns success, while a server, load, snapshot or write
// error ends the run, after whatever rows were already printed.
Status MeasureSnapshotSizes() {
  // Both programs must be executable. The first one that is not is named in the message, and the
  // other is then not looked at.
  for (const char* binary : {daemon::kDefaultBrowser, daemon::kDefaultChromedriver}) {
    if (::access(binary, X_OK) != 0) {
      std::printf("\n== f. page outline sizes: skipped (no %s)\n", binary);
      return {};
    }
  }
  // The pages are kept twice: the vector holds the order for the table, and the map finds a page
  // by its path for the server, as a map sorts by key.
  const std::vector<std::pair<std::string, std::string>> ordered = outlinePages();
  const std::map<std::string, std::string> pages(ordered.begin(), ordered.end());
  // Port "0" lets the system choose a free port, which is read back with Port() when the addresses
  // are built. The handler holds a reference to `pages`, so the map has to outlive the server;
  // being declared first, it is destroyed after it.
  auto server = HttpServer::Listen("127.0.0.1", "0", [&pages](const HttpRequest& request) {
    // The target must equal a path exactly, so a query string would miss. The style sheets,
    // scripts and local images that the pages mention get an empty 404.
    auto page = pages.find(request.target);
    HttpResponse response;
    response.headers.push_back({"Content-Type", "text/html"});
    if (page == pages.end()) {
      response.status = 404;
    } else {
      response.body = page->second;
    }
    return response;
  });
  if (!server) return Fail(server.error());
  (*server)->Start();
  daemon::Browser browser{daemon::DaemonOptions{}};
  if (auto started = browser.Start(); !started) return Fail(started.error());

  std::printf("\n== f. page outline sizes (snapshot, first page at the default size)\n");
  std::printf("%-14s %12s %12s %8s\n", "page", "HTML bytes", "outline", "ratio");
  for (const auto& [path, page] : ordered) {
    const std::string url = "http://127.0.0.1:" + std::to_string((*server)->Port()) + path;
    auto loaded = browser.Execute("load-url", {{"url", url}, {"timeout", "60"}});
    if (!loaded.success) return Fail("load " + url + ": " + loaded.error);
    auto outline = browser.Execute("snapshot", {{"extended", "true"}});
    // The type is checked before get_ref below, which needs the data to be a string.
    if (!outline.success || !outline.data.is_string()) {
      return Fail("snapshot of " + url + ": " + outline.error);
    }
    const std::string& text = outline.data.get_ref<const std::string&>();
    // To read what the model reads: SOLVANE_OUTLINE_DIR=/tmp/outlines writes each outline there.
    if (const char* dir = std::getenv("SOLVANE_OUTLINE_DIR"); dir != nullptr && *dir != '\0') {
      if (auto written = writeFile(dir + path + ".txt", text); !written) return written;
    }
    const std::size_t html = page.size();
    // Both sizes are in bytes. An outline of 2,000 bytes for 40,000 bytes of HTML prints as 5.0%,
    // so a lower ratio means a shorter outline; the doubled %% prints a single percent sign.
    std::printf("%-14s %12zu %12zu %7.1f%%\n", path.c_str(), html, text.size(),
                100.0 * static_cast<double>(text.size()) / static_cast<double>(html));
    // The marker shows that the outline was cut into pages and this is only the first, so its
    // ratio does not cover the whole document. The last line is what follows the final newline;
    // without a newline, npos + 1 wraps to 0 and the whole text is printed.
    if (text.find("[the outline goes on") != std::string::npos) {
      std::printf("%-14s last line: %s\n", "", text.substr(text.rfind('\n') + 1).c_str());
    }
  }
  // The browser is shut down first, so the server still answers while it closes.
  browser.Shutdown();
  (*server)->Stop();
  return {};
}

}  // namespace solvane::bench
