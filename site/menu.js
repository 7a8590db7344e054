// menu.js: draws a drop-down menu from the script arrays that the library's Menu writes
// into a page (Montar_Menu).
//
//   HM_NovaPagina   the window or frame that the links open in; empty: this window.
//   HM_ArrayN       the menu. Its first element holds the display settings (see SETTING);
//                   every other element is an entry.
//   HM_ArrayN_k     the sub-menu of the k-th entry of HM_ArrayN (counted from 1), and so on
//                   at any depth: HM_ArrayN_k_j. Its first element is empty.
//
// An entry is [text, link, 1, 0, more]: text is the option's name, shown as text (the top
// entries come framed as "&nbsp; Name &nbsp;|", whose entities are the frame's own), link the
// address ("" for none; only http, https and relative addresses are followed), more 1 when
// the option has options below it. The two numbers in the middle are always 1 and 0.
//
// Use: TesselaMenu.draw('HM_Array1', containerElement). Plain script, no library needed.
(function () {
  'use strict';

  // Where each display setting sits in the menu's first element.
  var SETTING = {
    width: 0, left: 1, top: 2,
    font: 3, overFont: 4, background: 5, overBackground: 6, border: 7, separator: 8,
    topPermanent: 9, topHorizontal: 10, treeHorizontal: 11, positionUnder: 12,
    topMoreImages: 13, treeMoreImages: 14, onShow: 15, onHide: 16,
    rightToLeft: 17, displayOnClick: 18, topVariableWidth: 19, treeVariableWidth: 20
  };
  var CLOSE_DELAY = 400; // ms after the pointer leaves every menu

  // A setting may be missing (an empty value leaves a hole in the array), a number, or
  // the words true and false.
  function yes(v) { return v === true || v === 1 || v === '1' || v === 'true'; }
  function text(v) { return v === undefined || v === null ? '' : String(v); }

  // The text shown for an entry: the frame of a top entry with its blanks, the name exactly
  // as stored (it never becomes markup).
  var FRAME_START = '&nbsp; ', FRAME_END = ' &nbsp;|';
  function caption(v) {
    var t = text(v);
    if (t.length >= FRAME_START.length + FRAME_END.length &&
        t.slice(0, FRAME_START.length) === FRAME_START && t.slice(-FRAME_END.length) === FRAME_END)
      return '\u00a0 ' + t.slice(FRAME_START.length, -FRAME_END.length) + ' \u00a0|';
    return t;
  }

  // The address a link may lead to: http, https or relative; anything else (javascript:,
  // data:, ...) is no link.
  function safeLink(v) {
    var t = text(v);
    if (!t) return '';
    try {
      var u = new URL(t, document.baseURI);
      return u.protocol === 'http:' || u.protocol === 'https:' ? t : '';
    } catch (e) {
      return '';
    }
  }

  function Menu(name, container) {
    var top = window[name];
    if (!top || !top.length) return;
    var s = top[0] || [];
    this.name = name;
    this.container = container || document.body;
    this.settings = {
      width: Number(s[SETTING.width]) || 0,
      left: Number(s[SETTING.left]) || 0,
      top: Number(s[SETTING.top]) || 0,
      font: text(s[SETTING.font]), overFont: text(s[SETTING.overFont]),
      background: text(s[SETTING.background]), overBackground: text(s[SETTING.overBackground]),
      border: text(s[SETTING.border]), separator: text(s[SETTING.separator]),
      topPermanent: yes(s[SETTING.topPermanent]),
      topHorizontal: yes(s[SETTING.topHorizontal]),
      treeHorizontal: yes(s[SETTING.treeHorizontal]),
      positionUnder: yes(s[SETTING.positionUnder]),
      topMoreImages: yes(s[SETTING.topMoreImages]),
      treeMoreImages: yes(s[SETTING.treeMoreImages]),
      onShow: text(s[SETTING.onShow]), onHide: text(s[SETTING.onHide]),
      rightToLeft: yes(s[SETTING.rightToLeft]),
      displayOnClick: yes(s[SETTING.displayOnClick]),
      topVariableWidth: yes(s[SETTING.topVariableWidth]),
      treeVariableWidth: yes(s[SETTING.treeVariableWidth])
    };
    this.target = typeof HM_NovaPagina === 'string' ? HM_NovaPagina : '';
    this.open = [];      // the sub-menu boxes shown, outermost first
    this.closeTimer = null;

    if (getComputedStyle(this.container).position === 'static')
      this.container.style.position = 'relative';
    this.topBox = this.box(name, top, 0);
    this.topBox.style.left = this.settings.left + 'px';
    this.topBox.style.top = this.settings.top + 'px';
    this.container.appendChild(this.topBox);
    if (!this.settings.topPermanent) this.topBox.style.display = 'none';
    // The container keeps room for the top menu, which is positioned out of the flow.
    this.container.style.minHeight = (this.settings.top + this.topBox.offsetHeight) + 'px';

    var self = this;
    document.addEventListener('click', function (e) {
      if (!self.contains(e.target)) self.closeFrom(0);
    });
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') self.closeFrom(0);
    });
    // Tabbing out of the menu closes its sub-menus.
    document.addEventListener('focusin', function (e) {
      if (!self.contains(e.target)) self.closeFrom(0);
    });
  }

  // Builds the box of one array; level 0 is the top menu.
  Menu.prototype.box = function (name, entries, level) {
    var s = this.settings;
    var horizontal = level === 0 ? s.topHorizontal : s.treeHorizontal;
    var variable = level === 0 ? s.topVariableWidth : s.treeVariableWidth;
    var el = document.createElement('div');
    el.id = name;
    el.className = 'hm-menu ' + (level === 0 ? 'hm-top' : 'hm-sub');
    el.setAttribute('role', level === 0 ? 'menubar' : 'menu');
    el.style.position = 'absolute';
    el.style.display = 'flex';
    el.style.flexDirection = horizontal ? (s.rightToLeft ? 'row-reverse' : 'row') : 'column';
    el.style.background = s.background;
    el.style.border = s.border ? '1px solid ' + s.border : '';
    el.style.zIndex = String(100 + level);
    if (s.rightToLeft) el.style.direction = 'rtl';

    var self = this;
    el.addEventListener('mouseenter', function () { self.keepOpen(); });
    el.addEventListener('mouseleave', function () { self.closeSoon(); });

    for (var i = 1; i < entries.length; i++) {
      var entry = entries[i];
      if (!entry) continue;
      el.appendChild(this.item(entry, name + '_' + i, level, horizontal, variable,
                               i === entries.length - 1));
    }
    return el;
  };

  // One entry of a box; subName is the array its sub-menu would have.
  Menu.prototype.item = function (entry, subName, level, horizontal, variable, last) {
    var s = this.settings;
    var self = this;
    var link = safeLink(entry[1]);
    var sub = yes(entry[4]) && window[subName] && window[subName].length > 1 ? subName : '';
    var el = document.createElement('div');
    el.className = 'hm-item';
    el.setAttribute('role', 'menuitem');
    el.tabIndex = 0;
    el.style.color = s.font;
    el.style.cursor = link || sub ? 'pointer' : 'default';
    el.style.whiteSpace = 'nowrap';
    if (!variable && s.width) el.style.width = s.width + 'px';
    // The top entries carry their own divider ("|") in their text.
    if (!last && s.separator && level > 0)
      el.style[horizontal ? 'borderRight' : 'borderBottom'] = '1px solid ' + s.separator;

    var label = document.createElement('span');
    label.className = 'hm-label';
    label.textContent = caption(entry[0]);
    el.appendChild(label);
    if (yes(entry[4]) && (level === 0 ? s.topMoreImages : s.treeMoreImages)) {
      var more = document.createElement('span');
      more.className = 'hm-more';
      more.setAttribute('aria-hidden', 'true');
      more.textContent = level === 0 && s.positionUnder ? ' \u25be' : (s.rightToLeft ? ' \u2039' : ' \u203a');
      el.appendChild(more);
    }
    if (sub) {
      el.setAttribute('aria-haspopup', 'true');
      el.setAttribute('aria-expanded', 'false');
    }

    el.addEventListener('mouseenter', function () {
      self.highlight(el, level);
      if (!s.displayOnClick) self.show(el, sub, level);
    });
    el.addEventListener('click', function (e) {
      e.stopPropagation();
      if (link) return self.follow(link);
      if (sub) {
        // With display_on_click a second click closes; on hover menus the pointer has
        // opened it already, and a click keeps it open.
        var shown = self.open[level] && self.open[level].owner === el;
        if (!shown) self.show(el, sub, level);
        else if (s.displayOnClick) self.closeFrom(level);
      }
    });
    el.addEventListener('focus', function () { self.highlight(el, level); });
    el.addEventListener('keydown', function (e) { self.key(e, el, sub, level, horizontal); });
    return el;
  };

  // Keyboard use: Enter or Space does what a click does and moves into the sub-menu it
  // opens; the arrows walk the entries of a box (Down, or Right beside a vertical box, opens
  // a sub-menu); Left in a sub-menu and Escape close it and go back to the entry it came from.
  Menu.prototype.key = function (e, el, sub, level, horizontal) {
    var box = el.parentNode;
    var next = horizontal ? 'ArrowRight' : 'ArrowDown';
    var previous = horizontal ? 'ArrowLeft' : 'ArrowUp';
    var opens = horizontal ? 'ArrowDown' : 'ArrowRight';
    var handled = true;
    if (e.key === 'Enter' || e.key === ' ') {
      el.click();
      if (sub) this.enter(level);
    } else if (e.key === next) {
      (el.nextElementSibling || box.firstElementChild).focus();
    } else if (e.key === previous) {
      (el.previousElementSibling || box.lastElementChild).focus();
    } else if (e.key === opens && sub) {
      this.show(el, sub, level);
      this.enter(level);
    } else if ((e.key === 'Escape' || e.key === 'ArrowLeft') && level > 0) {
      var owner = box.owner;
      this.closeFrom(level - 1);
      if (owner) owner.focus();
    } else {
      handled = false;
    }
    if (handled) { e.preventDefault(); e.stopPropagation(); }
  };

  // Focuses the first entry of the sub-menu open below `level`.
  Menu.prototype.enter = function (level) {
    var opened = this.open[level];
    if (opened && opened.firstElementChild) opened.firstElementChild.focus();
  };

  // Marks the entry under the pointer in the mouse-over colours.
  Menu.prototype.highlight = function (el, level) {
    var s = this.settings;
    var siblings = el.parentNode.children;
    for (var i = 0; i < siblings.length; i++) {
      siblings[i].style.color = s.font;
      siblings[i].style.background = '';
    }
    el.style.color = s.overFont;
    el.style.background = s.overBackground;
  };

  // Shows sub-menu `name` next to entry el (of a box at `level`), closing deeper ones.
  Menu.prototype.show = function (el, name, level) {
    this.closeFrom(level);
    if (!name) return;
    var s = this.settings;
    var boxEl = this.box(name, window[name], level + 1);
    boxEl.owner = el;
    this.container.appendChild(boxEl);
    // Positions relative to the container, from the entry's place on the page.
    var c = this.container.getBoundingClientRect();
    var r = el.getBoundingClientRect();
    var under = level === 0 && s.positionUnder;
    var x, y;
    if (under) {
      x = s.rightToLeft ? r.right - boxEl.offsetWidth : r.left;
      y = r.bottom;
    } else {
      x = s.rightToLeft ? r.left - boxEl.offsetWidth : r.right;
      y = r.top;
    }
    boxEl.style.left = (x - c.left) + 'px';
    boxEl.style.top = (y - c.top) + 'px';
    el.setAttribute('aria-expanded', 'true');
    this.open[level] = boxEl;
    if (s.onShow) run(s.onShow);
  };

  // Closes the sub-menus shown from `level` down.
  Menu.prototype.closeFrom = function (level) {
    while (this.open.length > level) {
      var boxEl = this.open.pop();
      if (!boxEl) continue;
      if (boxEl.owner) boxEl.owner.setAttribute('aria-expanded', 'false');
      boxEl.parentNode.removeChild(boxEl);
      if (this.settings.onHide) run(this.settings.onHide);
    }
  };

  Menu.prototype.keepOpen = function () {
    if (this.closeTimer) clearTimeout(this.closeTimer);
    this.closeTimer = null;
  };

  Menu.prototype.closeSoon = function () {
    var self = this;
    this.keepOpen();
    this.closeTimer = setTimeout(function () {
      self.closeFrom(0);
      var items = self.topBox.children;
      for (var i = 0; i < items.length; i++) {
        items[i].style.color = self.settings.font;
        items[i].style.background = '';
      }
    }, CLOSE_DELAY);
  };

  Menu.prototype.contains = function (node) {
    if (this.topBox.contains(node)) return true;
    for (var i = 0; i < this.open.length; i++)
      if (this.open[i] && this.open[i].contains(node)) return true;
    return false;
  };

  // Opens a link in this window, or in the window or frame that HM_NovaPagina names.
  Menu.prototype.follow = function (link) {
    if (this.target) window.open(link, this.target);
    else window.location.href = link;
  };

  // The settings' evaluate_upon_tree_show/hide hold script written by the page's server.
  function run(code) {
    try { (new Function(code))(); } catch (e) { if (window.console) console.error(e); }
  }

  var menus = {};
  window.TesselaMenu = {
    // Draws menu array `name` inside `container` (default: the page's body).
    draw: function (name, container) {
      var m = new Menu(name, container);
      if (m.topBox) menus[name] = m;
      return m.topBox ? m : null;
    },
    // Shows a top menu that is not permanent.
    show: function (name) {
      if (menus[name]) menus[name].topBox.style.display = 'flex';
    },
    hide: function (name) {
      if (menus[name]) { menus[name].closeFrom(0); menus[name].topBox.style.display = 'none'; }
    }
  };
})();
