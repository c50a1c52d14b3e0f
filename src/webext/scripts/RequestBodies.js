// Runs in every frame before the page's own scripts. For requests to
// http://timecapsule it reads the body once into bytes, with functions taken
// here before any page script could change them, and hands the bytes to the
// extension (`submit`, which the page never sees; it answers an id, or null
// when it refuses them). The request then goes out without a body, carrying
// only that id in the header named `header`. The UI process takes the bytes
// by the id and never asks the engine for a body, so nothing here guards the
// program: a request this layer misses or is fooled about arrives without
// bytes and is declined. Objects and arrays made here have no prototype, and
// nothing is iterated or looked up through the page's prototypes. A body
// over `limit` is not handed over: `oversize` gives an id that has the
// request answered as too large; an empty body is not handed over either,
// so that its request is declined as one without a body. HOST (the virtual
// host) and INTERNAL (the scheme its requests are served under) come from
// native code too; the page reads its answers' addresses under HOST again.
(function (submit, oversize, HOST, header, limit, INTERNAL) {
  'use strict';
  const W = window;
  const O = Object;
  const call = Function.prototype.call.bind(Function.prototype.call);
  const apply = Function.prototype.call.bind(Function.prototype.apply);
  const getPrototypeOf = O.getPrototypeOf, defineProperty = O.defineProperty;
  const own = O.getOwnPropertyDescriptor;
  const getter = (proto, name) => own(proto, name).get;
  const method = (proto, name) => own(proto, name).value;

  const Uint8Array_ = W.Uint8Array, ArrayBuffer_ = W.ArrayBuffer, DataView_ = W.DataView;
  const TypedArray = getPrototypeOf(Uint8Array_.prototype);
  const Promise_ = W.Promise, WeakMap_ = W.WeakMap;
  const URL_ = W.URL, Blob_ = W.Blob, File_ = W.File, FormData_ = W.FormData;
  const Request_ = W.Request, URLSearchParams_ = W.URLSearchParams;
  const ReadableStream_ = W.ReadableStream, XHR = W.XMLHttpRequest;
  const fetch_ = W.fetch, nav = W.navigator, doc = W.document;
  const beacon = nav ? nav.sendBeacon : undefined;

  const encoder = new W.TextEncoder(), encode = method(W.TextEncoder.prototype, 'encode');
  const isView = ArrayBuffer_.isView;
  const typedSet = method(TypedArray, 'set');
  const typedBuffer = getter(TypedArray, 'buffer'), typedOffset = getter(TypedArray, 'byteOffset');
  const typedLength = getter(TypedArray, 'byteLength');
  const viewBuffer = getter(DataView_.prototype, 'buffer');
  const viewOffset = getter(DataView_.prototype, 'byteOffset');
  const viewLength = getter(DataView_.prototype, 'byteLength');
  const bufferLength = getter(ArrayBuffer_.prototype, 'byteLength');
  const blobSize = getter(Blob_.prototype, 'size'), blobType = getter(Blob_.prototype, 'type');
  const blobArrayBuffer = method(Blob_.prototype, 'arrayBuffer');
  const fileName = getter(File_.prototype, 'name');
  const formEntries = method(FormData_.prototype, 'entries');
  const formNext = method(getPrototypeOf(call(formEntries, new FormData_())), 'next');
  const paramsText = method(URLSearchParams_.prototype, 'toString');
  const streamLocked = ReadableStream_ ? getter(ReadableStream_.prototype, 'locked') : undefined;
  const requestUrl = getter(Request_.prototype, 'url');
  const requestMethod = getter(Request_.prototype, 'method');
  const requestSignal = getter(Request_.prototype, 'signal');
  const requestKeepalive = getter(Request_.prototype, 'keepalive');
  const requestHeaders = getter(Request_.prototype, 'headers');
  const requestBody = own(Request_.prototype, 'body') ? getter(Request_.prototype, 'body') : null;
  const requestClone = method(Request_.prototype, 'clone');
  const requestArrayBuffer = method(Request_.prototype, 'arrayBuffer');
  const requestFormData = method(Request_.prototype, 'formData');
  const headersGet = method(W.Headers.prototype, 'get');
  const then = method(Promise_.prototype, 'then');
  const mapGet = method(WeakMap_.prototype, 'get'), mapSet = method(WeakMap_.prototype, 'set');
  const urlProtocol = getter(URL_.prototype, 'protocol');
  const urlHostname = getter(URL_.prototype, 'hostname'), urlHref = getter(URL_.prototype, 'href');
  const createObjectURL = URL_.createObjectURL, revokeObjectURL = URL_.revokeObjectURL;
  const baseURI = getter(W.Node.prototype, 'baseURI');
  const nodeType = getter(W.Node.prototype, 'nodeType');
  const serializer = new W.XMLSerializer();
  const serialize = method(W.XMLSerializer.prototype, 'serializeToString');
  const xhrOpen = method(XHR.prototype, 'open'), xhrSend = method(XHR.prototype, 'send');
  const xhrSetHeader = method(XHR.prototype, 'setRequestHeader');
  const xhrOverrideMime = method(XHR.prototype, 'overrideMimeType');
  const xhrResponseText = getter(XHR.prototype, 'responseText');
  const responseUrl = getter(W.Response.prototype, 'url');
  const xhrResponseUrl = getter(XHR.prototype, 'responseURL');
  const charCodeAt = method(String.prototype, 'charCodeAt');
  const slice = method(String.prototype, 'slice'), indexOf = method(String.prototype, 'indexOf');
  const toLowerCase = method(String.prototype, 'toLowerCase');
  const toUpperCase = method(String.prototype, 'toUpperCase');
  const random = Math.random, floor = Math.floor;
  const headerLower = call(toLowerCase, header);
  // A body over the limit, in place of its bytes.
  const TOO_LARGE = O.freeze({ __proto__: null });
  const INIT = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive',
                'method', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal',
                'window'];

  // Brand checks through the engine's own getters; they also hold for
  // objects of another frame, and a Proxy passes none of them.
  const is = (get, v) => { try { call(get, v); return true; } catch (e) { return false; } };
  const isObject = (v) => v !== null && (typeof v === 'object' || typeof v === 'function');
  const isBuffer = (v) => isObject(v) && is(bufferLength, v);
  const isBlob = (v) => isObject(v) && is(blobSize, v);
  const isFile = (v) => isObject(v) && is(fileName, v);
  const isForm = (v) => isObject(v) && is(formEntries, v);
  const isParams = (v) => isObject(v) && is(paramsText, v);
  const isStream = (v) => isObject(v) && streamLocked !== undefined && is(streamLocked, v);
  const isRequest = (v) => isObject(v) && is(requestUrl, v);
  const isDocument = (v) => {
    if (!isObject(v)) return false;
    try { return call(nodeType, v) === 9; } catch (e) { return false; }
  };
  // What the engine would send itself, without a second conversion.
  const isBodyObject = (v) => isView(v) || isBuffer(v) || isBlob(v) || isForm(v) || isParams(v) ||
      isStream(v);

  // then() without the page's say: an own `constructor` of undefined keeps
  // the species lookup away from Promise.prototype.
  function after(promise, ok, fail) {
    defineProperty(promise, 'constructor', { __proto__: null, value: undefined });
    return call(then, promise, ok, fail);
  }
  const rejected = (error) => new Promise_((resolve, reject) => reject(error));

  function timeCapsule(url) {
    try {
      const u = new URL_(url, call(baseURI, doc));
      return call(urlProtocol, u) === 'http:' && call(urlHostname, u) === HOST
          ? call(urlHref, u) : null;
    } catch (e) {
      return null;
    }
  }

  const text = (s) => call(encode, encoder, s);
  function copy(buffer, offset, length) {
    const out = new Uint8Array_(length);
    call(typedSet, out, new Uint8Array_(buffer, offset, length));
    return out;
  }
  function bufferSourceBytes(v) {
    if (isBuffer(v)) return copy(v, 0, call(bufferLength, v));
    if (is(typedLength, v)) return copy(call(typedBuffer, v), call(typedOffset, v), call(typedLength, v));
    return copy(call(viewBuffer, v), call(viewOffset, v), call(viewLength, v));
  }
  // parts: a prototype-less list with its own count.
  function list() { return { __proto__: null, length: 0 }; }
  function add(parts, part) { parts[parts.length] = part; parts.length += 1; }
  function join(parts) {
    let n = 0;
    for (let i = 0; i < parts.length; ++i) n += call(typedLength, parts[i]);
    if (n > limit) return TOO_LARGE;
    const out = new Uint8Array_(n);
    let at = 0;
    for (let i = 0; i < parts.length; ++i) {
      call(typedSet, out, parts[i], at);
      at += call(typedLength, parts[i]);
    }
    return out;
  }
  function quote(name) {
    let out = '';
    for (let i = 0; i < name.length; ++i) {
      const c = call(charCodeAt, name, i);
      if (c === 34) out += '%22';
      else if (c === 10 || c === 13) out += '%0' + (c === 10 ? 'A' : 'D');
      else out += name[i];
    }
    return out;
  }
  function boundary() {
    let s = '----SkylumeFormBoundary';
    for (let i = 0; i < 16; ++i) s += 'abcdefghijklmnopqrstuvwxyz0123456789'[floor(random() * 36)];
    return s;
  }

  // Blob reads: `sync` ones answer at once, the others call back later.
  function readBlobSync(blob, done) {
    if (call(blobSize, blob) > limit) return done(TOO_LARGE);
    const url = call(createObjectURL, URL_, blob);
    try {
      const x = new XHR();
      call(xhrOpen, x, 'GET', url, false);
      call(xhrOverrideMime, x, 'text/plain; charset=x-user-defined');
      call(xhrSend, x);
      const t = call(xhrResponseText, x);
      const out = new Uint8Array_(t.length);
      for (let i = 0; i < t.length; ++i) out[i] = call(charCodeAt, t, i) & 0xff;
      done(out);
    } finally {
      call(revokeObjectURL, URL_, url);
    }
  }
  function readBlobAsync(blob, done) {
    if (call(blobSize, blob) > limit) return done(TOO_LARGE);
    after(call(blobArrayBuffer, blob), (b) => done(new Uint8Array_(b)), () => done(null));
  }

  // multipart/form-data as a browser writes it; the engine's own cannot be
  // read back once files are in it.
  function multipart(form, read, done) {
    const b = boundary();
    const parts = list();
    let waiting = 1, failed = false, tooLarge = false;
    const settle = () => {
      if (--waiting !== 0) return;
      done(failed ? null : tooLarge ? TOO_LARGE : join(parts));
    };
    const it = call(formEntries, form);
    for (let step = call(formNext, it); !step.done; step = call(formNext, it)) {
      const name = step.value[0], value = step.value[1];
      let head = '--' + b + '\r\nContent-Disposition: form-data; name="' + quote(name) + '"';
      if (isBlob(value)) {
        const filename = isFile(value) ? call(fileName, value) : 'blob';
        const type = call(blobType, value) || 'application/octet-stream';
        add(parts, text(head + '; filename="' + quote(filename) + '"\r\nContent-Type: ' + type +
                        '\r\n\r\n'));
        const slot = parts.length;
        add(parts, new Uint8Array_(0));
        ++waiting;
        read(value, (bytes) => {
          if (bytes === null) failed = true;
          else if (bytes === TOO_LARGE) tooLarge = true;
          else parts[slot] = bytes;
          settle();
        });
      } else {
        add(parts, text(head + '\r\n\r\n' + value));
      }
      add(parts, text('\r\n'));
    }
    add(parts, text('--' + b + '--\r\n'));
    settle();
  }

  // The bytes of a body the page gave (null when they cannot be had), to
  // done(): at once when sync, else perhaps later. Converts the body at most
  // once, as the engine would.
  function flatten(body, sync, done) {
    const read = sync ? readBlobSync : readBlobAsync;
    if (typeof body === 'string') return done(text(body));
    if (!isObject(body)) return done(text(`${body}`));
    if (isView(body) || isBuffer(body)) return done(bufferSourceBytes(body));
    if (isBlob(body)) return read(body, done);
    if (isForm(body)) return multipart(body, read, done);
    if (isParams(body)) return done(text(call(paramsText, body)));
    if (isDocument(body)) return done(text(call(serialize, serializer, body)));
    return done(text(`${body}`));
  }
  function give(bytes) {
    if (bytes === null || (bytes !== TOO_LARGE && call(typedLength, bytes) === 0)) return null;
    if (bytes === TOO_LARGE || call(typedLength, bytes) > limit) return oversize();
    return submit(bytes);
  }
  function idHeaders(id) {
    const h = { __proto__: null };
    if (id !== null) h[header] = id;
    return h;
  }

  // The page's options read once each, into an object whose lookups the
  // page cannot reach; a body the engine would turn into text is turned
  // into text here, so that it is converted only once.
  function snapshot(init) {
    if (init === undefined || init === null) return undefined;
    if (!isObject(init)) return init;  // the engine's own error
    const out = { __proto__: null };
    for (let i = 0; i < INIT.length; ++i) {
      const value = init[INIT[i]];
      if (value !== undefined) out[INIT[i]] = value;
    }
    if (isObject(out.body) && !isBodyObject(out.body)) out.body = `${out.body}`;
    return out;
  }
  // The body of a request built from another Request: read through the
  // engine, form data with files through our own writer.
  function requestBytes(request, done) {
    if (requestBody !== null && call(requestBody, request) === null) return done(null);
    const spare = call(requestClone, request);
    after(call(requestArrayBuffer, request), (b) => done(new Uint8Array_(b)), () => {
      const type = call(headersGet, call(requestHeaders, spare), 'content-type') || '';
      if (call(toLowerCase, type).indexOf('multipart/form-data') !== 0) return done(null);
      after(call(requestFormData, spare), (form) => multipart(form, readBlobAsync, done),
            () => done(null));
    });
  }

  W.fetch = function fetch(input, init) {
    let options, request;
    try {
      options = snapshot(init);
      request = new Request_(input, options);
    } catch (e) {
      return rejected(e);
    }
    const url = timeCapsule(call(requestUrl, request));
    const verb = call(requestMethod, request);
    if (url === null || verb === 'GET' || verb === 'HEAD') return call(fetch_, W, request);
    const signal = call(requestSignal, request), keepalive = call(requestKeepalive, request);
    return new Promise_((resolve, reject) => {
      // Without bytes the request goes out without an id, to be declined.
      const go = (bytes) => {
        try {
          const o = { __proto__: null, method: verb, headers: idHeaders(give(bytes)), signal,
                      keepalive, mode: 'cors' };
          after(call(fetch_, W, url, o), resolve, reject);
        } catch (e) {
          reject(e);
        }
      };
      try {
        const body = isObject(options) ? options.body : undefined;
        if (body === undefined || body === null) {
          return isRequest(input) ? requestBytes(request, go) : go(null);
        }
        if (isStream(body)) return requestBytes(request, go);
        flatten(body, false, go);
      } catch (e) {
        reject(e);
      }
    });
  };

  // XMLHttpRequest: the address at open(), the body at send(); each argument
  // converted once and handed on as the primitive it became.
  const opened = new WeakMap_();
  XHR.prototype.open = function open(method, url) {
    const m = `${method}`, u = `${url}`;
    const n = arguments.length;
    const async = n > 2 ? !!arguments[2] : true;
    const user = n > 3 && arguments[3] !== undefined && arguments[3] !== null ? `${arguments[3]}` : null;
    const password = n > 4 && arguments[4] !== undefined && arguments[4] !== null ? `${arguments[4]}` : null;
    const result = call(xhrOpen, this, m, u, async, user, password);
    call(mapSet, opened, this, { __proto__: null, url: timeCapsule(u),
                                 method: call(toUpperCase, m), sync: !async });
    return result;
  };
  XHR.prototype.setRequestHeader = function setRequestHeader(name, value) {
    const n = `${name}`, v = `${value}`;
    if (call(toLowerCase, n) === headerLower) return undefined;
    return call(xhrSetHeader, this, n, v);
  };
  XHR.prototype.send = function send(body) {
    const state = isObject(this) ? call(mapGet, opened, this) : undefined;
    if (state === undefined || state.url === null) return apply(xhrSend, this, arguments);
    if (body === undefined || body === null || state.method === 'GET' || state.method === 'HEAD') {
      return call(xhrSend, this);
    }
    const x = this;
    let result;
    let now = true;
    flatten(body, state.sync, (bytes) => {
      const id = give(bytes);
      if (id !== null) call(xhrSetHeader, x, header, id);
      // A later send, after a read of a blob, may find the request aborted.
      if (now) result = call(xhrSend, x);
      else try { call(xhrSend, x); } catch (e) { /* the page moved on */ }
    });
    now = false;
    return result;
  };

  // An answer's address as the page asked for it: http://HOST/<path>?<query>,
  // never the internal scheme, never a fragment.
  const served = INTERNAL + '://' + HOST;
  function shown(address) {
    if (typeof address !== 'string' || call(slice, address, 0, served.length) !== served) {
      return address;
    }
    const next = call(slice, address, served.length, served.length + 1);
    if (next !== '' && next !== '/' && next !== '?' && next !== '#' && next !== ':') return address;
    const out = 'http' + call(slice, address, INTERNAL.length);
    const hash = call(indexOf, out, '#');
    return hash < 0 ? out : call(slice, out, 0, hash);
  }
  defineProperty(W.Response.prototype, 'url', {
    __proto__: null, enumerable: true, configurable: true,
    get: function url() { return shown(call(responseUrl, this)); },
  });
  defineProperty(XHR.prototype, 'responseURL', {
    __proto__: null, enumerable: true, configurable: true,
    get: function responseURL() { return shown(call(xhrResponseUrl, this)); },
  });

  // sendBeacon(): a keepalive fetch without a body, so that the id goes along.
  if (beacon) {
    nav.sendBeacon = function sendBeacon(url, data) {
      const u = `${url}`;
      const to = timeCapsule(u);
      if (to === null) return call(beacon, nav, u, data);
      let id = null;
      if (data !== undefined && data !== null) flatten(data, true, (bytes) => { id = give(bytes); });
      const o = { __proto__: null, method: 'POST', headers: idHeaders(id), keepalive: true,
                  mode: 'cors' };
      after(call(fetch_, W, to, o), () => {}, () => {});
      return true;
    };
  }
})
