// Runs in every frame before the page's own scripts. For requests to
// http://timecapsule only, it turns bodies that hold blobs (Blob, File,
// FormData with files) into plain bytes before the request is built, and
// marks each request it sent with a one-time token from the extension. The
// UI process reads only bodies so marked: WebKit's UI process cannot read
// blob bodies. `vouch` is a native function the page never sees; HOST and
// TOKEN (the virtual host, the token's header) come from native code too.
(function (vouch, HOST, TOKEN) {
  'use strict';
  const W = window;
  const URL_ = W.URL, Blob_ = W.Blob, FormData_ = W.FormData, Uint8Array_ = W.Uint8Array;
  const Request_ = W.Request, Headers_ = W.Headers;
  const Promise_ = W.Promise, TypeError_ = W.TypeError, TextEncoder_ = W.TextEncoder;
  const XHR = W.XMLHttpRequest;
  const fetch_ = W.fetch;
  const call = Function.prototype.call.bind(Function.prototype.call);
  const xhrOpen = XHR.prototype.open, xhrSend = XHR.prototype.send;
  const xhrSetHeader = XHR.prototype.setRequestHeader;
  const xhrOverrideMime = XHR.prototype.overrideMimeType;
  const xhrResponseText = Object.getOwnPropertyDescriptor(XHR.prototype, 'responseText').get;
  const beacon = W.navigator && W.navigator.sendBeacon;
  const blobSize = Object.getOwnPropertyDescriptor(Blob_.prototype, 'size').get;
  const blobType = Object.getOwnPropertyDescriptor(Blob_.prototype, 'type').get;
  const blobArrayBuffer = Blob_.prototype.arrayBuffer;
  const fileName = Object.getOwnPropertyDescriptor(W.File.prototype, 'name').get;
  const formEntries = FormData_.prototype.entries;
  const formHas = FormData_.prototype.has;
  const requestClone = Request_.prototype.clone;
  const requestArrayBuffer = Request_.prototype.arrayBuffer;
  const requestFormData = Request_.prototype.formData;
  const createObjectURL = URL_.createObjectURL, revokeObjectURL = URL_.revokeObjectURL;
  const encode = (s) => call(TextEncoder_.prototype.encode, new TextEncoder_(), s);
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const reqUrl = getter(Request_.prototype, 'url'), reqMethod = getter(Request_.prototype, 'method');
  const reqHeaders = getter(Request_.prototype, 'headers');
  const headersGet = Headers_.prototype.get, headersSet = Headers_.prototype.set;
  const headersDelete = Headers_.prototype.delete;
  const isView = W.ArrayBuffer.isView, objectTag = Object.prototype.toString;

  // Tells objects apart through prototype getters, which also works for
  // objects made in another frame.
  function isBlob(v) {
    try { call(blobSize, v); return true; } catch (e) { return false; }
  }
  function isFormData(v) {
    try { call(formHas, v, ''); return true; } catch (e) { return false; }
  }
  function isFile(v) {
    try { call(fileName, v); return true; } catch (e) { return false; }
  }
  function target(url) {
    try {
      const u = new URL_(String(url), W.location.href);
      return u.protocol === 'http:' && u.hostname === HOST ? u.href : null;
    } catch (e) {
      return null;
    }
  }
  function concat(parts) {
    let n = 0;
    for (const p of parts) n += p.length;
    const out = new Uint8Array_(n);
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out;
  }
  function quote(name) {
    return String(name).replace(/\r\n|\r|\n/g, '\r\n').replace(/"/g, '%22');
  }
  // multipart/form-data as a browser writes it; WebKit's own serialiser
  // cannot be read back once files are in it. read(blob) gives the bytes,
  // or a promise of them; so does this.
  function multipart(form, read) {
    const boundary = '----SkylumeFormBoundary' + Math.random().toString(36).slice(2) +
        Math.random().toString(36).slice(2);
    const parts = [];
    const pending = [];
    for (const [name, value] of call(formEntries, form)) {
      let head = '--' + boundary + '\r\nContent-Disposition: form-data; name="' + quote(name) + '"';
      if (isBlob(value)) {
        const filename = isFile(value) ? call(fileName, value) : 'blob';
        const type = call(blobType, value) || 'application/octet-stream';
        parts.push(encode(head + '; filename="' + quote(filename) + '"\r\nContent-Type: ' + type +
            '\r\n\r\n'));
        const slot = parts.length;
        const bytes = read(value);
        parts.push(bytes);
        if (!(bytes instanceof Uint8Array_)) pending.push(bytes.then((b) => { parts[slot] = b; }));
      } else {
        parts.push(encode(head + '\r\n\r\n' + String(value)));
      }
      parts.push(encode('\r\n'));
    }
    parts.push(encode('--' + boundary + '--\r\n'));
    const finish = () => ({ bytes: concat(parts), type: 'multipart/form-data; boundary=' + boundary });
    return pending.length > 0 ? Promise_.all(pending).then(finish) : finish();
  }
  function readBlobAsync(blob) {
    return call(blobArrayBuffer, blob).then((b) => new Uint8Array_(b));
  }
  // For synchronous callers: a synchronous read of the blob's object URL.
  function readBlobSync(blob) {
    const url = call(createObjectURL, URL_, blob);
    try {
      const x = new XHR();
      call(xhrOpen, x, 'GET', url, false);
      call(xhrOverrideMime, x, 'text/plain; charset=x-user-defined');
      call(xhrSend, x);
      const text = call(xhrResponseText, x);
      const out = new Uint8Array_(text.length);
      for (let i = 0; i < text.length; ++i) out[i] = text.charCodeAt(i) & 0xff;
      return out;
    } finally {
      call(revokeObjectURL, URL_, url);
    }
  }
  // { bytes, type } (a promise of it unless sync) for a body that holds
  // blobs, or null when it holds none.
  function flatten(body, sync) {
    if (isBlob(body)) {
      const type = call(blobType, body);
      return sync ? { bytes: readBlobSync(body), type }
                  : readBlobAsync(body).then((bytes) => ({ bytes, type }));
    }
    if (isFormData(body)) {
      return sync ? multipart(body, readBlobSync)
                  : Promise_.resolve(multipart(body, readBlobAsync));
    }
    return null;
  }

  // Bodies fetch sends as they are: nothing to read first. Checked without
  // exceptions, which are slow.
  function plain(body) {
    if (typeof body === 'string' || isView(body)) return true;
    const tag = call(objectTag, body);
    return tag === '[object ArrayBuffer]' || tag === '[object URLSearchParams]';
  }
  // The common call, fetch(url, { body: bytes or text }), is passed on with
  // its own options and the mark; rebuilding it from a Request would copy and
  // read the body back first.
  function fetchPlain(input, init, url) {
    let headers;
    try {
      headers = new Headers_(init.headers);
    } catch (e) {
      return call(fetch_, W, input, init);
    }
    call(headersDelete, headers, TOKEN);
    call(headersSet, headers, TOKEN, vouch(url));
    const options = Object.assign({}, init, { headers });
    if (options.mode === 'no-cors') options.mode = 'cors';
    return call(fetch_, W, url, options);
  }

  // fetch(): rebuilt from a Request so that every form of input is covered.
  W.fetch = function fetch(input, init) {
    if (typeof input === 'string' && init !== null && typeof init === 'object' &&
        init.body !== undefined && init.body !== null && plain(init.body)) {
      const url = target(input);
      return url === null ? call(fetch_, W, input, init) : fetchPlain(input, init, url);
    }
    let request;
    try {
      request = new Request_(input, init);
    } catch (e) {
      return call(fetch_, W, input, init);
    }
    const url = target(call(reqUrl, request));
    if (url === null) return call(fetch_, W, input, init);
    const method = call(reqMethod, request);
    const headers = new Headers_(call(reqHeaders, request));
    call(headersDelete, headers, TOKEN);
    let body;
    if (method === 'GET' || method === 'HEAD') {
      body = Promise_.resolve(null);
    } else {
      const direct = init && init.body !== undefined && init.body !== null ? init.body : null;
      const flat = direct !== null ? flatten(direct, false) : null;
      if (flat !== null) {
        body = flat.then((f) => {
          if (f.type && !(init.headers && new Headers_(init.headers).has('content-type'))) {
            call(headersSet, headers, 'Content-Type', f.type);
          }
          return f.bytes;
        });
      } else {
        const type = call(headersGet, headers, 'content-type') || '';
        const copy = call(requestClone, request);
        body = (type.startsWith('multipart/form-data')
            ? call(requestFormData, copy).then((form) => multipart(form, readBlobAsync)).then((f) => {
                call(headersSet, headers, 'Content-Type', f.type);
                return f.bytes;
              })
            : call(requestArrayBuffer, copy).then((b) => new Uint8Array_(b)));
      }
    }
    return body.then((bytes) => {
      call(headersSet, headers, TOKEN, vouch(url));
      const options = { method, headers, credentials: request.credentials, cache: request.cache,
                        redirect: request.redirect, referrer: request.referrer,
                        referrerPolicy: request.referrerPolicy, integrity: request.integrity,
                        keepalive: request.keepalive, signal: request.signal,
                        // no-cors would drop the mark, which is not a safelisted header.
                        mode: request.mode === 'no-cors' ? 'cors' : request.mode };
      if (bytes !== null) options.body = bytes;
      return call(fetch_, W, url, options);
    }, () => { throw new TypeError_('Failed to read the request body'); });
  };

  // XMLHttpRequest: the URL and mode from open(), the body at send().
  const opened = new WeakMap();
  XHR.prototype.open = function open(method, url, async) {
    opened.set(this, { url: target(url), method: String(method).toUpperCase(),
                       sync: arguments.length > 2 && !async, typeSet: false });
    return call(Function.prototype.apply, xhrOpen, this, arguments);
  };
  XHR.prototype.setRequestHeader = function setRequestHeader(name, value) {
    const state = opened.get(this);
    if (state && String(name).toLowerCase() === 'content-type') state.typeSet = true;
    if (state && String(name).toLowerCase() === TOKEN.toLowerCase()) return undefined;
    return call(xhrSetHeader, this, name, value);
  };
  XHR.prototype.send = function send(body) {
    const state = opened.get(this);
    if (!state || state.url === null) return call(Function.prototype.apply, xhrSend, this, arguments);
    const go = (bytes, type) => {
      if (type && !state.typeSet) call(xhrSetHeader, this, 'Content-Type', type);
      call(xhrSetHeader, this, TOKEN, vouch(state.url));
      return call(xhrSend, this, bytes);
    };
    const hasBody = body !== undefined && body !== null && state.method !== 'GET' &&
        state.method !== 'HEAD';
    const flat = hasBody ? flatten(body, state.sync) : null;
    if (flat === null) return go(hasBody ? body : null, '');
    if (state.sync) return go(flat.bytes, flat.type);
    flat.then((f) => go(f.bytes, f.type), () => go(new Uint8Array_(0), ''));
    return undefined;
  };

  // sendBeacon(): sent as a keepalive fetch so that the mark can go along.
  if (beacon) {
    W.navigator.sendBeacon = function sendBeacon(url, data) {
      const to = target(url);
      if (to === null) return call(Function.prototype.apply, beacon, W.navigator, arguments);
      let init;
      if (data === undefined || data === null) {
        init = {};
      } else if (isBlob(data) || isFormData(data)) {
        init = { body: data };
      } else if (typeof data === 'string') {
        init = { body: data, headers: { 'Content-Type': 'text/plain;charset=UTF-8' } };
      } else {
        init = { body: data };
      }
      init.method = 'POST';
      init.keepalive = true;
      init.credentials = 'include';
      W.fetch(to, init).catch(() => {});
      return true;
    };
  }
})
