// What the bundled pages share: embed the plug-in, give it the service's settings, call a
// card method, show what it read. A page that sees a failure throws, so that the host (and
// scripts/run) ends non-zero. The service's settings come in "site" from the settings page
// that runs before the page (scripts/run writes one for the local test CMS and RA).

function embedVexa() {
    var vexa = embed({type: "application/x-vexa"});
    print("page " + window.location.href + ", plug-in version " + vexa.version);
    return vexa;
}

// The service's CMS and RA, its CA and its identifier, as the server operations read them.
function useSite(vexa) {
    ["cmsip", "cmsport", "caname", "serviceID", "cmsunblockpincgi", "cmsresetuserpincgi",
     "cmsopencardcgi", "rasopencardcgi"].forEach(function (name) { vexa[name] = site[name]; });
}

// 0, or the code with its hexadecimal form: card and PC/SC codes read better in hex.
function resultText(code) {
    if (code === 0) return "0 (OK)";
    return code + " (0x" + (code >>> 0).toString(16).toUpperCase() + ")";
}

// Calls a card method (they take no arguments), prints its result and returns it.
function callCard(vexa, method, note) {
    var code = vexa[method]();
    print(method + (note ? " (" + note + ")" : "") + ": " + resultText(code));
    return code;
}

function mustSucceed(what, code) {
    if (code !== 0) throw new Error(what + " failed: " + resultText(code));
}

// A result property; the certificate names come one part a line (CR LF between them).
function showField(label, text) {
    var lines = String(text).split(/\r?\n/);
    if (lines.length === 1) {
        print("  " + label + ": " + lines[0]);
        return;
    }
    print("  " + label + ":");
    for (var i = 0; i < lines.length; ++i) print("    " + lines[i]);
}

// What the first step of unblocking or opening read from the card.
function showCard(vexa) {
    showField("card number", vexa.smartcardID);
    showField("subject", vexa.subject);
    showField("valid from", vexa.notBefore);
    showField("valid until", vexa.notAfter);
    showField("card type", vexa.cardType);
    showField("oid", vexa.oid);
}

// The message boxes that the plug-in showed the holder since the last call, as the test
// host caught them. They end with the new PIN, after the last ": ", which is masked here.
var boxesShown = 0;
function showMessageBoxes() {
    var boxes = messageBoxes();
    for (; boxesShown < boxes.length; ++boxesShown) {
        var box = boxes[boxesShown];
        print("  message box \"" + box.caption + "\": " + box.text.replace(/(: *)[^:]*$/, "$1********"));
    }
}
