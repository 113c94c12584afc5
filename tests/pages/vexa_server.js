// What the server-method pages share: the settings of the test (site, from its prelude) into
// the object, and the result properties as they stand, to compare after a later call.
var resultNames = ["smartcardID", "subject", "issuer", "notBefore", "notAfter", "cardType", "oid",
                   "errorMessage"];
var cancelledByUser = 0x8010006E | 0;  // SCARD_W_CANCELLED_BY_USER as a signed 32-bit code

function applySite(o) {
    ["cmsip", "cmsport", "caname", "serviceID", "cmsunblockpincgi", "cmsresetuserpincgi",
     "cmsopencardcgi", "rasopencardcgi"].forEach(function (name) { o[name] = site[name]; });
}
function snapshot(o) {
    var values = {};
    resultNames.forEach(function (name) { values[name] = o[name]; });
    return values;
}
function expectResults(o, wanted, label) {
    resultNames.forEach(function (name) { expect(o[name], wanted[name], label + ": " + name); });
}
function report(o, step) {
    resultNames.forEach(function (name) { print(step + " " + name + "=" + JSON.stringify(o[name])); });
}
// Waits while the test reads the host's memory: the page and its object stay open meanwhile,
// as a page would.
function hold(step) {
    print("holding after " + step);
    expect(waitForFile(checkpointDir + "/go-" + step, 120000), true,
           "the test let the page go on after " + step);
}
