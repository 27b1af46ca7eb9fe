#include "daemon/snapshot_script.h"

namespace solvane::daemon {

// One walk over the rendered tree (open shadow roots and same-origin frames included) that
// writes inline content into the current line and breaks lines at blocks. Elements a command
// can act on become tokens "[role handle "name" state]" (a link "[handle "name" -> target]") and
// keep their handle attribute from one snapshot to the next; a table row is "| a | b". Nothing
// hidden is read: a subtree whose root does not render is skipped whole. The walk stops as soon as
// the limit is passed, so a huge page costs only what is read of it.
const char* const kSnapshotScript = R"JS((root, prefix, limit) => {
  const REF = 'data-solvane-ref';
  const COUNTER = Symbol.for('solvane.refCounter');
  const SKIP = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'HEAD', 'META', 'LINK',
                        'TITLE', 'OPTION', 'DATALIST', 'PARAM', 'SOURCE', 'TRACK', 'AREA']);
  const BLOCK = new Set(['ADDRESS', 'ARTICLE', 'ASIDE', 'BLOCKQUOTE', 'BODY', 'CAPTION', 'DD',
                         'DETAILS', 'DIALOG', 'DIV', 'DL', 'DT', 'FIELDSET', 'FIGCAPTION',
                         'FIGURE', 'FOOTER', 'FORM', 'HEADER', 'HTML', 'LEGEND', 'MAIN', 'MENU',
                         'NAV', 'OL', 'P', 'PRE', 'SECTION', 'UL', 'TR', 'CENTER']);
  const ROLES = new Set(['button', 'link', 'checkbox', 'radio', 'switch', 'tab', 'menuitem',
                         'menuitemcheckbox', 'menuitemradio', 'option', 'textbox', 'combobox',
                         'searchbox', 'slider', 'spinbutton', 'treeitem']);
  const TEXT_TYPES = new Set(['text', 'email', 'password', 'search', 'tel', 'url', 'number',
                              'date', 'datetime-local', 'month', 'week', 'time', 'color', 'range']);
  const out = [];
  let size = 0, full = false, more = false;
  let line = '', indent = '', lead = '', inline = 0;

  const clean = s => s.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, '')
                      .replace(/\s+/g, ' ');
  const quote = s => {
    s = clean(s).trim();
    return JSON.stringify(s.length > 100 ? s.slice(0, 100) + '\u2026' : s);
  };
  const push = text => {
    if (full) { more = true; return; }
    out.push(text);
    size += text.length + 1;
    if (size >= limit) full = true;
  };
  const add = text => {
    if (full) { more = true; return; }
    line += text;
  };
  const flush = () => {
    if (inline > 0) { line += ' '; return; }
    const text = line.replace(/ +/g, ' ').trim();
    line = '';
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
    let h = el.getAttribute(REF);
    if (!h || h[0] !== kind || !/^[ef]\d+$/.test(h)) {
      const doc = el.ownerDocument;
      doc[COUNTER] = (doc[COUNTER] || 0) + 1;
      h = kind + doc[COUNTER];
      el.setAttribute(REF, h);
    }
    return prefix + h;
  };
  const textOf = el => clean(el.innerText || el.textContent || '');
  // A label's own words, without the text of the controls inside it (a select's options).
  const labelText = label => {
    let text = '';
    const visit = node => {
      for (const child of node.childNodes) {
        if (child.nodeType === 3) text += child.data;
        else if (child.nodeType === 1 && !['SELECT', 'TEXTAREA', 'BUTTON', 'SCRIPT', 'STYLE']
                     .includes(child.tagName)) visit(child);
      }
    };
    visit(label);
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
  // leads nowhere (a bare '#', a script). Tracking parameters say nothing about the destination
  // and are left out; a target longer than MAX_TARGET characters keeps its path and loses its
  // query ('?…'), and one still longer is cut there.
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
  const target = el => {
    const given = el.getAttribute('href') || '';
    if (given === '#' || /^\s*javascript:/i.test(given)) return '';
    const href = withoutTracking(typeof el.href === 'string' ? el.href : given);
    const location = el.ownerDocument.location;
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
      const names = Array.from(el.options, o => clean(o.text).trim()).filter(Boolean);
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
  // The children of a flex or grid container are boxes of their own whatever their tags, so
  // their words must not run together.
  const separates = el => el.childElementCount > 1 && /flex|grid/.test(styleOf(el).display);
  const walkChildren = el => {
    const apart = el.nodeType === 1 && separates(el);
    for (const child of childrenOf(el)) {
      if (more) return;
      walk(child);
      if (apart && !full) line += ' ';
    }
  };
  const block = (el, start, body) => {
    flush();
    const savedIndent = indent;
    lead = indent + start;
    body();
    flush();
    indent = savedIndent;
    lead = indent;
  };
  const frame = el => {
    flush();
    const path = handle(el, 'f');
    const name = el.getAttribute('title') || el.getAttribute('name') || '';
    let head = '[iframe ' + path + (name.trim() ? ' ' + quote(name) : '');
    const src = el.getAttribute('src');
    if (src) head += ' -> ' + target({href: el.src, ownerDocument: el.ownerDocument,
                                     getAttribute: () => src});
    push(lead + head + ']');
    let doc = null;
    try { doc = el.contentDocument; } catch (e) { doc = null; }
    const saved = [prefix, indent];
    indent += '  ';
    lead = indent;
    if (doc && doc.documentElement) {
      prefix = path;
      walk(doc.body || doc.documentElement);
      flush();
    } else {
      push(indent + '\u0001' + path);
    }
    [prefix, indent] = saved;
    lead = indent;
  };
  const table = el => {
    if (inline > 0) { walkChildren(el); return; }
    flush();
    if (el.caption && shown(el.caption)) push(indent + 'table ' + quote(textOf(el.caption)));
    for (const row of el.rows) {
      if (more) return;
      if (!shown(row)) continue;
      const cells = [];
      for (const cell of row.cells) {
        if (!shown(cell)) continue;
        const saved = line;
        line = '';
        inline++;
        walkChildren(cell);
        inline--;
        cells.push(line.replace(/\s+/g, ' ').trim());
        line = saved;
      }
      if (cells.some(Boolean)) push(indent + '| ' + cells.join(' | '));
    }
    lead = indent;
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
    if (more) return;
    if (node.nodeType === 3) {
      add(clean(node.data));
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
      for (const child of childrenOf(el)) if (child.nodeType === 1) walk(child);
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
  if (root) {
    try {
      start = document.querySelector(root);
    } catch (e) {
      return {error: 'invalid selector ' + JSON.stringify(root)};
    }
    if (!start) return {error: 'no element matches ' + JSON.stringify(root)};
  }
  if (start) walk(start === document.documentElement && document.body ? document.body : start);
  flush();
  return {text: out.join('\n'), more: more};
})JS";

std::string ScriptCall(const char* script, const Json& args) {
  return "return (" + std::string(script) + ").apply(null, " + args.dump() + ");";
}

}  // namespace solvane::daemon
