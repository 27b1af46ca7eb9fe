// Pages for the page-outline, wait, dialog, key, hover and history tests: a login form, a page
// with hidden parts and a table, one whose text arrives late, one that opens dialogs, one that
// asks before it is left and a menu shown on hover. `Outer` pages take the URL of a frame page
// from another origin.
#pragma once

#include <string>

namespace solvane::testing {

inline constexpr const char* kLoginPage = R"(<!doctype html>
<html><head><title>Log in</title></head><body>
<h1>Welcome back</h1>
<form id="login" action="/echo" method="post">
  <label for="user">User name</label> <input id="user" name="user" type="text">
  <label>Password <input id="pass" name="pass" type="password"></label>
  <button type="submit">Log in</button>
</form>
<p>No account? <a href="/signup.html">Sign up</a></p>
</body></html>)";

inline constexpr const char* kMixedPage = R"(<!doctype html>
<html><head><title>Mixed</title><style>.gone { display: none } .ghost { visibility: hidden }</style>
</head><body>
<h2>Prices</h2>
<p class="gone">hidden by class</p>
<p hidden>hidden by attribute</p>
<p class="ghost">hidden by visibility</p>
<input type="hidden" name="token" value="secret-token">
<table id="prices">
  <caption>Regions</caption>
  <tr><th>Region</th><th>Total</th></tr>
  <tr><td>North</td><td>12</td></tr>
  <tr><td>South &amp; West</td><td><a href="/detail.html?r=sw">34</a></td></tr>
</table>
<ul><li>first item</li><li>second item</li></ul>
<img src="/none.png" alt="Company logo">
<select id="size"><option>Small</option><option selected>Large</option></select>
<input id="agree" type="checkbox" checked aria-label="Agree">
</body></html>)";

inline constexpr const char* kLatePage = R"(<!doctype html>
<html><head><title>Late</title></head><body>
<p id="state">Loading...</p>
<script>
setTimeout(() => {
  document.getElementById('state').textContent = 'Ready to go';
  const b = document.createElement('button');
  b.id = 'late';
  b.textContent = 'Late button';
  document.body.appendChild(b);
}, 600);
</script>
</body></html>)";

// A page whose iframe comes from `frameUrl` (another origin in the tests).
inline std::string OuterPage(const std::string& frameUrl) {
  return "<!doctype html><html><head><title>Outer</title></head><body><p>outside text</p>"
         "<iframe id=\"other\" title=\"Payment\" src=\"" +
         frameUrl + "\" width=\"600\" height=\"300\"></iframe></body></html>";
}

// A frame page (of another origin than its parent in the tests) whose text changes late, with
// a frame of its own from `deepUrl`.
inline std::string LateFramePage(const std::string& deepUrl) {
  return "<!doctype html><html><body><p id=\"state\">Loading card</p><button>Send</button>"
         "<iframe src=\"" +
         deepUrl +
         "\"></iframe><script>setTimeout(() => { state.textContent = 'Card accepted'; }, 600);"
         "</script></body></html>";
}

inline constexpr const char* kDeepFramePage = R"(<!doctype html>
<html><body><p>deep inside</p>
<script>setTimeout(() => { document.body.innerHTML = '<p>all done</p>'; }, 600);</script>
</body></html>)";

}  // namespace solvane::testing

namespace solvane::testing {

inline constexpr const char* kDialogPage = R"HTML(<!doctype html>
<html><head><title>Dialogs</title></head><body>
<button id="alert" onclick="alert('Saved!'); document.getElementById('out').textContent = 'after alert'">Alert</button>
<button id="confirm" onclick="document.getElementById('out').textContent = 'confirm ' + confirm('Delete it?')">Confirm</button>
<button id="prompt" onclick="document.getElementById('out').textContent = 'prompt ' + prompt('Your name?', 'Bob')">Prompt</button>
<p id="out">nothing yet</p>
</body></html>)HTML";

// Asks "leave site?" whenever it is left after a user's input.
inline constexpr const char* kLeavePage = R"(<!doctype html>
<html><head><title>Leave</title><script>
addEventListener('beforeunload', event => { event.preventDefault(); event.returnValue = ''; });
</script></head><body><input id="draft" type="text" value="unsaved"></body></html>)";

inline constexpr const char* kMenuPage = R"(<!doctype html>
<html><head><title>Menu</title><style>
#menu ul { display: none } #menu:hover ul { display: block }
</style></head><body>
<div id="menu"><button id="account">Account</button>
<ul><li><a href="/settings.html">Settings</a></li><li><a href="/logout.html">Log out</a></li></ul></div>
<input id="field" type="text" value="some text">
</body></html>)";

}  // namespace solvane::testing
