/*
 * Builds the text outline of a rendered page inside the browser, and wraps a script with its
 * arguments into a function body that can be run there. Tasks are popped last first, so a block
 * queues its closing step before its children and that step runs after them. Walked nodes and
 * closing steps share the current line, its lead and the indent, while a count of open table cells
 * turns line breaks into spaces. Handles go out as marked indexes into the returned element map,
 * and frames as placeholder lines, so text and map must stay together. A bad selector returns an
 * error field instead.
 */
#include "daemon/snapshot_script.h"

namespace solvane::daemon {

// One walk over the rendered tree (open shadow roots included) that writes inline content into
// the current line and breaks lines at blocks. Elements a command can act on become tokens
// "[role handle "name" state]" (a link "[handle "name" -> target]"); a table row is "| a | b".
// Nothing hidden is read: a subtree whose root does not render is skipped whole. The walk keeps
// its place in a list of tasks rather than on the call stack, so that a deeply nested page costs
// memory rather than overflowing the stack, and it stops as soon as the limit is passed, so a
// huge page costs only what is read of it.
const char* const kSnapshotScript = R"JS((root, limit) => {
  const SKIP = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'HEAD', 'META', 'LINK',
                        'TITLE', 'OPTION', 'DATALIST', 'PARAM', 'SOURCE', 'TRACK', 'AREA']);
  const BLOCK = new Set(['ADDRESS', 'ARTICLE', 'ASIDE', 'BLOCKQUOTE', 'BODY', 'CAPTION', 'DD',
                         'DETAILS', 'DIALOG', 'DIV', 'DL', 'DT', 'FIELDSET', 'FIGCAPTION',
                         'FIGURE', 'FOOTER', 'FORM', 'HEADER', 'HTML', 'LEGEND', 'MAIN', 'MENU',
                         'NAV', 'OL', 'P', 'PRE', 'SECTION', 'UL', 'TR', 'CENTER']);
  const ROLES = new Set(['button', 'link', 'checkbox', 'radio', 'switch', 'tab', 'menuitem',
                         'menuitemcheckbox', 'menuitemradio', 'option', 'textbox', 'combobox',
                         'searchbox', 'slider', 'spinbutton', 'treeitem']);
  const out = [];
  // The elements that handles stand for; the text names them by their index here. An object
  // without a prototype, written by index: no method or setter that the page puts on
  // Array.prototype or Object.prototype can change which element an index holds.
  const elements = {__proto__: null};
  let count = 0;
  // The work still to do, last first: nodes to walk and steps to take after a node's children.
  const tasks = [];
  let size = 0, full = false, more = false;
  let line = '', indent = '', lead = '', inline = 0;

  const clean = s => s.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, '')
                      .replace(/\s+/g, ' ');
  // Brackets start the outline's own tokens and notes; the page's are escaped.
  const escape = s => s.replace(/[\[\]]/g, '\\$&');
  const quote = s => {
    s = clean(s).trim();
    return escape(JSON.stringify(s.length > 100 ? s.slice(0, 100) + '\u2026' : s));
  };
  // The daemon writes a handle of two characters at least where a mark stands, and a frame's
  // contents where its placeholder stands: counting a mark as one character and a placeholder
  // as none keeps the size at most what the daemon's text holds.
  const counted = text => {
    if (text.indexOf('\u0001') >= 0) return 0;
    let n = text.length + 1;
    for (const mark of text.match(/\u0002[ef]\d+/g) || []) n -= mark.length - 1;
    return n;
  };
  const push = text => {
    if (full) { more = true; return; }
    out.push(text);
    size += counted(text);
    if (size >= limit) full = true;
  };
  const add = text => {
    if (full) { more = true; return; }
    line += text;
  };
  const flush = () => {
    if (inline > 0) { line += ' '; return; }
    let text = line.replace(/ +/g, ' ').trim();
    line = '';
    // A line of the page's that would read as the state line of the programs that show this.
    if (/^state:/i.test(text)) text = '\\' + text;
    if (text) { push(lead + text); lead = indent; }
  };
  const styleOf = el => el.ownerDocument.defaultView.getComputedStyle(el);
  const shown = el => {
    if (el.hidden && !(el.tagName === 'DETAILS')) return false;
    // What assistive technology is told to skip (decorative icons, duplicate links) a model can
    // skip too; the page's own root is read whatever it says.
    if (el.getAttribute('aria-hidden') === 'true' && el.tagName !== 'BODY' &&
        el.tagName !== 'HTML') {
      return false;
    }
    if (el.checkVisibility) {
      if (el.checkVisibility({visibilityProperty: true, checkVisibilityCSS: true})) return true;
      return styleOf(el).display === 'contents';
    }
    const s = styleOf(el);
    return s.display !== 'none' && s.visibility !== 'hidden';
  };
  const handle = (el, kind) => {
    elements[count] = el;
    count++;
    return '\u0002' + kind + (count - 1);
  };
  const textOf = el => clean(el.innerText || el.textContent || '');
  // A label's own words, without the text of the controls inside it (a select's options).
  const labelText = label => {
    let text = '';
    const pending = Array.from(label.childNodes).reverse();
    while (pending.length > 0) {
      const node = pending.pop();
      if (node.nodeType === 3) {
        text += node.data;
      } else if (node.nodeType === 1 && !['SELECT', 'TEXTAREA', 'BUTTON', 'SCRIPT', 'STYLE']
                     .includes(node.tagName)) {
        for (let i = node.childNodes.length - 1; i >= 0; i--) pending.push(node.childNodes[i]);
      }
    }
    return text;
  };
  const nameOf = (el, fromContent) => {
    const aria = el.getAttribute('aria-label');
    if (aria && aria.trim()) return aria;
    const by = el.getAttribute('aria-labelledby');
    if (by) {
      const text = by.split(/\s+/).map(id => {
        const e = el.ownerDocument.getElementById(id);
        return e ? e.textContent : '';
      }).join(' ');
      if (text.trim()) return text;
    }
    if (el.labels && el.labels.length) {
      const text = Array.from(el.labels, labelText).join(' ');
      if (text.trim()) return text;
    }
    if (fromContent) {
      const text = textOf(el);
      if (text.trim()) return text;
      const img = el.querySelector('img[alt]');
      if (img && img.alt.trim()) return img.alt;
    }
    const pressable = el.tagName === 'INPUT' && ['submit', 'button', 'reset'].includes(el.type);
    return el.getAttribute('placeholder') || el.getAttribute('title') ||
           el.getAttribute('alt') || (pressable && el.value) || el.getAttribute('name') || '';
  };
  // Where a link leads, as short as it reads unambiguously: '#part' within the same page,
  // '?query' on the same path, a path on the page's own origin, anything else whole; '' when it
  // leads nowhere (a bare '#', a script, no URL). Tracking parameters say nothing about the
  // destination and are left out; a target longer than MAX_TARGET characters keeps its path and
  // loses its query ('?…'), and one still longer is cut there. Always the resolved URL, whatever
  // the attribute says, with what could end the token or the line percent-encoded.
  const MAX_TARGET = 80;
  const TRACKING = /^(utm_\w+|fbclid|gclid|msclkid|mc_cid|mc_eid)$/i;
  const withoutTracking = href => {
    const query = href.indexOf('?');
    if (query < 0) return href;
    const hash = href.indexOf('#', query);
    const end = hash < 0 ? href.length : hash;
    const pairs = href.slice(query + 1, end).split('&');
    const kept = pairs.filter(pair => !TRACKING.test(pair.split('=')[0]));
    if (kept.length === pairs.length) return href;
    return href.slice(0, query) + (kept.length ? '?' + kept.join('&') : '') + href.slice(end);
  };
  const urlSafe = s => s.replace(/[\s"\[\]\\<>`\u0000-\u001f\u007f]/g,
                                 c => encodeURIComponent(c));
  const shorten = (absolute, doc) => {
    const href = urlSafe(withoutTracking(absolute));
    const location = doc.location;
    const here = location.href.split('#')[0];
    const path = here.split('?')[0];
    let short = href;
    if (href.startsWith(here + '#')) {
      short = href.slice(here.length);
    } else if (href.startsWith(path + '?')) {
      short = href.slice(path.length);
    } else if (location.origin && location.origin !== 'null' &&
               href.startsWith(location.origin + '/')) {
      short = href.slice(location.origin.length);
    }
    if (short.length <= MAX_TARGET) return short;
    const cut = short.search(/[?#]/);
    if (cut >= 0 && cut < MAX_TARGET) return short.slice(0, cut + 1) + '\u2026';
    return short.slice(0, MAX_TARGET) + '\u2026';
  };
  const target = el => {
    const given = el.getAttribute('href');
    if (given === null || given === '#' || /^\s*javascript:/i.test(given)) return '';
    let absolute = '';
    try { absolute = new URL(given, el.ownerDocument.baseURI).href; } catch (e) { return ''; }
    return shorten(absolute, el.ownerDocument);
  };
  // What a command can do with the element, or '' when it is not actionable; 'skip' for a
  // field that never shows.
  const roleOf = el => {
    const role = (el.getAttribute('role') || '').trim().split(/\s+/)[0];
    if (ROLES.has(role)) return role;
    switch (el.tagName) {
      case 'A': return el.hasAttribute('href') ? 'link' : '';
      case 'BUTTON': case 'SUMMARY': return 'button';
      case 'SELECT': return el.multiple ? 'listbox' : 'select';
      case 'TEXTAREA': return 'textbox';
      case 'INPUT': {
        const type = (el.type || 'text').toLowerCase();
        if (type === 'hidden') return 'skip';
        if (['submit', 'button', 'reset', 'image'].includes(type)) return 'button';
        if (type === 'checkbox' || type === 'radio' || type === 'file') return type;
        return 'textbox';
      }
    }
    if (el.isContentEditable && !(el.parentElement && el.parentElement.isContentEditable)) {
      return 'textbox';
    }
    if (el.hasAttribute('onclick') && el.tagName !== 'BODY' && el.tagName !== 'HTML') {
      return 'clickable';
    }
    return '';
  };
  // The links already written with their targets, by name and target: a link that repeats one
  // (the same words to the same place) is written without its target.
  const linksShown = new Set();
  const token = (el, role) => {
    const tag = el.tagName;
    const type = tag === 'INPUT' || tag === 'TEXTAREA' ? (el.type || 'text').toLowerCase() : '';
    const content = ['link', 'button', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio',
                     'option', 'treeitem', 'clickable'].includes(role);
    // Text read from the layout breaks lines before punctuation that follows a hidden span.
    const name = clean(nameOf(el, content)).replace(/ ([,.;:!?])(?= |$)/g, '$1').trim();
    let to = '';
    if (role === 'link') {
      // A target that only repeats the link's words says nothing more.
      to = target(el);
      if (to === name) to = '';
      const key = name + '\n' + to;
      if (to && linksShown.has(key)) to = '';
      linksShown.add(key);
    }
    // The arrow marks a link; a field of a special kind (password, email) is named by its kind.
    let t = '[';
    if (!to) t += (role === 'textbox' && tag === 'INPUT' && type !== 'text' ? type : role) + ' ';
    t += handle(el, 'e');
    if (name) t += ' ' + quote(name);
    if (to) t += ' -> ' + to;
    if (tag === 'INPUT' || tag === 'TEXTAREA') {
      if (type === 'checkbox' || type === 'radio') {
        if (el.checked) t += ' checked';
      } else if (type === 'file') {
        if (el.files && el.files.length) t += ' = ' + quote(Array.from(el.files, f => f.name).join(', '));
      } else if (role === 'textbox' && el.value) {
        t += ' = ' + (type === 'password' ? '"***"' : quote(el.value));
      }
    } else if (tag === 'SELECT') {
      const chosen = Array.from(el.selectedOptions, o => o.text.trim());
      if (chosen.length) t += ' = ' + quote(chosen.join(', '));
      const names = Array.from(el.options, o => escape(clean(o.text).trim())).filter(Boolean);
      const shownNames = names.slice(0, 20).map(n => n.length > 40 ? n.slice(0, 40) + '\u2026' : n);
      if (names.length > 20) shownNames.push('\u2026 ' + (names.length - 20) + ' more');
      t += ' options: ' + shownNames.join(' | ');
    } else if (role === 'textbox' && el.isContentEditable) {
      const value = textOf(el).trim();
      if (value) t += ' = ' + quote(value);
    }
    const checked = el.getAttribute('aria-checked') || el.getAttribute('aria-selected');
    if (checked === 'true' && !t.endsWith(' checked')) t += ' checked';
    if (el.getAttribute('aria-expanded') === 'true') t += ' expanded';
    if (el.disabled || el.getAttribute('aria-disabled') === 'true') t += ' disabled';
    return t + ']';
  };
  const childrenOf = el => {
    if (el.shadowRoot) return el.shadowRoot.childNodes;
    if (el.tagName === 'SLOT') {
      const assigned = el.assignedNodes({flatten: true});
      if (assigned.length) return assigned;
    }
    return el.childNodes;
  };
  const space = () => { if (!full) line += ' '; };
  // The children of a flex or grid container are boxes of their own whatever their tags, so
  // their words must not run together.
  const separates = el => el.childElementCount > 1 && /flex|grid/.test(styleOf(el).display);
  // Queues the children, first child to be taken first.
  const walkChildren = el => {
    const apart = el.nodeType === 1 && separates(el);
    const children = childrenOf(el);
    for (let i = children.length - 1; i >= 0; i--) {
      if (apart) tasks.push(space);
      tasks.push(children[i]);
    }
  };
  // A block starts its own line, and the line after it starts afresh once its children are done.
  const block = (el, start, body) => {
    flush();
    const savedIndent = indent;
    lead = indent + start;
    tasks.push(() => {
      flush();
      indent = savedIndent;
      lead = indent;
    });
    body();
  };
  // A frame's contents are the daemon's to read, inside the frame.
  const frame = el => {
    flush();
    const name = el.getAttribute('title') || el.getAttribute('name') || '';
    let head = '[iframe ' + handle(el, 'f') + (name.trim() ? ' ' + quote(name) : '');
    if (el.getAttribute('src')) head += ' -> ' + shorten(el.src, el.ownerDocument);
    push(lead + head + ']');
    let doc = null;
    try { doc = el.contentDocument; } catch (e) { doc = null; }
    push(indent + '  \u0001' + (doc ? 's' : 'x') + (count - 1));
    lead = indent;
  };
  const table = el => {
    if (inline > 0) { walkChildren(el); return; }
    flush();
    if (el.caption && shown(el.caption)) push(indent + 'table ' + quote(textOf(el.caption)));
    tasks.push(() => { lead = indent; });
    const rows = Array.from(el.rows).filter(shown);
    for (let r = rows.length - 1; r >= 0; r--) {
      const cells = [];
      tasks.push(() => { if (cells.some(Boolean)) push(indent + '| ' + cells.join(' | ')); });
      const shownCells = Array.from(rows[r].cells).filter(shown);
      for (let c = shownCells.length - 1; c >= 0; c--) {
        let saved = '';
        tasks.push(() => {
          inline--;
          cells.push(line.replace(/\s+/g, ' ').trim());
          line = saved;
        });
        walkChildren(shownCells[c]);
        tasks.push(() => {
          saved = line;
          line = '';
          inline++;
        });
      }
    }
  };
  // An ordered list item's number: its own value, or the count from the list's start (an LI's
  // value property is 0 where no attribute sets it). Each list is numbered once.
  const numbers = new WeakMap();
  const ordinal = (item, list) => {
    if (!numbers.has(list)) {
      const items = Array.from(list.children).filter(li => li.tagName === 'LI');
      const start = list.hasAttribute('start') ? list.start : list.reversed ? items.length : 1;
      const step = list.reversed ? -1 : 1;
      const numbered = new Map();
      let n = start - step;
      for (const li of items) {
        n = li.hasAttribute('value') ? li.value : n + step;
        numbered.set(li, n);
      }
      numbers.set(list, numbered);
    }
    return numbers.get(list).get(item);
  };
  const walk = node => {
    if (node.nodeType === 3) {
      add(escape(clean(node.data)));
      return;
    }
    if (node.nodeType !== 1) return;
    const el = node;
    const tag = el.tagName;
    if (SKIP.has(tag)) return;
    if (!shown(el)) return;
    if (tag === 'BR') { flush(); return; }
    if (tag === 'HR') { flush(); push(indent + '---'); return; }
    if (tag === 'IFRAME' || tag === 'FRAME') { frame(el); return; }
    if (tag === 'TABLE') { table(el); return; }
    if (tag === 'IMG' || tag === 'svg' || el.getAttribute('role') === 'img') {
      const alt = el.getAttribute('aria-label') || el.getAttribute('alt') ||
                  (tag === 'svg' && el.querySelector('title') ?
                   el.querySelector('title').textContent : '');
      if (alt && alt.trim()) add(' [img ' + quote(alt) + '] ');
      return;
    }
    const role = roleOf(el);
    if (role === 'skip') return;
    if (role === 'clickable') {
      add(' ' + token(el, role) + ' ');
      walkChildren(el);
      return;
    }
    if (role) {
      add(' ' + token(el, role) + ' ');
      return;
    }
    if (tag === 'LABEL' && el.control && shown(el.control)) {
      // The control carries the label's words as its name.
      const children = childrenOf(el);
      for (let i = children.length - 1; i >= 0; i--) {
        if (children[i].nodeType === 1) tasks.push(children[i]);
      }
      return;
    }
    const level = /^H[1-6]$/.test(tag) ? Number(tag[1]) :
        el.getAttribute('role') === 'heading' ? Number(el.getAttribute('aria-level') || 2) : 0;
    if (level > 0 && inline === 0) {
      block(el, '#'.repeat(Math.min(level, 6)) + ' ', () => walkChildren(el));
      return;
    }
    if (tag === 'LI' && inline === 0) {
      const parent = el.parentElement;
      const mark = parent && parent.tagName === 'OL' ? ordinal(el, parent) + '. ' : '- ';
      block(el, mark, () => { indent += '  '; walkChildren(el); });
      return;
    }
    if (BLOCK.has(tag)) {
      block(el, '', () => walkChildren(el));
      return;
    }
    walkChildren(el);
  };

  let start = document.documentElement;
  if (typeof root === 'string') {
    try {
      start = document.querySelector(root);
    } catch (e) {
      return {error: 'invalid selector ' + JSON.stringify(root)};
    }
    if (!start) return {error: 'no element matches ' + JSON.stringify(root)};
  } else if (root) {
    start = root;
  }
  if (start) tasks.push(start === document.documentElement && document.body ? document.body : start);
  while (tasks.length > 0 && !more) {
    const task = tasks.pop();
    if (typeof task === 'function') task(); else walk(task);
  }
  flush();
  return {text: out.join('\n'), more: more, elements: elements,
          document: document.documentElement, origin: location.origin};
})JS";

// Makes one statement that calls the script and returns its value. The script must be a single
// function expression with no trailing semicolon, because it is placed in parentheses; without
// them an arrow function could not have apply called on it. The arguments must be a JSON array,
// since apply spreads its items over the parameters in order: ["main", 5000] ends the text with
// .apply(null, ["main",5000]); and gives the snapshot script root "main" and limit 5000. A null
// first item starts the walk at the page's body. With an empty array the limit is undefined, the
// size comparison is never true, and the outline is not cut.
std::string ScriptCall(const char* script, const Json& args) {
  return "return (" + std::string(script) + ").apply(null, " + args.dump() + ");";
}

}  // namespace solvane::daemon
