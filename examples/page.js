// What the bundled pages share: embed the plug-in, call a card method, show what it read.
// A page that sees a failure throws, so that the host (and scripts/run) ends non-zero.

function embedVexa() {
    var vexa = embed({type: "application/x-vexa"});
    print("page " + window.location.href + ", plug-in version " + vexa.version);
    return vexa;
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
