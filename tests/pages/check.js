// Shared checks for the kit's page tests: each failure throws, which fails the page.
function show(value) {
    return typeof value === "string" ? JSON.stringify(value) : String(value);
}
function expect(actual, wanted, label) {
    if (actual !== wanted)
        throw new Error(label + ": got " + show(actual) + " (" + typeof actual + "), wanted " + show(wanted));
}
// Runs fn, which must throw an error whose message begins with messageStart.
function expectThrows(fn, messageStart, label) {
    try {
        fn();
    } catch (e) {
        if (String(e.message).indexOf(messageStart) !== 0)
            throw new Error(label + ": threw " + show(e.message) + ", wanted " + show(messageStart));
        return;
    }
    throw new Error(label + ": did not throw");
}
function done() { print("PAGE OK"); }
