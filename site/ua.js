// ua.js: the folder tree's settings, with their defaults, and the few things the tree
// (ftiens4.js) needs from the browser. A page changes a setting by assigning it after this
// file is loaded and before it calls initializeDocument(), for example USEICONS = 0.

var USETEXTLINKS = 0;   // 1: a folder's label is a link to the folder's address
var STARTALLOPEN = 0;   // 1: every folder starts open (else only the root)
var USEFRAMES = 0;      // 1: a document opens in the frame or window its target names
var USEICONS = 1;       // 1: folders and documents show their icons
var WRAPTEXT = 0;       // 1: long labels wrap instead of staying on one line
var PERSERVESTATE = 0;  // 1: the open folders are remembered while the visitor's tab lives
var ICONPATH = '';      // put in front of the default icon names

var foldersTree = null; // the root folder; the page assigns it the result of gFld

var ua = {
  // The tab's session storage, or null where the browser refuses it (private modes).
  storage: (function () {
    try {
      var s = window.sessionStorage;
      s.setItem('ua-test', '1');
      s.removeItem('ua-test');
      return s;
    } catch (e) {
      return null;
    }
  })(),

  // The script element running now, so that the tree can be drawn where it is called.
  currentScript: function () {
    if (document.currentScript) return document.currentScript;
    var all = document.getElementsByTagName('script');
    return all.length ? all[all.length - 1] : null;
  },

  // A setting's value as true or false (pages assign 0/1 or true/false).
  isOn: function (value) {
    return value === true || value === 1 || value === '1' || value === 'true';
  }
};
