// Script side of the built-ins every realm of the JavaScript engine gets: console, fetch and
// XMLHttpRequest. They sit on natives that the engine defines first (sendMessage, timers, and a
// hidden host object with `http` and `decodeUtf8` that this script takes and removes).
#pragma once

namespace lumiqo::js_builtins {

inline constexpr const char* kSource = R"JS(
(function (host) {
  "use strict";
  const send = sendMessage;

  // Console arguments travel as JSON; values JSON cannot carry are given in a readable text form.
  function shown(value) {
    if (value === undefined) return "undefined";
    if (typeof value === "function") return "[Function" + (value.name ? ": " + value.name : "") + "]";
    if (typeof value === "symbol" || typeof value === "bigint") return value.toString();
    if (value instanceof Error) return String(value);
    return value;
  }
  function emit(level, args) {
    const list = Array.prototype.map.call(args, shown);
    let text;
    try {
      text = JSON.stringify([level].concat(list));
    } catch (e) {
      text = JSON.stringify([level].concat(list.map(function (v) { return String(v); })));
    }
    send("ConsoleLog", text);
  }
  globalThis.console = {
    log: function log() { emit("log", arguments); },
    warn: function warn() { emit("info", arguments); },
    error: function error() { emit("error", arguments); },
  };

  class Headers {
    constructor(pairs) { this._list = pairs ? pairs.map(function (p) { return [String(p[0]), String(p[1])]; }) : []; }
    get(name) {
      const key = String(name).toLowerCase();
      const values = this._list.filter(function (p) { return p[0].toLowerCase() === key; })
                               .map(function (p) { return p[1]; });
      return values.length ? values.join(", ") : null;
    }
    has(name) { return this.get(name) !== null; }
    forEach(callback, thisArg) {
      for (const p of this._list) callback.call(thisArg, p[1], p[0], this);
    }
    entries() { return this._list.map(function (p) { return [p[0], p[1]]; })[Symbol.iterator](); }
    [Symbol.iterator]() { return this.entries(); }
  }

  function headerPairs(headers) {
    const out = [];
    if (headers === undefined || headers === null) return out;
    if (headers instanceof Headers) {
      headers.forEach(function (v, k) { out.push([k, v]); });
    } else if (Array.isArray(headers)) {
      for (const p of headers) out.push([String(p[0]), String(p[1])]);
    } else {
      for (const k of Object.keys(headers)) out.push([k, String(headers[k])]);
    }
    return out;
  }
  function requestBody(body) {
    if (body === undefined || body === null) return null;
    if (typeof body === "string") return body;
    if (body instanceof ArrayBuffer) return body;
    if (ArrayBuffer.isView(body)) return body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength);
    return String(body);
  }
  function hasHeader(pairs, name) {
    return pairs.some(function (p) { return p[0].toLowerCase() === name; });
  }

  class Response {
    constructor(r) {
      this.status = r.status;
      this.statusText = r.statusText;
      this.ok = r.status >= 200 && r.status < 300;
      this.url = r.url;
      this.headers = new Headers(r.headers);
      this.bodyUsed = false;
      this._body = r.body;
    }
    _take() {
      if (this.bodyUsed) return Promise.reject(new TypeError("The response body has already been read"));
      this.bodyUsed = true;
      return Promise.resolve(this._body);
    }
    arrayBuffer() { return this._take(); }
    text() { return this._take().then(function (b) { return host.decodeUtf8(b); }); }
    json() { return this.text().then(function (t) { return JSON.parse(t); }); }
  }

  globalThis.fetch = function fetch(input, init) {
    try {
      const options = init || {};
      const method = String(options.method || "GET").toUpperCase();
      const headers = headerPairs(options.headers);
      const body = requestBody(options.body);
      if (typeof body === "string" && !hasHeader(headers, "content-type")) {
        headers.push(["Content-Type", "text/plain;charset=UTF-8"]);
      }
      return host.http(method, String(input), headers, body).then(
        function (r) { return new Response(r); },
        function (e) { throw new TypeError("fetch failed: " + (e && e.message ? e.message : String(e))); });
    } catch (e) {
      return Promise.reject(e);
    }
  };

  class XMLHttpRequest {
    constructor() {
      this.readyState = 0;
      this.status = 0;
      this.statusText = "";
      this.responseText = "";
      this.response = "";
      this.onload = null;
      this.onerror = null;
      this.onreadystatechange = null;
      this._method = null;
      this._url = null;
      this._headers = [];
      this._responseHeaders = [];
      this._sent = false;
    }
    open(method, url, async) {
      if (async === false) {
        throw new Error("Synchronous XMLHttpRequest is not supported; use an asynchronous request");
      }
      this._method = String(method).toUpperCase();
      this._url = String(url);
      this._headers = [];
      this._sent = false;
      this.readyState = 1;
      this._fire("onreadystatechange");
    }
    setRequestHeader(name, value) {
      if (this.readyState !== 1 || this._sent) throw new Error("XMLHttpRequest.setRequestHeader: the request is not open");
      this._headers.push([String(name), String(value)]);
    }
    send(body) {
      if (this.readyState !== 1 || this._sent) throw new Error("XMLHttpRequest.send: the request is not open");
      this._sent = true;
      const self = this;
      host.http(this._method, this._url, this._headers, requestBody(body)).then(function (r) {
        self.status = r.status;
        self.statusText = r.statusText;
        self._responseHeaders = r.headers;
        self.responseText = host.decodeUtf8(r.body);
        self.response = self.responseText;
        self.readyState = 4;
        self._fire("onreadystatechange");
        self._fire("onload");
      }, function (e) {
        self.status = 0;
        self.readyState = 4;
        self._fire("onreadystatechange");
        self._fire("onerror", e);
      });
    }
    getResponseHeader(name) { return new Headers(this._responseHeaders).get(name); }
    getAllResponseHeaders() {
      return this._responseHeaders.map(function (p) { return p[0].toLowerCase() + ": " + p[1] + "\r\n"; }).join("");
    }
    _fire(name, error) {
      const handler = this[name];
      if (typeof handler !== "function") return;
      try {
        handler.call(this, { type: name.slice(2), target: this, error: error });
      } catch (e) {
        console.error("Uncaught", e);
      }
    }
  }
  for (const name of ["abort", "responseType", "responseURL", "responseXML", "timeout", "withCredentials",
                      "upload", "overrideMimeType", "onabort", "ontimeout", "onprogress", "onloadstart",
                      "onloadend", "addEventListener", "removeEventListener", "dispatchEvent"]) {
    const fail = function () { throw new TypeError("XMLHttpRequest." + name + " is not supported"); };
    Object.defineProperty(XMLHttpRequest.prototype, name, { get: fail, set: fail });
  }
  globalThis.XMLHttpRequest = XMLHttpRequest;
})(globalThis.__lumiqoHost);
delete globalThis.__lumiqoHost;
)JS";

}  // namespace lumiqo::js_builtins
