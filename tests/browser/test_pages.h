// The pages that the browser tests load: a form with every kind of field, an iframe with a form
// of its own, and a page taller than the window.
#pragma once

namespace solvane::testing {

// Tests depend on details of this markup: a script counts exactly four input elements, the status
// paragraph is compared as literal HTML, and the Change button sits outside the form so that
// submitting through it must fail. The multipart encoding makes the browser send the uploaded
// file's content, not just its name.
inline constexpr const char* kFormPage = R"(<!doctype html>
<html><head><title>Form page</title></head><body>
<h1 id="heading">Sign up</h1>
<p id="status">waiting</p>
<form id="signup" action="/echo" method="post" enctype="multipart/form-data">
  <input id="name" name="name" type="text" value="old">
  <input id="email" name="email" type="email">
  <textarea id="bio" name="bio"></textarea>
  <select id="color" name="color">
    <option value="r">Red</option><option value="g">Green</option><option value="b">Blue</option>
  </select>
  <input id="agree" name="agree" type="checkbox" value="yes">
  <input id="upload" name="upload" type="file">
  <button id="send" type="submit">Send</button>
</form>
<button id="change" type="button"
  onclick="document.getElementById('status').textContent = 'changed'; document.title = 'Changed'">
  Change</button>
<a id="popup" href="/form.html" target="_blank">Open another</a>
</body></html>)";

// Its title and marker id differ from the inner page's, so a test can tell from either one which
// document a command ran in.
inline constexpr const char* kFramePage = R"(<!doctype html>
<html><head><title>Outer page</title></head><body>
<p id="outer-marker">outside</p>
<iframe id="inner" src="/inner.html" width="600" height="300"></iframe>
</body></html>)";

// With no enctype the form is sent URL-encoded, and the button has no name, so typing "typed
// inside" posts exactly inner=typed+inside.
inline constexpr const char* kInnerPage = R"(<!doctype html>
<html><head><title>Inner page</title></head><body>
<p id="inner-marker">inside</p>
<form id="inner-form" action="/echo" method="post">
  <input id="inner-text" name="inner" type="text">
  <button id="inner-send" type="submit">Send</button>
</form>
</body></html>)";

// Zero margins keep the scroll height at exactly 3000, which the full-page screenshot must match;
// default body margins would add to it.
inline constexpr const char* kLongPage = R"(<!doctype html>
<html><head><title>Long page</title>
<style>html, body { margin: 0; padding: 0; } #tall { height: 3000px; background: linear-gradient(red, blue); }</style>
</head><body><div id="tall"></div></body></html>)";

}  // namespace solvane::testing
