// calendario.js: the date fields of the calendar page. A field's "Escolher" button opens
// the calendar frame for that field (the frame's page gets the field's id as campo, and its
// Choose fills the field); choosing a day closes the frame.
(function () {
  'use strict';
  var frame = document.getElementById('quadro-calendario');
  var open = '';  // the field the frame is open for

  // A field holding dd/mm/yyyy starts the calendar on that date.
  function startDate(field) {
    return /^\d{2}\/\d{2}\/\d{4}$/.test(field.value) ? '&date=' + encodeURIComponent(field.value) : '';
  }

  function openFor(campo) {
    var field = document.getElementById(campo);
    if (open === campo && !frame.hidden) return closeFrame();
    open = campo;
    frame.src = '/calendario/mes?campo=' + encodeURIComponent(campo) + startDate(field);
    field.parentNode.appendChild(frame);  // show it under the field it fills
    frame.hidden = false;
  }

  function closeFrame() {
    frame.hidden = true;
    open = '';
  }

  // Called by the frame's Choose once the field is filled.
  window.fecharCalendario = function (campo) {
    closeFrame();
    var field = document.getElementById(campo);
    if (field) field.focus();
  };

  var buttons = document.querySelectorAll('button[data-campo]');
  for (var i = 0; i < buttons.length; i++) {
    buttons[i].addEventListener('click', function (e) {
      openFor(e.currentTarget.getAttribute('data-campo'));
    });
  }
})();
