// PostClientString as the page sees it: a text goes to the native function
// as UTF-8 bytes written by the engine's own encoder, taken before any page
// script ran (JSC's conversions to UTF-8 stop at a lone surrogate; its JSON
// form, which does not, cost half a millisecond at 64 KiB, and encodeInto
// into a kept buffer half of what encode costs). The encoder writes U+FFFD
// for a lone surrogate, as a UTF-16 to UTF-8 conversion does, and keeps
// U+0000. Anything else, and a call without arguments, reaches the native
// function as it was. Strict, so that the native function cannot be reached
// through the call's caller.
(function (native) {
  'use strict';
  const encoder = new TextEncoder();
  const encodeInto = encoder.encodeInto.bind(encoder);
  const Bytes = Uint8Array;
  const kKeep = 1 << 20;
  let kept = new Bytes(0);
  return function PostClientString(text) {
    try {
      if (arguments.length === 0) {
        native();
      } else if (typeof text === 'string') {
        const room = text.length * 3;
        let buffer = kept;
        if (room > buffer.length) {
          buffer = new Bytes(room);
          if (room <= kKeep) kept = buffer;
        }
        native(buffer, encodeInto(text, buffer).written);
      } else {
        native(text);
      }
    } catch (e) {}
  };
})
