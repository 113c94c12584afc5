// Every method and property of the scriptable object, each tried once; the page prints for
// each whether the plug-in refused it, and at the end whether all were refused or all
// reached. What must come depends on the page's location, which the test chooses. The
// settings are written first, so that no call goes on to a server, and with the card chooser
// cancelling, none to a card.
var refusal = "This page may not use the plug-in";
var settings = ["cmsip", "cmsport", "caname", "cmsunblockpincgi", "cmsopencardcgi", "rasopencardcgi",
                "cmsresetuserpincgi", "oldpin", "newpin", "serviceID"];
var readOnly = ["smartcardID", "subject", "issuer", "notBefore", "notAfter", "cardType", "oid",
                "errorMessage", "version"];
var methods = ["echo", "testEvent", "showCardInfo", "changePINCode", "unblockCard", "openCard",
               "unblockCardGetCert", "unblockCardCMS", "openCardGetCert", "openCardCMS",
               "resetToDefaultUserPIN"];
var refused = 0, reached = 0;
function attempt(label, fn) {
    try {
        var value = fn();
        reached++;
        print(label + ": reached " + show(value));
    } catch (e) {
        var message = String(e.message);
        if (message.indexOf(refusal) === 0) refused++;
        print(label + (message.indexOf(refusal) === 0 ? ": refused" : ": threw " + show(message)));
    }
}
var o = embed({type: "application/x-vexa"});
settings.concat(readOnly).forEach(function (name) {
    attempt("write " + name, function () { o[name] = "x"; });
});
settings.concat(readOnly).forEach(function (name) {
    attempt("read " + name, function () { return o[name]; });
});
methods.forEach(function (name) {
    attempt(name + "()", function () { return o[name](); });
});
attempt("addEventListener", function () { o.addEventListener("echo", function () {}); });
var total = 2 * (settings.length + readOnly.length) + methods.length + 1;
print(refused === total ? "all refused" : reached === total ? "all reached"
      : refused + " of " + total + " refused, " + reached + " reached");
destroy(o);
done();
