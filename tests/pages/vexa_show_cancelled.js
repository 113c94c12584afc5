// showCardInfo when the user cancels the card dialog: the chooser's code comes back, the five
// fields it writes are empty and the other results keep their values.
var o = embed({type: "application/x-vexa"});
var cancelledByUser = 0x8010006E | 0;  // SCARD_W_CANCELLED_BY_USER as a signed 32-bit code
expect(o.showCardInfo(), cancelledByUser, "cancelled");
expect(chooser.asked(), 1, "the chooser was asked");
["smartcardID", "subject", "issuer", "notBefore", "notAfter", "cardType", "oid", "errorMessage"].forEach(
    function (name) { expect(o[name], "", name); });
expect(o.showCardInfo("extra", 1), cancelledByUser, "extra arguments change nothing");
expect(chooser.asked(), 2, "asked again");
done();
