// ftiens4.js: a folder tree of folders and documents, built by the page's script and drawn
// where initializeDocument() is called. Settings and browser helpers are in ua.js, which
// the page loads right after this file.
//
//   foldersTree = gFld('Label', 'link')          the root folder
//   f = insFld(parentFolder, gFld('Label', 'link'))   a folder inside another
//   d = insDoc(parentFolder, gLnk('S', 'Label', 'link'))  a document inside a folder
//   f.iconSrc / f.iconSrcClosed                  the icons of one node (whole addresses)
//   initializeDocument()                         draws the tree
//
// Labels are markup. A link of 'javascript:undefined' (or empty) leads nowhere. A
// document's target: 'S' this window, 'N' a new window, 'T' the whole window (out of any
// frame); with USEFRAMES on, any other text names the frame or window to open in.

function Folder(label, link) {
  this.label = label;
  this.link = link;
  this.children = [];
  this.parent = null;
  this.isOpen = false;
  this.iconSrc = '';
  this.iconSrcClosed = '';
  this.id = -1;
}

function Doc(target, label, link) {
  this.target = target;
  this.label = label;
  this.link = link;
  this.parent = null;
  this.iconSrc = '';
  this.iconSrcClosed = '';
  this.id = -1;
}

// A folder from its label and link.
function gFld(label, link) { return new Folder(label, link); }

// A document link from its target, label and link.
function gLnk(target, label, link) { return new Doc(target, label, link); }

// Puts a folder inside parent and returns it.
function insFld(parent, folder) {
  parent.children.push(folder);
  folder.parent = parent;
  return folder;
}

// Puts a document inside parent and returns it.
function insDoc(parent, doc) {
  parent.children.push(doc);
  doc.parent = parent;
  return doc;
}

var ftiens4 = {
  nodes: [],  // every node by id, numbered in the order the page built them

  stateKey: function () { return 'ftiens4:' + window.location.pathname; },

  leadsSomewhere: function (link) {
    return !!link && link !== 'javascript:undefined';
  },

  // The ids of the folders open now, kept for the next visit of the page in this tab.
  saveState: function () {
    if (!ua.isOn(PERSERVESTATE) || !ua.storage) return;
    var open = [];
    for (var i = 0; i < this.nodes.length; i++)
      if (this.nodes[i] instanceof Folder && this.nodes[i].isOpen) open.push(i);
    ua.storage.setItem(this.stateKey(), open.join(','));
  },

  // Opens the folders saved, or the root (every folder with STARTALLOPEN).
  restoreState: function () {
    var saved = ua.isOn(PERSERVESTATE) && ua.storage ? ua.storage.getItem(this.stateKey()) : null;
    if (saved !== null) {
      var ids = saved ? saved.split(',') : [];
      for (var i = 0; i < ids.length; i++) {
        var n = this.nodes[Number(ids[i])];
        if (n instanceof Folder) n.isOpen = true;
      }
      return;
    }
    for (var j = 0; j < this.nodes.length; j++)
      if (this.nodes[j] instanceof Folder)
        this.nodes[j].isOpen = ua.isOn(STARTALLOPEN) || this.nodes[j] === foldersTree;
  },

  number: function (node) {
    node.id = this.nodes.length;
    this.nodes.push(node);
    if (node instanceof Folder)
      for (var i = 0; i < node.children.length; i++) this.number(node.children[i]);
  },

  icon: function (node) {
    var src;
    if (node instanceof Folder) {
      src = node.isOpen ? node.iconSrc || ICONPATH + 'pasta-aberta.svg'
                        : node.iconSrcClosed || node.iconSrc || ICONPATH + 'pasta-fechada.svg';
    } else {
      src = node.iconSrc || ICONPATH + 'documento.svg';
    }
    var img = document.createElement('img');
    img.className = 'ft-icon';
    img.src = src;
    img.alt = '';
    return img;
  },

  // The row of one node and, for a folder, the block of its children.
  draw: function (node, depth) {
    var self = this;
    var row = document.createElement('div');
    row.className = 'ft-node ' + (node instanceof Folder ? 'ft-folder' : 'ft-doc');
    row.style.paddingLeft = (depth * 18) + 'px';
    row.style.whiteSpace = ua.isOn(WRAPTEXT) ? 'normal' : 'nowrap';
    row.setAttribute('role', 'treeitem');
    row.setAttribute('data-id', String(node.id));

    if (node instanceof Folder) {
      var toggle = document.createElement('span');
      toggle.className = 'ft-toggle';
      row.appendChild(toggle);
      if (ua.isOn(USEICONS)) row.appendChild(this.icon(node));
      var label;
      if (ua.isOn(USETEXTLINKS) && this.leadsSomewhere(node.link)) {
        label = document.createElement('a');
        label.href = node.link;
      } else {
        label = document.createElement('span');
      }
      label.className = 'ft-label';
      label.innerHTML = node.label;
      row.appendChild(label);

      var box = document.createElement('div');
      box.className = 'ft-children';
      box.setAttribute('role', 'group');
      for (var i = 0; i < node.children.length; i++)
        box.appendChild(this.draw(node.children[i], depth + 1));

      var sync = function () {
        toggle.textContent = node.isOpen ? '\u2212' : '+';
        box.hidden = !node.isOpen;
        row.setAttribute('aria-expanded', node.isOpen ? 'true' : 'false');
        if (ua.isOn(USEICONS)) row.replaceChild(self.icon(node), row.querySelector('.ft-icon'));
      };
      // The toggle, the icon and a label that is no link all open and close the folder.
      row.addEventListener('click', function (e) {
        if (e.target.closest('.ft-node') !== row) return;
        if (e.target.tagName === 'A') return;  // a link goes where it leads
        node.isOpen = !node.isOpen;
        sync();
        self.saveState();
      });
      sync();
      var wrap = document.createElement('div');
      wrap.appendChild(row);
      wrap.appendChild(box);
      return wrap;
    }

    var a = document.createElement('a');
    a.className = 'ft-label';
    if (this.leadsSomewhere(node.link)) a.href = node.link;
    var target = this.targetOf(node.target);
    if (target) a.target = target;
    if (ua.isOn(USEICONS)) a.appendChild(this.icon(node));
    var span = document.createElement('span');
    span.innerHTML = node.label;
    a.appendChild(span);
    row.appendChild(a);
    return row;
  },

  targetOf: function (code) {
    if (!code || code === 'S') return '';
    if (code === 'N') return '_blank';
    if (code === 'T') return '_top';
    return ua.isOn(USEFRAMES) ? code : '';
  }
};

// Draws the tree built under foldersTree where the calling script stands (or at the end of
// the page when called later).
function initializeDocument() {
  if (!foldersTree) return;
  ftiens4.nodes = [];
  ftiens4.number(foldersTree);
  ftiens4.restoreState();
  var tree = document.createElement('div');
  tree.className = 'ft-tree';
  tree.setAttribute('role', 'tree');
  tree.appendChild(ftiens4.draw(foldersTree, 0));
  var here = ua.currentScript();
  if (here && here.parentNode && document.readyState === 'loading')
    here.parentNode.insertBefore(tree, here);
  else
    document.body.appendChild(tree);
}
