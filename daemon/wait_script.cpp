/*
 * Holds the wait as JavaScript in a raw string, so backslashes such as the one in \s reach the
 * browser as written. Inside, check() gives null while the condition fails and a string once it
 * holds. poll() calls it at once, and later on mutations and on a timer; the deadline makes one
 * last check. They all end in finish(), which resolves once and removes the observer and both
 * timers. A bad selector or kind, and a text wait in a document that reaches frames of another
 * origin, resolve earlier without starting any watch.
 */
#include "daemon/wait_script.h"

namespace solvane::daemon {

// An empty string from check() means success, as for "text-gone", so results are compared with
// null and never tested for truth. Both sides of a text match have blanks collapsed and case
// lowered: "Order   Shipped" matches "order shipped". A match that spans two lines is found in the
// whole text but in no single line, so lineWith falls back to the start of the text, cut at 300
// units. Frames are followed 8 levels deep at most. The observer covers the top document only;
// changes inside same-origin frames are noticed by the 100 ms timer.
const char* const kWaitScript = R"JS((kind, target, timeoutMs) => new Promise(resolve => {
  const norm = s => s.replace(/\s+/g, ' ').trim();
  const excerpt = s => { s = norm(s); return s.length > 300 ? s.slice(0, 300) + '\u2026' : s; };
  // A frame's document, or null for another origin's frame, which only the daemon can enter.
  const inside = f => { try { return f.contentDocument; } catch (e) { return null; } };
  const framesOf = d => Array.from(d.querySelectorAll('iframe, frame'));
  const textOf = (d, depth) => {
    const root = d.body || d.documentElement;
    let text = root ? root.innerText : '';
    for (const f of depth < 8 ? framesOf(d) : []) {
      const inner = inside(f);
      if (inner) text += '\n' + textOf(inner, depth + 1);
    }
    return text || '';
  };
  const pageText = () => textOf(document, 0);
  const reachesOthers = (d, depth) => depth < 8 && framesOf(d).some(f => {
    const inner = inside(f);
    return !inner || reachesOthers(inner, depth + 1);
  });
  const shown = el => !!el && el.isConnected && (el.checkVisibility
      ? el.checkVisibility({visibilityProperty: true, checkVisibilityCSS: true})
      : el.getClientRects().length > 0);
  const lineWith = text => {
    for (const line of text.split('\n')) {
      if (norm(line).toLowerCase().includes(wanted)) return excerpt(line);
    }
    return excerpt(text);
  };
  // An element given itself (an outline handle's) rather than by a selector.
  const given = typeof target !== 'string';
  const find = () => given ? target : document.querySelector(target);
  const wanted = given ? '' : norm(String(target)).toLowerCase();
  if ((kind === 'selector' || kind === 'selector-gone') && !given) {
    try { document.querySelector(target); } catch (e) {
      resolve({error: 'invalid selector ' + JSON.stringify(target)});
      return;
    }
  } else if (!['text', 'text-gone', 'selector', 'selector-gone'].includes(kind)) {
    resolve({error: 'unknown kind of wait ' + JSON.stringify(kind)});
    return;
  }
  // The condition's answer: null while it does not hold, else what to report.
  const check = () => {
    if (kind === 'text' || kind === 'text-gone') {
      const text = pageText();
      const has = norm(text).toLowerCase().includes(wanted);
      if (kind === 'text') return has ? lineWith(text) : null;
      return has ? null : '';
    }
    const el = find();
    const visible = shown(el);
    if (kind === 'selector') return visible ? excerpt(el.innerText || el.value || '') : null;
    return visible ? null : '';
  };
  if (kind === 'text' || kind === 'text-gone') {
    // Frames of other origins: the answer for this document now, and the frames for the daemon.
    const frames = [], through = [];
    for (const f of framesOf(document)) {
      const inner = inside(f);
      if (!inner) frames.push(f);
      else if (reachesOthers(inner, 1)) through.push(f);
    }
    if (frames.length > 0 || through.length > 0) {
      const seen = check();
      resolve({found: seen !== null, shows: seen !== null ? seen : excerpt(pageText()),
               frames, through});
      return;
    }
  }
  let done = false, queued = false, timer = 0, deadline = 0, observer = null;
  const finish = result => {
    if (done) return;
    done = true;
    if (observer) observer.disconnect();
    clearInterval(timer);
    clearTimeout(deadline);
    resolve(result);
  };
  const poll = () => {
    queued = false;
    if (done) return;
    const seen = check();
    if (seen !== null) finish({found: true, shows: seen});
  };
  poll();
  if (done) return;
  // Mutations come in bursts: one check per animation frame, and a slow poll for changes that
  // no mutation shows (style sheets, layout) or frames that a background tab never gets.
  observer = new MutationObserver(() => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(poll);
  });
  observer.observe(document, {subtree: true, childList: true, attributes: true,
                              characterData: true});
  timer = setInterval(poll, 100);
  deadline = setTimeout(() => {
    const seen = check();
    finish(seen !== null ? {found: true, shows: seen} : {found: false, shows: excerpt(pageText())});
  }, Math.max(0, timeoutMs));
}))JS";

}  // namespace solvane::daemon
