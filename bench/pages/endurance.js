// Runs one card operation `runs` times in one page (both set by bench/card-endurance before
// this page, after examples/page.js and the settings page of the local servers) and prints
// the host's RSS and open descriptors before the first run and after the 100th and the last,
// with the most descriptors open after any run since the sample before (a kept connection to
// a server comes and goes with the server's own time limits, a leak only grows).
// changePINCode changes the demo card's PIN back and forth; the server operations run both
// their steps against the test CMS (and RA) on their own cards.
var o = embed({type: "application/x-vexa"});
useSite(o);
var pins = ["12345678", "87654321"];
var operations = {
    showCardInfo: function () { return o.showCardInfo(); },
    changePINCode: function (i) {
        o.oldpin = pins[(i + 1) % 2];
        o.newpin = pins[i % 2];
        return o.changePINCode();
    },
    unblock: function () {
        o.newpin = "13572468";
        return o.unblockCardGetCert() || o.unblockCardCMS();
    },
    resetToDefaultUserPIN: function () { return o.resetToDefaultUserPIN(); },
    open: function () {
        var rc = o.openCardGetCert() || o.openCardCMS();
        if (rc === 0 && messageBoxes(true).length !== 2) throw new Error("open did not show the PIN twice");
        return rc;
    }
};
var operation = operations[method];
if (!operation) throw new Error("no operation " + method);
var most = 0;
function sample(done) {
    var usage = processUsage();
    print("sample " + done + " " + usage.rssKiB + " " + usage.descriptors + " " + most);
    most = 0;
}
sample(0);
for (var i = 1; i <= runs; ++i) {
    var rc = operation(i);
    if (rc !== 0) throw new Error(method + " run " + i + " gave " + rc + ": " + o.errorMessage);
    most = Math.max(most, processUsage().descriptors);
    if (i === 100 || i === runs) sample(i);
}
