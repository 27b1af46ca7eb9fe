#include "bench/snapshot_sizes.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "daemon/browser.h"
#include "daemon/options.h"
#include "net/http_server.h"

namespace solvane::bench {
namespace {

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
  page +=
      "</article><footer class=\"muted\"><p>Footer</p></footer>"
      "<div style=\"display:none\" class=\"cookie-banner\"><p>Cookies?</p>"
      "<button>Accept</button></div></div></body></html>";
  return page;
}

std::string bigPage() {
  std::string page = "<!doctype html><html><body>";
  for (int i = 0; page.size() < 5'000'000; ++i) {
    page += "<div class=\"row\"><span>Item number " + std::to_string(i) +
            " of the catalogue</span> <a href=\"/item?id=" + std::to_string(i) +
            "\">details</a></div>\n";
  }
  return page + "</body></html>";
}

}  // namespace

Status MeasureSnapshotSizes() {
  for (const char* binary : {daemon::kDefaultBrowser, daemon::kDefaultChromedriver}) {
    if (::access(binary, X_OK) != 0) {
      std::printf("\n== f. page outline sizes: skipped (no %s)\n", binary);
      return {};
    }
  }
  const std::map<std::string, std::string> pages = {{"/login.html", loginPage()},
                                                    {"/table.html", tablePage()},
                                                    {"/article.html", articlePage()},
                                                    {"/big.html", bigPage()}};
  auto server = HttpServer::Listen("127.0.0.1", "0", [&pages](const HttpRequest& request) {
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
  for (const auto& path : {"/login.html", "/table.html", "/article.html", "/big.html"}) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string((*server)->Port()) + std::string(path);
    auto loaded = browser.Execute("load-url", {{"url", url}, {"timeout", "60"}});
    if (!loaded.success) return Fail("load " + url + ": " + loaded.error);
    auto outline = browser.Execute("snapshot", {{"extended", "true"}});
    if (!outline.success || !outline.data.is_string()) {
      return Fail("snapshot of " + url + ": " + outline.error);
    }
    const std::string& text = outline.data.get_ref<const std::string&>();
    const std::size_t html = pages.at(path).size();
    std::printf("%-14s %12zu %12zu %7.1f%%\n", path, html, text.size(),
                100.0 * static_cast<double>(text.size()) / static_cast<double>(html));
    if (text.find("[the outline goes on") != std::string::npos) {
      std::printf("%-14s last line: %s\n", "", text.substr(text.rfind('\n') + 1).c_str());
    }
  }
  browser.Shutdown();
  (*server)->Stop();
  return {};
}

}  // namespace solvane::bench
