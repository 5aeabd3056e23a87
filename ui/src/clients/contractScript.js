// Money arithmetic, contract filling and the fingerprint of a signed text. The program imports this file;
// the proposal page embeds its text (all but the last line) in a plain script, so both sides
// compute the same amounts and the same bytes. Keep it free of modules, locale formatting and anything
// a plain-http page lacks.

function money(cents) {
  var c = Math.round(Number(cents) || 0);
  var sign = c < 0 ? '-' : '';
  var a = Math.abs(c);
  var whole = String(Math.floor(a / 100));
  var rest = a % 100;
  var grouped = '';
  while (whole.length > 3) {
    grouped = ',' + whole.slice(-3) + grouped;
    whole = whole.slice(0, -3);
  }
  grouped = whole + grouped;
  return sign + '$' + grouped + (rest ? '.' + (rest < 10 ? '0' : '') + rest : '');
}

function splitDeposit(totalCents, depositPct) {
  var total = Number(totalCents) || 0;
  var pct = Number(depositPct);
  if (pct >= 100) return { deposit: total, balance: 0 };
  if (!(pct > 0)) return { deposit: 0, balance: total };
  var deposit = Math.round((total * pct) / 100 / 100) * 100;
  return { deposit: deposit, balance: total - deposit };
}

function amounts(offer, choice, taxRate, depositPct) {
  var packages = offer && Array.isArray(offer.packages) ? offer.packages : [];
  var addonList = offer && Array.isArray(offer.addons) ? offer.addons : [];
  var packageId = choice ? choice.packageId : null;
  var addonIds = choice && Array.isArray(choice.addonIds) ? choice.addonIds : [];
  var pkg = null;
  for (var i = 0; i < packages.length; i++) {
    if (packages[i] && packages[i].id === packageId) {
      pkg = packages[i];
      break;
    }
  }
  var addons = [];
  for (var j = 0; j < addonList.length; j++) {
    if (addonList[j] && addonIds.indexOf(addonList[j].id) >= 0) addons.push(addonList[j]);
  }
  var subtotal = pkg ? Number(pkg.priceCents) || 0 : 0;
  for (var k = 0; k < addons.length; k++) subtotal += Number(addons[k].priceCents) || 0;
  var tax = Math.round((subtotal * (Number(taxRate) || 0)) / 100);
  var total = subtotal + tax;
  var split = splitDeposit(total, depositPct);
  return { pkg: pkg, addons: addons, subtotal: subtotal, tax: tax, total: total, deposit: split.deposit, balance: split.balance };
}

function tokens(offer, choice, taxRate, depositPct) {
  var a = amounts(offer, choice, taxRate, depositPct);
  var details = [];
  if (a.pkg && a.pkg.description) details.push(String(a.pkg.description));
  if (a.pkg && a.pkg.deliverables) details.push('Deliverables: ' + a.pkg.deliverables + '.');
  var names = [];
  for (var i = 0; i < a.addons.length; i++) names.push(String(a.addons[i].name || ''));
  return {
    package: a.pkg ? String(a.pkg.name || '') : '',
    package_details: details.join(' '),
    addons_line: names.length ? ', plus ' + names.join(', ') : '',
    total: money(a.total),
    deposit: money(a.deposit),
    balance: money(a.balance),
  };
}

// A function replacer, so "$&" or "$1" inside a value is written as typed.
function fill(body, values) {
  return String(body).replace(/\{\{([A-Za-z0-9_]+)\}\}/g, function (whole, word) {
    return values && Object.prototype.hasOwnProperty.call(values, word) ? String(values[word]) : whole;
  });
}

function utf8Bytes(text) {
  var s = String(text);
  var out = [];
  for (var i = 0; i < s.length; i++) {
    var c = s.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      var d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
        i++;
      }
    }
    // A lone surrogate has no UTF-8 form; it is written as U+FFFD, as every encoder does.
    if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
    if (c < 0x80) out.push(c);
    else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return out;
}

function sha256Hex(text) {
  var K = [
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2,
  ];
  var h = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
  var bytes = utf8Bytes(text);
  var length = bytes.length;
  bytes.push(0x80);
  while (bytes.length % 64 !== 56) bytes.push(0);
  var high = Math.floor(length / 0x20000000);
  var low = (length * 8) >>> 0;
  bytes.push((high >>> 24) & 255, (high >>> 16) & 255, (high >>> 8) & 255, high & 255);
  bytes.push((low >>> 24) & 255, (low >>> 16) & 255, (low >>> 8) & 255, low & 255);
  var w = new Array(64);
  for (var off = 0; off < bytes.length; off += 64) {
    for (var t = 0; t < 16; t++) {
      var p = off + t * 4;
      w[t] = ((bytes[p] << 24) | (bytes[p + 1] << 16) | (bytes[p + 2] << 8) | bytes[p + 3]) >>> 0;
    }
    for (t = 16; t < 64; t++) {
      var x = w[t - 15];
      var y = w[t - 2];
      var s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
      var s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
      w[t] = (w[t - 16] + s0 + w[t - 7] + s1) >>> 0;
    }
    var a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (t = 0; t < 64; t++) {
      var S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      var ch = (e & f) ^ (~e & g);
      var t1 = (k + S1 + ch + K[t] + w[t]) >>> 0;
      var S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      var maj = (a & b) ^ (a & c) ^ (b & c);
      var t2 = (S0 + maj) >>> 0;
      k = g;
      g = f;
      f = e;
      e = (d + t1) >>> 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) >>> 0;
    }
    h[0] = (h[0] + a) >>> 0;
    h[1] = (h[1] + b) >>> 0;
    h[2] = (h[2] + c) >>> 0;
    h[3] = (h[3] + d) >>> 0;
    h[4] = (h[4] + e) >>> 0;
    h[5] = (h[5] + f) >>> 0;
    h[6] = (h[6] + g) >>> 0;
    h[7] = (h[7] + k) >>> 0;
  }
  var hex = '';
  for (var n = 0; n < 8; n++) hex += ('00000000' + h[n].toString(16)).slice(-8);
  return hex;
}

export { money, splitDeposit, amounts, tokens, fill, sha256Hex };
