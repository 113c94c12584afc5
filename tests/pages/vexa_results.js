// The eight result properties of the scriptable object, and a report of them that the
// C++ side of the card tests reads: one line per property, the value as a JSON string.
var resultNames = ["smartcardID", "subject", "issuer", "notBefore", "notAfter", "cardType", "oid",
                   "errorMessage"];
function report(o, step, rc) {
    print(step + " rc=" + rc);
    print(step + " asked=" + chooser.asked());
    resultNames.forEach(function (name) { print(step + " " + name + "=" + JSON.stringify(o[name])); });
}
