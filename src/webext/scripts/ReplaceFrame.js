// Replaces the failed frame's document by the error document, through a
// data: address; where the parent's Content-Security-Policy refuses data:
// frames, the document is written into the frame instead.
(function (address, html) {
  var parentDocument = null;
  try { parentDocument = window.parent.document; } catch (e) {}
  if (parentDocument) {
    var onViolation = function (event) {
      if (String(event.blockedURI).indexOf('data') !== 0) return;
      parentDocument.removeEventListener('securitypolicyviolation', onViolation, true);
      document.open();
      document.write(html);
      document.close();
    };
    parentDocument.addEventListener('securitypolicyviolation', onViolation, true);
  }
  location.replace(address);
})
