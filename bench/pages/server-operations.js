// Runs one server operation `runs` times in one page, as a browser's page does them one
// after the other (method, runs and newPin set by bench/server-vs-tool before this page,
// after examples/page.js and the settings page of the local servers), and prints
// "<method> done <runs>" once every run gave 0. Unblocking runs both its steps.
var o = embed({type: "application/x-vexa"});
useSite(o);
var operations = {
    unblock: function () {
        o.newpin = newPin;
        return o.unblockCardGetCert() || o.unblockCardCMS();
    },
    reset: function () { return o.resetToDefaultUserPIN(); },
    open: function () {
        var rc = o.openCardGetCert() || o.openCardCMS();
        if (rc === 0 && messageBoxes(true).length !== 2) throw new Error("open did not show the PIN twice");
        return rc;
    }
};
var operation = operations[method];
if (!operation) throw new Error("no operation " + method);
for (var i = 1; i <= runs; ++i) {
    var rc = operation();
    if (rc !== 0) throw new Error(method + " run " + i + " gave " + rc + ": " + o.errorMessage);
}
print(method + " done " + runs);
