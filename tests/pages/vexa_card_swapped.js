// Another card in the same reader between the two steps of unblocking: 263. The page waits,
// through a second object's showCardInfo, until it sees the card change.
var o = embed({type: "application/x-vexa"});
applySite(o);
o.newpin = newPin;
expect(o.unblockCardGetCert(), 0, "unblocking, first step");
var probe = embed({type: "application/x-vexa"});
print("waiting for another card");
for (var i = 0; i < 400; ++i) {
    probe.showCardInfo();
    if (probe.smartcardID !== "" && probe.smartcardID !== o.smartcardID) break;
    wait(50);
}
expect(o.unblockCardCMS(), 263, "another card");
expect(o.errorMessage, "", "no error text");
done();
